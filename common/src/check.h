// A check's two halves: what this run makes of a file, taken from standard
// output as it is written, and how the stored file of its name differs
// from it, said as a report says it.
#pragma once

#include <string>
#include <string_view>

#include "sys.h"

namespace testset {

// What the program writes to standard output while a file is made: a pipe
// of the file's own, that one thread of the run's own drains as it fills,
// so that no write waits for a reader or fails for want of room, whatever
// the system gives a pipe.
class capture {
  public:
    capture() = default;
    ~capture();
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;

    // Starts the thread that drains each file's pipe, once for the run:
    // -1 with errno where it cannot be started.
    int start();

    // A new pipe, handed to the thread; returns its writing end for
    // standard output, or -1 with errno.
    int begin();

    // Once every writing end is closed: all that came through, or -1 with
    // errno where the pipe could not be read.
    int end(std::string &made);

  private:
    static void drain_each(void *self);
    void drain();

    sys::thread drainer_;
    sys::condition changed_; // of the three below, which the drainer and the run share
    bool given_ = false;     // a pipe is handed over to drain
    bool drained_ = false;   // and all that came through it is in bytes_
    bool ending_ = false;    // the run is over
    bool started_ = false;
    int reader_ = -1; // the pipe being drained, or -1
    std::string bytes_;
    int err_ = 0; // why the read stopped early, or 0
};

// The line end that every line of a stored set ends in: the first line of
// the set decides, that of its first file that has one.
struct set_line_end {
    bool decided = false;
    bool crlf = false;
    std::string by; // the file whose first line decided, as the reports show it
};

// A check of a stored set, beside the writing of one: each file that this
// run makes is captured and compared with the stored file of its name,
// and each that is not right gets one line. Nothing is written anywhere.
class comparison {
  public:
    explicit comparison(const char *program) : program_(program) {}

    // Before the first file: -1 with errno where the check cannot be made.
    int start() { return made_.start(); }

    // The descriptor that standard output is to write the next file into,
    // or -1 with errno.
    int begin();

    // Once standard output's descriptor is closed: compares what came with
    // the stored file at name, which the reports show as shown, and says
    // how it differs. Returns -1 with errno where what this run made could
    // not be taken.
    int end(const char *name, const char *shown);

    // How the check ends: 0 all right, 1 a file differs, 2 a file could
    // not be read.
    int status() const { return unread_ ? 2 : differs_ ? 1 : 0; }

  private:
    const char *program_;
    capture made_;
    set_line_end ends_;
    bool differs_ = false; // a stored file was not this run's
    bool unread_ = false;  // a stored file could not be read
};

// How the stored file open on fd, which the reports show as shown,
// differs from made: "differs from line 3, column 1: expected "15 18",
// found "25 18"", each side cut alike around the first byte that differs,
// every byte that is not printable ASCII escaped; or empty where the file
// holds made's lines, each of them ended as ends says, in \n or \r\n.
// Where ends is not decided yet, the file's first line decides it. The
// file is read no further than that needs. Returns -1 with errno where it
// cannot be read.
int difference(std::string_view made, int fd, const char *shown, set_line_end &ends,
               std::string &how);

} // namespace testset
