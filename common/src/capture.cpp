// What this run makes of a file, in a check or where a line end is made
// of another: standard output's pipe, drained by one thread of the run's
// own as it fills.
#include "check.h"
#include "sys.h"

#include <cerrno>

namespace testset {

// Appends at most most bytes read from fd to bytes, read straight into
// it. Returns how many, 0 at the end, or -1.
long read_some(int fd, std::string &bytes, std::size_t most) {
    const std::size_t had = bytes.size();
    bytes.resize(had + most);
    const long n = sys::read_into(fd, &bytes[had], most);
    bytes.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    return n;
}

capture::~capture() {
    // Abandoned: the writing end has gone with standard output, and the
    // drain ends with the pipe.
    if (started_) {
        sys::lock(changed_);
        ending_ = true;
        sys::wake_all(changed_);
        sys::unlock(changed_);
        sys::join_thread(drainer_);
    }
    if (changed_.state != nullptr)
        sys::free_condition(changed_);
    if (reader_ >= 0)
        sys::close_quietly(reader_);
}

int capture::start() {
    sys::make_condition(changed_);
    if (sys::start_thread(drainer_, drain_each, this) != 0)
        return -1;
    started_ = true;
    return 0;
}

// The drainer's life: each pipe as it is handed over, until the run ends.
void capture::drain_each(void *self) {
    capture &c = *static_cast<capture *>(self);
    sys::lock(c.changed_);
    for (;;) {
        while (!c.given_ && !c.ending_)
            sys::wait_for(c.changed_);
        if (!c.given_)
            break;
        c.given_ = false;
        sys::unlock(c.changed_);
        c.drain();
        sys::lock(c.changed_);
        c.drained_ = true;
        sys::wake_all(c.changed_);
    }
    sys::unlock(c.changed_);
}

int capture::begin() {
    bytes_.clear();
    err_ = 0;
    // Neither end takes the place of a standard descriptor that the caller
    // closed.
    int ends[2];
    if (sys::make_pipe(ends) != 0)
        return -1;
    reader_ = sys::above_standard(ends[0]);
    const int writer = sys::above_standard(ends[1]);
    if (reader_ < 0 || writer < 0) {
        const int err = errno;
        for (int fd : {reader_, writer})
            if (fd >= 0)
                sys::close_quietly(fd);
        reader_ = -1;
        errno = err;
        return -1;
    }
    sys::lock(changed_);
    given_ = true;
    drained_ = false;
    sys::wake_all(changed_);
    sys::unlock(changed_);
    return writer;
}

// A read that fails does not stop the drain: the writer would wait for
// room for ever. What comes after is read and dropped, and the run fails
// with the first reason; a second failure in a row closes the pipe, so
// that the writer's next write fails.
void capture::drain() {
    std::string dropped;
    bool failed = false;
    for (long n; (n = read_some(reader_, err_ == 0 ? bytes_ : dropped, 16384)) != 0;) {
        dropped.clear();
        if (n > 0) {
            failed = false;
            continue;
        }
        if (err_ == 0)
            err_ = errno;
        if (failed) {
            sys::close_quietly(reader_);
            reader_ = -1;
            break;
        }
        failed = true;
    }
}

int capture::end(std::string &made) {
    sys::lock(changed_);
    while (!drained_)
        sys::wait_for(changed_);
    sys::unlock(changed_);
    if (reader_ >= 0)
        sys::close_quietly(reader_);
    reader_ = -1;
    if (err_ != 0) {
        errno = err_;
        return -1;
    }
    made.swap(bytes_);
    return 0;
}

} // namespace testset
