// What happens to each file of a test set, on every platform: what stands
// at its name decides where the bytes go, the temporary file is renamed
// only once all is written and closed without error, and a failure leaves
// no temporary file behind. A check compares instead, and writes nothing.
// The calls that differ are in sys.h; the temporary file's life is in
// tempfile.h, what a run makes of a file in capture.h, and the check in
// check.h.
#include "output.h"
#include "capture.h"
#include "check.h"
#include "report.h"
#include "shown.h"
#include "sys.h"
#include "tempfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

namespace testset {

// Standard output's three faces, kept in step: C's stdout, the C++ stream
// that a program may write with, and descriptor 1, the caller's between
// files and after the last.
class standard_output {
  public:
    explicit standard_output(std::ostream *stream) : stream_(stream) { sys::keep_stdout(); }
    ~standard_output() { sys::release_stdout(); }
    standard_output(const standard_output &) = delete;
    standard_output &operator=(const standard_output &) = delete;

    // Sends all three to fd, which is closed in any case. Whatever was
    // written before is out by then; the error state left is the last
    // file's.
    int put(int fd) {
        std::fflush(stdout);
        if (sys::redirect_stdout(fd) != 0)
            return -1;
        std::clearerr(stdout);
        on_file_ = true;
        return 0;
    }

    // All that was written, flushed through both streams: -1 where a write
    // failed, errno its reason or 0. A write that failed earlier may have
    // left only errno behind: the stream discards what it could not write,
    // so a later flush can succeed.
    int flush() {
        int err = errno;
        bool failed = false;
        errno = 0;
        if (stream_ != nullptr && !stream_->flush()) {
            failed = true;
            err = errno != 0 ? errno : err;
        }
        errno = 0;
        if (std::fflush(stdout) != 0) {
            failed = true;
            err = errno != 0 ? sys::write_failure(errno) : err;
        }
        errno = err;
        return failed || std::ferror(stdout) ? -1 : 0;
    }

    // Whether descriptor 1 is the current file's, not the caller's.
    bool on_file() const { return on_file_; }

    // The file's descriptor closed, with what the close reports (some file
    // systems, NFS or FUSE, report a failed write only there; a check's
    // pipe ends there), and the caller's standard output back.
    int give_back() {
        on_file_ = false;
        return sys::close_stdout() != 0 || sys::restore_stdout() != 0 ? -1 : 0;
    }

    // After a failure: the file's descriptor closed, so that nothing still
    // in the streams goes anywhere.
    void drop() {
        if (on_file_)
            sys::close_stdout();
        on_file_ = false;
    }

