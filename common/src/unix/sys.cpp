// The output's platform calls on POSIX, and the signal handler that removes
// a temporary file when a signal ends the run.
#include "../sys.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

// The signals that end a run from outside (Ctrl-C, kill, a hang-up, Ctrl-\)
// or because of its output (a reader gone, the file-size limit).
static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The temporary file a signal must remove, or null. It is set and cleared
// only while the signals are blocked, together with the call that makes,
// renames or removes the file, so that it names a file just while this run
// owns it. The name is a copy of our own, so that nothing the output does
// with its strings can leave the handler a stale pointer; so is the line
// that says the file is left.
static std::atomic<const char *> pending{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free,
              "a signal handler may read only a lock-free atomic");
static char pending_path[PATH_MAX];
static char pending_said[PATH_MAX + 1024];

extern "C" void remove_pending(int sig) {
    if (const char *path = pending.load()) {
        if (unlink(path) != 0 && errno != ENOENT) {
            const ssize_t said = write(STDERR_FILENO, pending_said, std::strlen(pending_said));
            static_cast<void>(said); // nothing more to be done about it here
        }
    }
    // SA_RESETHAND restored the default action, and the signal, raised
    // again, waits only for this handler's mask: let it through.
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Still here: the first process of a PID namespace (a container's) is
    // not ended by a signal of its own at the default action.
    _exit(128 + sig);
}

static void block_ending(sigset_t *old) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : ending)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, old);
}

static void restore(const sigset_t *old) {
    const int err = errno;
    sigprocmask(SIG_SETMASK, old, nullptr);
    errno = err;
}

// A signal ignored from the start stays ignored: nohup ignores SIGHUP, and
// a caller may ignore SIGXFSZ to have a write fail instead. A handler that
// cannot be set only loses the clean-up.
void catch_signals() {
    struct sigaction act = {};
    act.sa_handler = remove_pending;
    act.sa_flags = SA_RESETHAND;
    sigemptyset(&act.sa_mask);
    for (int sig : ending)
        sigaddset(&act.sa_mask, sig);
    for (int sig : ending) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    }
}

int look_up(const char *name, place &where) {
    // The system's own answer first: a pipe or device is written through the
    // name, however it is reached (/dev/stdout reads as "pipe:[N]" to us).
    struct stat st;
    bool found = stat(name, &st) == 0;
    if (!found && errno != ENOENT)
        return -1;
    if (found && !S_ISREG(st.st_mode)) {
        where = {place::in_place, name, 0};
        return 0;
    }
    std::string path = name;
    for (int hops = 0;; hops++) {
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return -1;
            // A link that only the system can follow (one under /proc to a
            // removed file): its text names no file to replace.
            if (found)
                return -1;
            where = {place::create, path, 0};
            return 0;
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (hops == 40) {
            errno = ELOOP;
            return -1;
        }
        // A link is followed to its end, which is what gets replaced: the
        // link itself stays as it is.
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0)
            return -1;
        if (n == static_cast<ssize_t>(sizeof link)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string to(link, static_cast<std::size_t>(n));
        const std::string::size_type slash = path.rfind('/');
        if (to[0] == '/' || slash == std::string::npos) {
            path = to;
            continue;
        }
        // A relative link is relative to the folder that holds it; that
        // folder's real path keeps a chain of such links from growing.
        char folder[PATH_MAX];
        if (realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), folder) == nullptr)
            return -1;
        path = std::string(folder) + (folder[1] != '\0' ? "/" : "") + to;
    }
    if (!S_ISREG(st.st_mode)) {
        // Changed since the first look: write it as it now is.
        where = {place::in_place, name, 0};
        return 0;
    }
    // Refused just where writing it in place would be (root's rights, a
    // read-only mount), without opening it.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    where = {place::replace, path, static_cast<int>(st.st_mode & 0777)};
    return 0;
}

int process_id() {
    return static_cast<int>(getpid());
}

int create_temp(const char *path, int mode, const char *said) {
    const std::size_t len = std::strlen(path), said_len = std::strlen(said);
    if (len >= sizeof pending_path || said_len >= sizeof pending_said) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t old;
    block_ending(&old);
    std::memcpy(pending_path, path, len + 1);
    std::memcpy(pending_said, said, said_len + 1);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0)
        pending.store(pending_path);
    restore(&old);
    return fd;
}

// Through the descriptor, never the name: someone who can write the folder
// may have put another file under it by now.
int set_mode(int mode) {
    if (fchmod(STDOUT_FILENO, static_cast<mode_t>(mode)) == 0)
        return 0;
    // vfat and the like, or a mount that denies chmod: the file keeps the
    // mode that the file system gives.
    return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : -1;
}

int open_in_place(const char *path) {
    return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// The C library's unnamed file, in the system's temporary folder.
int open_scratch() {
    std::FILE *file = std::tmpfile();
    if (file == nullptr)
        return -1;
    const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    const int err = errno;
    std::fclose(file);
    errno = err;
    return fd;
}

int redirect_stdout(int fd) {
    int err = 0;
    if (fd != STDOUT_FILENO) {
        if (dup2(fd, STDOUT_FILENO) < 0)
            err = errno;
        // Nothing was written through fd: its close has nothing to report.
        close(fd);
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

static int read_all(int fd, std::string &bytes, std::size_t limit) {
    char buf[65536];
    while (bytes.size() < limit) {
        const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return 0;
}

int read_stdout(std::string &bytes) {
    if (lseek(STDOUT_FILENO, 0, SEEK_SET) < 0)
        return -1;
    return read_all(STDOUT_FILENO, bytes, static_cast<std::size_t>(-1));
}

int close_stdout() {
    return close(STDOUT_FILENO);
}

int replace(const char *temp, const char *path) {
    sigset_t old;
    block_ending(&old);
    const int r = rename(temp, path);
    if (r == 0)
        pending.store(nullptr);
    restore(&old);
    return r;
}

int discard(const char *temp) {
    sigset_t old;
    block_ending(&old);
    const int r = unlink(temp) == 0 || errno == ENOENT ? 0 : -1;
    // Left or gone, the handler can do no more with it.
    pending.store(nullptr);
    restore(&old);
    return r;
}

int read_stored(const char *name, std::string &bytes, std::size_t limit) {
    struct stat st;
    if (stat(name, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode))
        return 1;
    // Without blocking, and looked at again: a pipe may stand there by now.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = fstat(fd, &st) != 0 ? -1 : !S_ISREG(st.st_mode) ? 1 : read_all(fd, bytes, limit);
    const int err = errno;
    close(fd);
    errno = err;
    return r;
}

int enter(const char *folder) {
    return chdir(folder);
}

} // namespace testset::sys
