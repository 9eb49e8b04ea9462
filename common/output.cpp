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
    std::set_new_handler([] { the_output->out_of_memory(); });
}

void output::open(const char *name) {
    finish();
    begin(name);
}

void output::close() {
    finish();
}

// Follows a chain of links to the file it ends in, which may not exist yet.
static fs::path resolve(fs::path p) {
    for (int hops = 0; hops < 40; hops++) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            break;
        fs::path link = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p;
}

// Decides where name's bytes go, opens it there and sends standard output
// to it.
void output::begin(const char *name) {
    current_ = file{};
    current_.name = name;
    std::error_code ec;
    // What the name is, or through any links what they end in.
    fs::file_status st = fs::symlink_status(name, ec);
    const bool link = fs::is_symlink(st);
    if (link)
        st = fs::status(name, ec);
    const fs::path target = link ? resolve(name) : fs::path(name);
    fs::file_type type = st.type();
    if (type == fs::file_type::not_found && sys::hidden_device(target.string().c_str()))
        type = fs::file_type::character;

    int fd;
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
        // A device, a pipe, a folder or a name that cannot be looked up is
        // opened as it is: replacing /dev/null would be a disaster, and the
        // open gives the reason for the rest.
        fd = sys::open_in_place(name);
        if (fd < 0)
            fail(name, errno);
    } else {
        current_.target = target.string();
        int perms = -1;
        if (type == fs::file_type::regular) {
            if (sys::may_replace(current_.target.c_str()) != 0)
                fail(name, errno);
            perms = static_cast<int>(st.permissions() & fs::perms::all);
        }
        // Named after the test file behind a dot, and unique to this run:
        // made only if no file of that name is there.
        static const int pid = sys::process_id();
        const std::string stem =
            (target.parent_path() / ("." + target.filename().string())).string() + "." +
            std::to_string(pid);
        for (int attempt = 0;; attempt++) {
            current_.temp = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
            fd = sys::create_temp(current_.temp.c_str(), perms);
            if (fd >= 0 || errno != EEXIST || attempt == 99)
                break;
        }
        if (fd < 0) {
            const int err = errno;
            current_.temp.clear(); // not ours to remove
            fail(name, err);
        }
    }
    // finish() left nothing unwritten in standard output; the error state
    // it still has is the last file's.
    std::fflush(stdout);
    if (sys::redirect_stdout(fd) != 0)
        fail(name, errno);
    std::clearerr(stdout);
    redirected_ = true;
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
void output::abandon() {
    if (redirected_)
        sys::close_stdout();
    redirected_ = false;
    if (!current_.temp.empty())
        sys::discard(current_.temp.c_str());
    current_.temp.clear();
}

// The temporary file goes first, so that a report that cannot be written
// (standard error a closed pipe, say) loses nothing.
void output::fail(const char *name, int err) {
    abandon();
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program_, name,
                 err != 0 ? std::strerror(err) : "write error");
    std::exit(1);
}

void output::out_of_memory() {
    abandon();
    std::fprintf(stderr, "%s: out of memory\n", program_);
    std::exit(1);
}

} // namespace testset
