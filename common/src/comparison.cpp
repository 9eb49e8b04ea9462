// A check of a stored set: each file's verdict, kept until the set's line
// end is known, the reports once all are compared, and the temporary
// files that a run ended by force leaves.
#include "check.h"
#include "report.h"
#include "shown.h"
#include "sys.h"
#include "tempfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testset {

int comparison::begin() {
    return made_.begin();
}

// What this run made of the file against the stored one, kept until the
// set's line end is known; the run goes on to the next.
int comparison::end(const char *name, const char *shown) {
    std::string made, how, link;
    if (made_.end(made) != 0)
        return -1;
    names_.emplace_back(name);
    found_.emplace_back();
    verdict &v = found_.back();
    v.shown = shown;
    int fd = -1;
    int got = sys::open_stored(name, fd, link);
    if (got == 0) {
        got = difference(made, fd, v.ends, v.column, how);
        const int err = errno;
        sys::close_quietly(fd);
        errno = err;
    }
    if (got < 0 && errno == ENOENT) {
        // A link that leads nowhere is there for ls: say where it leads.
        v = {shown, std::string(shown) + " is missing",
             link.empty() ? "" : "it links to " + testset::shown(link, true), 1};
    } else if (got < 0) {
        v = {shown, std::string("cannot read ") + shown, std::strerror(errno), 2};
    } else if (got > 0) {
        v = {shown, std::string(shown) + (got == 2 ? " is a directory" : " is not a regular file"),
             "", 1};
    } else if (!how.empty()) {
        v.what = std::string(shown) + " " + how;
        v.status = 1;
    }
    return 0;
}

void comparison::say() {
    ends_in set = asked_ == line_end::lf ? ends_in::lf : ends_in::crlf;
    if (asked_ == line_end::text_mode) {
        const auto votes = [this](ends_in e) {
            return std::count_if(found_.begin(), found_.end(),
                                 [e](const verdict &v) { return v.ends == e; });
        };
        const auto lf = votes(ends_in::lf), crlf = votes(ends_in::crlf);
        set = lf > crlf ? ends_in::lf : crlf > lf || sys::crlf_text ? ends_in::crlf : ends_in::lf;
    }
    const std::string wanted =
        (asked_ == line_end::text_mode ? "the set ends in " : "--eol asks for ") +
        shown_end(set == ends_in::crlf);
    for (verdict &v : found_)
        if (v.status == 0 && v.ends != ends_in::none && v.ends != set) {
            v.what = v.shown + " differs from line 1, column " + std::to_string(v.column) +
                     ": it ends in " + shown_end(v.ends == ends_in::crlf) + ", where " + wanted;
            v.status = 1;
        }
    say_so_far();
    said_ = true;
    for (const verdict &v : found_) {
        differs_ = differs_ || v.status == 1;
        unread_ = unread_ || v.status == 2;
    }
}

void comparison::say_so_far() const {
    if (said_)
        return;
    for (const verdict &v : found_)
        if (!v.what.empty())
            report(program_, v.what.c_str(), v.why.empty() ? nullptr : v.why.c_str());
}

bool comparison::left_by_a_run(const std::string &name) const {
    return std::any_of(names_.begin(), names_.end(), [&name](const std::string &file) {
        return tempfile::is_one_for(name, file);
    });
}

void comparison::say_left_temporary(const std::string &shown) {
    report(program_,
           (shown + " is a temporary file left by an interrupted run: remove it").c_str());
    differs_ = true;
}

} // namespace testset
