// What happens to each file of a test set, on every platform: what stands
// at its name decides where the bytes go, the temporary file is renamed
// only once all is written and closed without error, and a failure leaves
// no temporary file behind. The calls that differ are in sys.h.
#include "output.h"
#include "sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>

namespace fs = std::filesystem;

namespace testset {

// For the out-of-memory handler, which has no other way to reach it.
static output *the_output;

output::output(const char *program, std::ostream *stream) : program_(program), stream_(stream) {
    the_output = this;
    // Any allocation, the program's or ours, ends the run here when memory
    // runs out, with its temporary file removed.
    std::set_new_handler([] { the_output->fail(nullptr, ENOMEM); });
}

void output::open(const char *name) {
    finish();
    begin(name);
}

void output::close() {
    finish();
}

// Decides from what stands at name where its bytes go, opens it there and
// sends standard output to it.
void output::begin(const char *name) {
    current_ = file{};
    current_.name = name;
    sys::place where;
    if (sys::look_up(name, where) != 0)
        fail(name, errno);
    int fd;
    if (where.how == sys::place::in_place) {
        // Replacing /dev/null would be a disaster; the open gives the
        // reason for a folder.
        fd = sys::open_in_place(where.target.c_str());
        if (fd < 0)
            fail(name, errno);
    } else {
        current_.target = std::move(where.target);
        fd = make_temp(current_.target);
        if (fd < 0)
            fail(name, errno);
    }
    // finish() left nothing unwritten in standard output; the error state
    // it still has is the last file's.
    std::fflush(stdout);
    if (sys::redirect_stdout(fd) != 0)
        fail(name, errno);
    std::clearerr(stdout);
    redirected_ = true;
    if (where.how != sys::place::in_place && sys::set_mode(where.mode) != 0)
        fail(name, errno);
}

// Makes the temporary file beside target: named after it behind a dot, and
// unique to this run, made only if no file of that name is there. Only a
// name this run made goes into the record, so that nothing removes another
// run's file.
int output::make_temp(const std::string &target) {
    static const int pid = sys::process_id();
    const fs::path path(target);
    const std::string stem = (path.parent_path() / ("." + path.filename().string())).string() +
                             "." + std::to_string(pid);
    for (int attempt = 0;; attempt++) {
        std::string temp = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        const int fd = sys::create_temp(temp.c_str());
        if (fd >= 0) {
            current_.temp = std::move(temp);
            return fd;
        }
        if (errno != EEXIST || attempt == 99)
            return -1;
    }
}

// Checks all that was written, closes the file and puts it under its name.
// Checked before the next file is opened and at the end.
void output::finish() {
    if (current_.name == nullptr)
        return;
    // A write that failed earlier may have left only errno behind: the stream
    // discards what it could not write, so a later flush can succeed.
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
        err = errno != 0 ? errno : err;
    }
    if (failed || std::ferror(stdout))
        fail(current_.name, err);
    // Some file systems (NFS, FUSE) report a failed write only at close.
    redirected_ = false;
    if (sys::close_stdout() != 0)
        fail(current_.name, errno);
    if (!current_.temp.empty() && sys::replace(current_.temp.c_str(), current_.target.c_str()) != 0)
        fail(current_.name, errno);
    current_ = file{};
}

// What a failure leaves: no temporary file, and standard output's
// descriptor closed, so that nothing still in the streams goes anywhere.
// Returns the temporary file that could not be removed, or null.
const char *output::abandon() {
    if (redirected_)
        sys::close_stdout();
    redirected_ = false;
    const char *left = nullptr;
    if (!current_.temp.empty() && sys::discard(current_.temp.c_str()) != 0)
        left = current_.temp.c_str();
    return left;
}

// The temporary file goes first, so that a report that cannot be written
// (standard error a closed pipe, say) loses nothing; one that stays is said.
// A null name: memory ran out.
void output::fail(const char *name, int err) {
    const char *left = abandon();
    char what[4096];
    if (name != nullptr)
        std::snprintf(what, sizeof what, "cannot write %s: %s", name,
                      err != 0 ? std::strerror(err) : "write error");
    else
        std::snprintf(what, sizeof what, "out of memory");
    if (left != nullptr)
        std::fprintf(stderr, "%s: %s (%s is left)\n", program_, what, left);
    else
        std::fprintf(stderr, "%s: %s\n", program_, what);
    std::exit(1);
}

} // namespace testset