  private:
    std::ostream *stream_;
    bool on_file_ = false; // descriptor 1 is the current file's
};

// For the out-of-memory handler, which has no other way to reach it.
static output *the_output;

output::output(const char *program, const arguments &args, std::ostream *stream)
    : program_(program), args_(args), out_(std::make_unique<standard_output>(stream)),
      temp_(std::make_unique<tempfile>(program)),
      check_(args.check ? std::make_unique<comparison>(program, args.eol) : nullptr),
      // Text mode that does not end lines as asked: "\n" taken as written,
      // or, where "\r\n" is asked and text mode writes "\n", captured
      // and written with a "\r" before each.
      binary_(!args.check && args.eol == line_end::lf && sys::crlf_text),
      crlf_capture_(!args.check && args.eol == line_end::crlf && !sys::crlf_text
                        ? std::make_unique<capture>()
                        : nullptr) {
    the_output = this;
    // For a guest that gave back its own handlers before: ours while an
    // output lives.
    catch_ending();
    // Any allocation, the program's or ours, ends the run here when memory
    // runs out, with its temporary file removed. On the drainer's thread
    // it is recorded instead, and the main thread ends the run.
    given_new_handler_ = std::set_new_handler([] {
        if (capture::on_drainer())
            throw std::bad_alloc();
        the_output->fail("out of memory", nullptr);
    });
    if (check_ && check_->start() != 0)
        fail("cannot start the check", std::strerror(errno));
    if (crlf_capture_ && crlf_capture_->start() != 0)
        fail("cannot start the run", std::strerror(errno));
}

output::~output() {
    if (name_ != nullptr)
        abandon();
    // A write into the pipe may have failed, its SIGPIPE waiting: dropped.
    if (pipe_held_)
        sys::let_broken_pipe(true);
    pipe_held_ = false;
    if (the_output == this) {
        std::set_new_handler(given_new_handler_);
        the_output = nullptr;
        sys::release_signals();
    }
}

void output::open(const char *name) {
    finish();
    begin(name);
}

int output::close() {
    finish();
    // An ending signal that reached the drainer ends the run by now.
    if (capture *c = capture_in_use())
        c->stop();
    if (!check_)
        return 0;
    // What was found is said first: a folder that cannot be listed takes
    // nothing from it.
    check_->say();
    // What a run ended by force leaves beside a test name is no part of a
    // set, and must not be kept with one.
    std::vector<std::string> names;
    if (sys::list_folder(names) != 0)
        fail(("cannot check " + shown(args_.folder != nullptr ? args_.folder : ".")).c_str(),
             std::strerror(errno));
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        if (check_->left_by_a_run(name))
            check_->say_left_temporary(shown(in_folder(args_.folder, name)));
    return check_->status();
}

// Decides from what stands at name where its bytes go, opens it there and
// sends standard output to it; a check sends them to be compared.
void output::begin(const char *name) {
    name_ = name;
    shown_ = shown(in_folder(args_.folder, name));
    failure_what_ = (check_ ? "cannot check " : "cannot write ") + shown_;
    bool to_callers_stdout = false;
    const int fd = check_ ? check_->begin() : open_file(name, to_callers_stdout);
    if (fd < 0)
        fail_file();
    if (check_)
        hold_pipe();
    // Written where it stands: the caller's standard output, as it is.
    if (!to_callers_stdout && out_->put(fd) != 0)
        fail_file();
    if (binary_)
        sys::binary_stdout();
    if (crlf_capture_) {
        // The file aside, and standard output on a pipe into memory.
        file_ = sys::duplicate_stdout();
        const int pipe = file_ >= 0 ? crlf_capture_->begin() : -1;
        if (pipe < 0)
            fail_file();
        hold_pipe();
        if (out_->put(pipe) != 0)
            fail_file();
    }
}

// The descriptor that name's bytes go through: a temporary file beside the
// file its links end in, or what stands there, written in place. A regular
// file that has come to stand there since the look is looked at again, so
// that it is never written in place. to_callers_stdout: the name leads to the
// caller's standard output, which is written as it is, and no descriptor
// is given.
int output::open_file(const char *name, bool &to_callers_stdout) {
    for (int tries = 1;; tries++) {
        sys::place where;
        if (sys::look_up(name, where) != 0)
            return -1;
        if (where.how == sys::place::to_stdout) {
            to_callers_stdout = true;
            return 1;
        }
        if (where.how != sys::place::in_place)
            return temp_->create(where, in_folder(args_.folder, where.in.path), shown_);
        // Replacing /dev/null would be a disaster; the open gives the
        // reason for a folder.
        bool regular;
        const int fd = sys::open_in_place(name, regular);
        if (!regular)
            return fd;
        if (tries == sys::looks) {
            errno = EAGAIN;
            return -1;
        }
    }
}

// Checks all that was written, closes the file and puts it under its name,
// or compares it. Checked before the next file is opened and at the end.
void output::finish() {
    if (name_ == nullptr)
        return;
    if (out_->flush() != 0)
        fail_file();
    if (out_->on_file() && out_->give_back() != 0)
        fail_file();
    let_pipe();
    if (crlf_capture_ && write_crlf() != 0)
        fail_file();
    if (check_ && check_->end(name_, shown_.c_str()) != 0)
        fail_file();
    if (!check_ && temp_->commit() != 0)
        fail_file();
    name_ = nullptr;
}

// What came through the pipe, each "\n" as "\r\n", into the file.
int output::write_crlf() {
    std::string made;
    int r = crlf_capture_->end(made);
    if (r == 0) {
        const std::string ended = crlf_ended(made);
        for (std::size_t at = 0; r == 0 && at < ended.size();) {
            const long n = sys::write_some(file_, ended.data() + at, ended.size() - at);
            if (n <= 0) {
                if (n == 0)
                    errno = 0; // nothing taken: a write error without a reason
                r = -1;
            }
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    const int err = errno;
    const int closed = sys::close_file(file_);
    file_ = -1;
    if (r != 0)
        errno = err;
    return r != 0 || closed != 0 ? -1 : 0;
}

// What a failure leaves: no temporary file, and standard output's
// descriptor closed, so that nothing still in the streams goes anywhere.
void output::abandon() {
    if (file_ >= 0)
        sys::close_quietly(file_);
    file_ = -1;
    out_->drop();
    temp_->remove();
    name_ = nullptr;
}

// The one place where a run ends early. The temporary file goes first, so
// that a report that cannot be written (standard error a closed pipe, say)
// loses nothing; one that stays is said. Nothing here allocates: the
// names are shown as begin() and the temporary file made them.
void output::fail(const char *what, const char *why) {
    abandon();
    if (check_)
        check_->say_so_far();
    report(program_, what, why, temp_->left_note());
    // A check that cannot be made is trouble, not a difference.
    std::exit(check_ ? 2 : 1);
}

// A write into a capture's pipe fails for what befell its drain: that is
// the reason said.
void output::fail_file() {
    int err = errno;
    if (const capture *c = capture_in_use()) {
        if (c->short_of_memory())
            fail("out of memory", nullptr);
        err = c->failure(err);
    }
    fail(failure_what_.c_str(), reason(err));
}

capture *output::capture_in_use() {
    return check_ ? &check_->made() : crlf_capture_.get();
}

// Standard output on a pipe of the run's own, whose reader may have gone:
// its write fails, and the run says why.
void output::hold_pipe() {
    if (!pipe_held_)
        sys::hold_broken_pipe();
    pipe_held_ = true;
}

void output::let_pipe() {
    if (pipe_held_)
        sys::let_broken_pipe(false);
    pipe_held_ = false;
}

} // namespace testset
