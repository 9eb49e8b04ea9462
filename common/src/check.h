// A check's two halves: what this run makes of a file, taken from standard
// output as it is written, and how the stored file of its name differs
// from it, said as a report says it.
#pragma once

#include <string>
#include <string_view>

#include "sys.h"

namespace testset {

// What the program writes to standard output while a file is made: a pipe
// that a thread of its own drains as it fills, so that no write waits for
// a reader or fails for want of room, whatever the system gives a pipe.
class capture {
  public:
    capture() = default;
    ~capture();
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;

    // Starts draining a new pipe; returns its writing end for standard
    // output, or -1 with errno.
    int begin();

    // Once every writing end is closed: all that came through, or -1 with
    // errno where the pipe could not be read.
    int end(std::string &made);

  private:
    static void drain(void *self);

    int reader_ = -1;
    sys::thread drainer_;
    bool draining_ = false;
    std::string bytes_;
    int err_ = 0; // why the read stopped early, or 0
};

// How the stored file open on fd differs from made: "differs from line 3,
// column 1: expected "15 18", found "25 18"", each side cut alike around
// the first byte that differs, every byte that is not printable ASCII
// escaped; or empty where the file holds made's lines, each of them ended
// as its first line is, in \n or \r\n. The file is read no further than
// that needs. Returns -1 with errno where it cannot be read.
int difference(std::string_view made, int fd, std::string &how);

} // namespace testset
