// What this run makes of a file, taken from standard output as it is
// written: for a check, and for writing with a line end that text mode
// does not make.
#pragma once

#include "sys.h"

#include <atomic>
#include <string>

namespace testset {

// What the program writes to standard output while a file is made: a pipe
// of the file's own, that one thread of the run's own drains as it fills,
// so that no write waits for a reader or fails for want of room, whatever
// the system gives a pipe. Where no thread can be started, the main thread
// drains each pipe once its file is written, and a file larger than the
// pipe holds fails to be written. Whatever befalls the drainer (memory
// that runs out, reads that fail, an ending signal) it records, or passes
// on to the main thread, which alone ends the run.
class capture {
  public:
    capture() = default;
    ~capture();
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;

    // Starts the thread that drains each file's pipe, once for the run.
    // Where it cannot be started, each pipe is drained once written, where
    // the platform allows it; else -1 with errno.
    int start();

    // A new pipe, handed to the thread; returns its writing end for
    // standard output, or -1 with errno.
    int begin();

    // Once every writing end is closed: all that came through, or -1 with
    // errno where the pipe could not be read, or memory ran out.
    int end(std::string &made);

    // Once the run is over: the drainer ended. An ending signal that
    // reached it has been passed on to this thread by then.
    void stop();

    // The reason to give where a write into the pipe failed with err: the
    // drain's own failure, where it had one; a pipe that is full with no
    // thread to drain it; else err. Allocates nothing.
    int failure(int err) const;

    // Whether memory ran out on the drainer, which a run then reports as
    // any other want of memory.
    bool short_of_memory() const { return short_of_memory_.load(); }

    // Whether this is the drainer's thread: memory that runs out on it is
    // recorded there, never reported.
    static bool on_drainer();

  private:
    static void drain_each(void *self);
    void drain();

    sys::thread drainer_;
    sys::condition changed_;   // of the three below, which the drainer and the run share
    bool given_ = false;       // a pipe is handed over to drain
    bool drained_ = false;     // and all that came through it is in bytes_
    bool ending_ = false;      // the run is over
    bool started_ = false;     // the drainer runs
    bool drains_here_ = false; // no thread: the main thread drains each pipe once written
    int reader_ = -1;          // the pipe being drained, or -1
    std::string bytes_;
    std::atomic<int> err_{0}; // why the read stopped early, or 0
    std::atomic<bool> short_of_memory_{false};
};

// made with each "\n" as "\r\n": --eol=crlf where text mode ends a line
// in "\n" alone.
std::string crlf_ended(const std::string &made);

// Appends at most most bytes read from fd to bytes, read straight into
// it. Returns how many, 0 at the end, or -1.
long read_some(int fd, std::string &bytes, std::size_t most);

} // namespace testset
