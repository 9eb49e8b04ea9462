#include "check.h"
#include "shown.h"

#include <algorithm>

namespace testset {

namespace {

// One line of a file: its text without the line end, and how it ends.
struct line {
    enum { text, unended, none } is; // none: the end of the file
    std::string_view bytes;
};

// The line that starts at pos, moving pos past it. A line may end in \r\n
// or \n, whatever this platform writes.
static line next_line(std::string_view all, std::size_t &pos) {
    if (pos == all.size())
        return {line::none, {}};
    const std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) {
        line l{line::unended, all.substr(pos)};
        pos = all.size();
        return l;
    }
    std::size_t len = end - pos;
    len -= len > 0 && all[end - 1] == '\r';
    line l{line::text, all.substr(pos, len)};
    pos = end + 1;
    return l;
}

// The most of a line that a report shows, and of that how much comes
// before the first character that differs.
static const std::size_t width = 24, before = 8;

// How a line shows in a report: quoted, and cut to width from start.
static std::string said(const line &l, std::size_t start) {
    if (l.is == line::none)
        return "the end of the file";
    std::string text =
        quoted_line(std::string(l.bytes.substr(std::min(start, l.bytes.size()), width)));
    if (start > 0)
        text.insert(1, "...");
    if (start + width < l.bytes.size())
        text.insert(text.size() - 1, "...");
    return l.is == line::unended ? text + " without a line end" : text;
}

} // namespace

std::string difference(std::string_view made, std::string_view stored) {
    std::size_t a = 0, b = 0;
    for (std::size_t number = 1;; number++) {
        const line want = next_line(made, a), got = next_line(stored, b);
        if (want.is == got.is && want.bytes == got.bytes) {
            if (want.is == line::none)
                return "";
            continue;
        }
        // Both cut alike, around the first character that differs, so that
        // a terminal line holds them.
        std::size_t from = 0;
        while (from < want.bytes.size() && from < got.bytes.size() &&
               want.bytes[from] == got.bytes[from])
            from++;
        const std::size_t longest = std::max(want.bytes.size(), got.bytes.size());
        const std::size_t start =
            longest > width ? std::min(from > before ? from - before : 0, longest - width) : 0;
        return "differs from line " + std::to_string(number) + ": expected " + said(want, start) +
               ", found " + (want.is == line::none ? "an extra line " : "") + said(got, start);
    }
}

} // namespace testset
