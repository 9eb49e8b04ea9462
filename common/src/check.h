// A check: how the stored file of each name differs from what this run
// makes of it (capture.h), said as a report says it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture.h"
#include "options.h"
#include "sys.h"

namespace testset {

// How a stored file's lines end, as far as it tells: its first line's
// end, where that line is right and ended; else none, and it decides
// nothing for the others.
enum class ends_in { none, lf, crlf };

// What a check found of one stored file, said once the whole set is seen.
struct verdict {
    std::string shown;     // the file as the reports show it
    std::string what, why; // the line that says how it is wrong, or empty
    int status = 0;        // 0 right, 1 differs, 2 could not be read
    ends_in ends = ends_in::none;
    std::size_t column = 0; // where its first line ends
};

// A check of a stored set, beside the writing of one: each file that this
// run makes is captured and compared with the stored file of its name,
// and each that is not right gets one line once all are compared. The line
// end that most of the set's files end in is the set's, on a tie the
// platform's own, unless --eol names one. Nothing is written anywhere.
class comparison {
  public:
    comparison(const char *program, line_end asked) : program_(program), asked_(asked) {}

    // Before the first file: -1 with errno where the check cannot be made.
    int start() { return made_.start(); }

    // What this run makes of each file.
    capture &made() { return made_; }

    // The descriptor that standard output is to write the next file into,
    // or -1 with errno.
    int begin();

    // Once standard output's descriptor is closed: compares what came with
    // the stored file at name, which the reports show as shown. Returns -1
    // with errno where what this run made could not be taken.
    int end(const char *name, const char *shown);

    // Once every file is compared: a line for each that is not right.
    void say();

    // Whether name, in the checked folder, is the temporary file that a
    // run of this program leaves beside one of its files when it is ended
    // by force: ".6.in.4711", ".10.in.123.4".
    bool left_by_a_run(const std::string &name) const;

    // Says such a file, which the reports show as shown: the set differs.
    void say_left_temporary(const std::string &shown);

    // Where the check ends early: what is already said of a file, the
    // line end aside, unless say() has said it all. It allocates nothing.
    void say_so_far() const;

    // How the check ends: 0 all right, 1 a file differs, 2 a file could
    // not be read.
    int status() const { return unread_ ? 2 : differs_ ? 1 : 0; }

  private:
    const char *program_;
    line_end asked_;
    capture made_;
    std::vector<std::string> names_; // the set's files, as compared
    std::vector<verdict> found_;     // and what was found of each
    bool differs_ = false;           // a stored file was not this run's
    bool unread_ = false;            // a stored file could not be read
    bool said_ = false;              // say() has said every file's line
};

// How the stored file open on fd differs from made: "differs from line 3,
// column 1: expected "15 18", found "25 18"", each side cut alike around
// the first byte that differs, every byte that is not printable ASCII
// escaped; or empty where the file holds made's lines, each ended as its
// first line is, in \n or \r\n. ends and column: how its first line ends
// and where, as ends_in tells. The file is read no further than that
// needs. Returns -1 with errno where it cannot be read.
int difference(std::string_view made, int fd, ends_in &ends, std::size_t &column, std::string &how);

// A line end as the reports show it: "\n", or "\r\n" where crlf.
std::string shown_end(bool crlf);

} // namespace testset
