// How a stored file differs from what this run makes of it, line by line,
// read no further than that needs, and the text that a report gives of it.
#include "check.h"
#include "shown.h"
#include "sys.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace testset {

namespace {

// One line of a file: its text, and how it ends.
struct line {
    // unended: the file ends; cut: the text goes on past what was read,
    // cut_unended: and the file ends before a line end; none: no line at all.
    enum { lf, crlf, unended, cut, cut_unended, none } end;
    std::string_view text;
};

// The line of text that starts at pos.
line next_line(std::string_view all, std::size_t pos) {
    if (pos >= all.size())
        return {line::none, {}};
    const std::size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos)
        return {line::unended, all.substr(pos)};
    const bool cr = nl > pos && all[nl - 1] == '\r';
    return {cr ? line::crlf : line::lf, all.substr(pos, nl - pos - cr)};
}

// How far past a line its text and end reach.
std::size_t length(const line &l) {
    return l.text.size() + (l.end == line::lf ? 1 : l.end == line::crlf ? 2 : 0);
}

// The stored file, read as far as the comparison has come.
class stored_text {
  public:
    explicit stored_text(int fd) : fd_(fd) {}

    // The line that starts at pos, read as far as limit bytes of it at
    // most: a longer one is cut there.
    int line_at(std::size_t pos, std::size_t limit, line &l) {
        while (!ended_ && bytes_.size() < pos + limit &&
               bytes_.find('\n', pos) == std::string::npos) {
            const long n = read_some(fd_, bytes_, std::max<std::size_t>(limit, 16384));
            if (n < 0)
                return -1;
            ended_ = n == 0;
        }
        const std::string_view all(bytes_);
        l = next_line(all.substr(0, std::min(all.size(), pos + limit)), pos);
        if (l.end == line::unended && !(ended_ && all.size() <= pos + limit)) {
            bool unended;
            if (ends_unended(pos, unended) != 0)
                return -1;
            l.end = unended ? line::cut_unended : line::cut;
        }
        return 0;
    }

  private:
    // Whether the file ends before the line that starts at pos does, for a
    // line cut for the report: read on, without keeping what is read, as
    // far as 64 KiB past what was read for the report. A longer line is
    // taken to go on, so that a huge file (4 GiB of one sparse line) costs
    // no more than a small one.
    int ends_unended(std::size_t pos, bool &unended) {
        if (bytes_.find('\n', pos) != std::string::npos) {
            unended = false;
            return 0;
        }
        const std::size_t ahead = 65536;
        std::unique_ptr<char[]> piece(new char[ahead]);
        for (std::size_t read = 0; !ended_ && read < ahead;) {
            const long n = sys::read_into(fd_, piece.get(), ahead - read);
            if (n < 0)
                return -1;
            ended_ = n == 0;
            read += static_cast<std::size_t>(n);
            if (std::memchr(piece.get(), '\n', static_cast<std::size_t>(n)) != nullptr)
                break;
        }
        unended = ended_;
        return 0;
    }

    int fd_;
    std::string bytes_;
    bool ended_ = false;
};

// A line of a file in double quotes, with a quote and a backslash
// escaped, a tab and a carriage return as C writes them, and every other
// byte that is not printable ASCII as \xHH, one way for all: the files
// are ASCII, so any such byte is a difference, and one that a terminal
// would show as nothing (a byte order mark, a no-break space) must show.
std::string quoted_line(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\r')
            out += c_escape(c);
        else if (c < 0x20 || c >= 0x7f)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += std::string(c == '"' || c == '\\' ? "\\" : "") + ch;
    }
    return out + "\"";
}

// The most of a line that a report shows, and of that how much comes
// before the first byte that differs.
const std::size_t width = 24, before = 8;

// How a line shows in a report: quoted, and cut to width from start.
std::string as_reported(const line &l, std::size_t start) {
    if (l.end == line::none)
        return "the end of the file";
    std::string text = quoted_line(l.text.substr(std::min(start, l.text.size()), width));
    if (start > 0)
        text.insert(1, "...");
    const bool cut = l.end == line::cut || l.end == line::cut_unended;
    if (start + width < l.text.size() || (cut && start + width <= l.text.size()))
        text.insert(text.size() - 1, "...");
    return l.end == line::unended || l.end == line::cut_unended ? text + " without a line end"
                                                                : text;
}

} // namespace

std::string shown_end(bool crlf) {
    return crlf ? "\"\\r\\n\"" : "\"\\n\"";
}

int difference(std::string_view made, int fd, ends_in &ends, std::size_t &column,
               std::string &how) {
    stored_text stored(fd);
    ends = ends_in::none;
    bool crlf = false; // the end of line 1, which the file's other lines must have
    std::size_t a = 0, b = 0;
    for (std::size_t number = 1;; number++) {
        const line want = next_line(made, a);
        // Enough to hold the line as made, ended either way, and what a
        // report shows beyond it.
        line got;
        if (stored.line_at(b, want.text.size() + width + 2, got) != 0)
            return -1;
        const bool ended = got.end == line::lf || got.end == line::crlf;
        if (number == 1 && ended) {
            crlf = got.end == line::crlf;
            if (want.text == got.text) {
                ends = crlf ? ends_in::crlf : ends_in::lf;
                column = got.text.size() + 1;
            }
        }
        const std::string at = "differs from line " + std::to_string(number) + ", column ";
        if (want.end == line::none && got.end == line::none) {
            how.clear();
            return 0;
        }
        if (want.end == line::none || got.end == line::none) {
            how = at + "1: expected " + as_reported(want, 0) + ", found " +
                  (want.end == line::none ? "an extra line " : "") + as_reported(got, 0);
            return 0;
        }
        if (want.text == got.text && ended && (got.end == line::crlf) == crlf) {
            a += length(want);
            b += length(got);
            continue;
        }
        const std::size_t from = static_cast<std::size_t>(
            std::mismatch(want.text.begin(), want.text.end(), got.text.begin(), got.text.end())
                .first -
            want.text.begin());
        const std::string column_is = std::to_string(from + 1);
        if (want.text == got.text && ended) {
            how = at + column_is + ": it ends in " + shown_end(got.end == line::crlf) +
                  ", where line 1 ends in " + shown_end(crlf);
            return 0;
        }
        // Both cut alike, around the first byte that differs, so that a
        // terminal line holds them.
        const std::size_t longest = std::max(want.text.size(), got.text.size());
        const std::size_t start =
            longest > width ? std::min(from > before ? from - before : 0, longest - width) : 0;
        how = at + column_is + ": expected " + as_reported(want, start) + ", found " +
              as_reported(got, start);
        return 0;
    }
}

} // namespace testset
