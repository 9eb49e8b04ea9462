// What this run makes of a file, in a check or where a line end is made
// of another: standard output's pipe, drained by one thread of the run's
// own as it fills, or by the main thread once written where no thread can
// be had.
#include "capture.h"
#include "sys.h"

#include <cerrno>
#include <new>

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

std::string crlf_ended(const std::string &made) {
    std::string ended;
    ended.reserve(made.size() + made.size() / 8);
    for (const char c : made) {
        if (c == '\n')
            ended += '\r';
        ended += c;
    }
    return ended;
}

static thread_local bool draining = false;

bool capture::on_drainer() {
    return draining;
}

capture::~capture() {
    stop();
    if (changed_.state != nullptr)
        sys::free_condition(changed_);
    if (reader_ >= 0)
        sys::close_quietly(reader_);
}

int capture::start() {
    sys::make_condition(changed_);
    if (sys::start_thread(drainer_, drain_each, this) == 0) {
        started_ = true;
        return 0;
    }
    // Every file of these programs fits a pipe several times over: the
    // main thread drains it once it is written.
    if (!sys::pipes_without_waiting)
        return -1;
    drains_here_ = true;
    return 0;
}

void capture::stop() {
    if (!started_)
        return;
    // Abandoned: the writing end has gone with standard output, and the
    // drain ends with the pipe.
    sys::lock(changed_);
    ending_ = true;
    sys::wake_all(changed_);
    sys::unlock(changed_);
    sys::join_thread(drainer_);
    started_ = false;
}

// The drainer's life: each pipe as it is handed over, until the run ends.
// An ending signal that reaches it, blocked here, is passed on to the
// main thread after each pipe and at the end.
void capture::drain_each(void *self) {
    draining = true;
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
        sys::pass_on_ending(c.drainer_);
        sys::lock(c.changed_);
        c.drained_ = true;
        sys::wake_all(c.changed_);
    }
    sys::unlock(c.changed_);
    sys::pass_on_ending(c.drainer_);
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
    if (reader_ < 0 || writer < 0 || (drains_here_ && sys::without_waiting(writer) != 0)) {
        const int err = errno;
        for (int fd : {reader_, writer})
            if (fd >= 0)
                sys::close_quietly(fd);
        reader_ = -1;
        errno = err;
        return -1;
    }
    if (drains_here_)
        return writer;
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
// that the writer's next write fails, and the run reports this reason.
// Memory that runs out here is recorded, and the rest dropped alike.
void capture::drain() {
    char dropped[4096];
    bool failed = false;
    for (;;) {
        long n;
        if (err_ == 0) {
            try {
                n = read_some(reader_, bytes_, 16384);
            } catch (const std::bad_alloc &) {
                short_of_memory_ = true;
                err_ = ENOMEM;
                continue;
            }
        } else {
            n = sys::read_into(reader_, dropped, sizeof dropped);
        }
        if (n == 0)
            break;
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
    if (drains_here_) {
        drain();
    } else {
        sys::lock(changed_);
        while (!drained_)
            sys::wait_for(changed_);
        sys::unlock(changed_);
    }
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

int capture::failure(int err) const {
    if (err_ != 0)
        return err_;
    return drains_here_ && (err == EAGAIN || err == EWOULDBLOCK) ? sys::larger_than_a_pipe : err;
}

} // namespace testset
