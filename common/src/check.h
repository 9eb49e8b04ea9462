// A check's two halves: what this run makes of a file, taken from standard
// output as it is written, and how the stored file of its name differs
// from it, said as a report says it.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "sys.h"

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
    void left(const std::string &shown);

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

// Appends at most most bytes read from fd to bytes, read straight into
// it. Returns how many, 0 at the end, or -1.
long read_some(int fd, std::string &bytes, std::size_t most);

} // namespace testset
