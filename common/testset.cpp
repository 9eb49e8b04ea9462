#include "testset.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testset {

static std::error_code errno_code(int err) {
    return std::error_code(err, std::generic_category());
}

// The few calls below stdio that Windows names otherwise.
#ifdef _WIN32
static int process_id() {
    return _getpid();
}
static int create_new(const char *path) {
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    return fd < 0 ? errno : _close(fd) == 0 ? 0 : errno;
}
static int close_duplicate(std::FILE *f) {
    int fd = _dup(_fileno(f));
    return fd < 0 || _close(fd) != 0 ? errno : 0;
}
static int open_to_write(const char *path, bool &regular) {
    int fd = _open(path, _O_WRONLY);
    if (fd < 0)
        return errno;
    struct _stat st;
    regular = _fstat(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
    return _close(fd) == 0 ? 0 : errno;
}
#else
static int process_id() {
    return static_cast<int>(getpid());
}
static int create_new(const char *path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? errno : ::close(fd) == 0 ? 0 : errno;
}
static int close_duplicate(std::FILE *f) {
    int fd = ::dup(fileno(f));
    return fd < 0 || ::close(fd) != 0 ? errno : 0;
}
static int open_to_write(const char *path, bool &regular) {
    int fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return ::close(fd) == 0 ? 0 : errno;
}
#endif

void answer_options(const char *program, int argc, char **argv, const char *writes) {
    if (argc < 2)
        return;
    if (std::strcmp(argv[1], "--help") == 0)
        std::printf("usage: %s [--help | --version]\n"
                    "Writes %s,\n"
                    "into the current folder. Each file replaces the one of its name\n"
                    "only once it is complete. Other arguments are ignored.\n"
                    "Exit status: 0 when every file is written, 1 when one cannot be,\n"
                    "with the reason on standard error.\n",
                    program, writes);
    else if (std::strcmp(argv[1], "--version") == 0)
        std::printf("%s (testsets) %s\n", program, TESTSET_VERSION);
    else
        return;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                     errno != 0 ? std::strerror(errno) : "write error");
        std::exit(1);
    }
    std::exit(0);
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

// Decides where name's bytes go, and makes its temporary file if it gets one.
std::error_code output::prepare(const char *name, file &f) {
    f = file{};
    f.name = name;
    std::error_code ec;
    // What the name is, or through any links what they point to.
    fs::file_status st = fs::symlink_status(name, ec);
    const bool link = fs::is_symlink(st);
    if (link)
        st = fs::status(name, ec);
    // A device, a pipe, a folder or a name that cannot be looked up is opened
    // as it is: replacing /dev/null would be a disaster, and the open gives
    // the reason for the rest.
    if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) {
        f.final = name;
        return {};
    }
    fs::path final = link ? resolve(name) : fs::path(name);
    f.final = final.string();
#ifdef _WIN32
    // Windows cannot look up some things that are there, such as a Unix
    // device behind a link under Wine: an open finds them. Whatever else it
    // meets, such as a file that another run is renaming, is the rename's.
    bool regular = true;
    if (st.type() == fs::file_type::not_found && open_to_write(f.final.c_str(), regular) == 0 &&
        !regular) {
        f.final = name;
        return {};
    }
    // A rename would replace a file that its owner made read-only; not
    // every Windows (nor Wine) refuses it.
    if (st.type() == fs::file_type::regular &&
        (st.permissions() & fs::perms::owner_write) == fs::perms::none)
        return errno_code(EACCES);
#else
    // A rename would replace a file that its owner made read-only; an open
    // to write, without truncating, is refused just where writing in place
    // would be.
    if (st.type() == fs::file_type::regular) {
        bool regular; // the look-up said so already
        if (int err = open_to_write(f.final.c_str(), regular))
            return errno_code(err);
    }
#endif
    if (st.type() == fs::file_type::regular) {
        f.keep_perms = true;
        f.perms = static_cast<unsigned>(st.permissions());
    }
    // Named after the test file behind a dot, and unique to this run: made
    // only if no file of that name is there.
    static const int pid = process_id();
    std::string stem = (final.parent_path() / ("." + final.filename().string())).string() + "." +
                       std::to_string(pid);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string temp = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        int err = create_new(temp.c_str());
        if (err == 0) {
            f.temp = temp;
            return {};
        }
        if (err != EEXIST)
            return errno_code(err);
    }
    return errno_code(EEXIST);
}

void output::open(const char *name) {
    finish();
    file next;
    std::error_code why = prepare(name, next);
    if (!why) {
        errno = 0;
        // Closes the file before, which may then be renamed. The temporary
        // file is new and empty; truncating it anyway would make ext4 write
        // it out at close.
        const char *path = next.temp.empty() ? next.final.c_str() : next.temp.c_str();
        if (std::freopen(path, next.temp.empty() ? "w" : "a", stdout) != nullptr)
            stdout_open_ = true;
        else {
            why = errno_code(errno);
            stdout_open_ = false; // freopen closed it all the same
        }
    }
    if (why)
        close_stdout();
    file done = current_;
    current_ = next;
    commit(done);
    if (why)
        fail_file(name, why);
}

void output::close() {
    if (current_.name == nullptr)
        return;
    finish();
    bool closed = std::fclose(stdout) == 0;
    int err = errno;
    stdout_open_ = false;
    close_stdout();
    if (!closed)
        fail_file(current_.name, errno_code(err));
    file done = current_;
    current_ = file{};
    commit(done);
}

// Checked before the next reopen, since freopen would drop a failed flush of
// the file it closes without a word.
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
        fail_file(current_.name, errno_code(err));
    // Some file systems (NFS, FUSE) report a failed write only at close, and
    // at every close; freopen ignores it, so a duplicate is closed first.
    if (int err = close_duplicate(stdout))
        fail_file(current_.name, errno_code(err));
}

// Puts a finished and closed file under its test name.
void output::commit(file &f) {
    if (f.temp.empty())
        return;
    std::error_code ec;
    if (f.keep_perms)
        fs::permissions(f.temp, static_cast<fs::perms>(f.perms), ec);
    // std::rename cannot replace a file on Windows; this can.
    if (!ec)
        fs::rename(f.temp, f.final, ec);
#ifdef _WIN32
    // Windows refuses for a moment to replace a file that another program
    // has open, as a second run writing the same name in the folder may.
    for (int tries = 0; ec == std::errc::permission_denied && tries < 20; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ec.clear();
        fs::rename(f.temp, f.final, ec);
    }
#endif
    if (ec) {
        std::remove(f.temp.c_str());
        fail_file(f.name, ec);
    }
}

// Standard output is closed at the end or on a failure: the stream on it
// must not flush into it at exit.
void output::close_stdout() {
    if (stdout_open_)
        std::fclose(stdout);
    stdout_open_ = false;
    if (stream_ != nullptr)
        stream_->rdbuf(nullptr);
}

void output::fail(const char *what) {
    std::fprintf(stderr, "%s: %s\n", program_, what);
    close_stdout();
    if (!current_.temp.empty())
        std::remove(current_.temp.c_str());
    std::exit(1);
}

void output::fail_file(const char *name, std::error_code why) {
    std::string what = std::string("cannot write ") + name + ": " +
                       (why.value() != 0 ? why.message() : "write error");
    fail(what.c_str());
}

} // namespace testset
