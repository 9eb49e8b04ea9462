// The one form of every line that a program says on standard error:
// "program: what: why", and where there is more to say about a file left
// behind, that after a space.
#pragma once

#include "sys.h"

#include <cstring>
#include <string>

namespace testset {

// The pieces of a report line, a null one left out.
struct report_line {
    const char *pieces[8];

    report_line(const char *program, const char *what, const char *why = nullptr,
                const char *more = nullptr)
        : pieces{program,
                 ": ",
                 what,
                 why != nullptr ? ": " : "",
                 why != nullptr ? why : "",
                 more != nullptr ? " " : "",
                 more != nullptr ? more : "",
                 "\n"} {}

    // The line as one string, for a line made beforehand.
    std::string text() const {
        std::string all;
        for (const char *piece : pieces)
            all += piece;
        return all;
    }
};

// What a failure's errno says, in the system's words or ours; 0 is a
// write that failed without one.
inline const char *reason(int err) {
    if (err == sys::unreachable)
        return "its links lead to a file that no path reaches";
    if (err == sys::a_device)
        return "it names a device, not a folder";
    if (err == sys::larger_than_a_pipe)
        return "larger than a pipe holds without a thread";
    return err != 0 ? std::strerror(err) : "write error";
}

// Says the line at once. It allocates nothing, so that the out-of-memory
// handler may say one.
inline void report(const char *program, const char *what, const char *why = nullptr,
                   const char *more = nullptr) {
    sys::say(report_line(program, what, why, more).pieces);
}

} // namespace testset
