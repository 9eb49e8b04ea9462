// The output's platform calls on POSIX, and the signal handler that removes
// a temporary file when a signal ends the run.
#include "../sys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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
// with its strings can leave the handler a stale pointer.
static std::atomic<const char *> pending{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free,
              "a signal handler may read only a lock-free atomic");
static char pending_path[PATH_MAX];

extern "C" void remove_pending(int sig) {
    if (const char *path = pending.load())
        unlink(path);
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

// Once, before the first temporary file. A signal ignored from the start
// stays ignored: nohup ignores SIGHUP, and a caller may ignore SIGXFSZ to
// have a write fail instead. A handler that cannot be set only loses the
// clean-up.
static void install_handler() {
    static bool done = false;
    if (done)
        return;
    done = true;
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

// What creating a file gives it: 0666 less the umask, which can only be
// read by setting it.
static int new_file_mode() {
    static const int mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<int>(0666 & ~mask);
    }();
    return mode;
}

int look_up(const char *name, place &where) {
    std::string path = name;
    struct stat st;
    for (int hops = 0;; hops++) {
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return -1;
            where = {place::create, path, new_file_mode()};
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
        // A relative link is relative to the folder that holds it.
        const std::string to(link, static_cast<std::size_t>(n));
        const std::string::size_type slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    if (!S_ISREG(st.st_mode)) {
        where = {place::in_place, path, 0};
        return 0;
    }
    // Refused just where writing it in place would be (root's rights, a
    // read-only mount, a running program), without opening it.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    where = {place::replace, path, static_cast<int>(st.st_mode & 0777)};
    return 0;
}

int process_id() {
    return static_cast<int>(getpid());
}

int create_temp(const char *path) {
    install_handler();
    const std::size_t len = std::strlen(path);
    if (len >= sizeof pending_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(pending_path, path, len + 1);
    sigset_t old;
    block_ending(&old);
    // Nobody else may open it, and so keep it open to write once it is the
    // test file, until it has the test file's mode.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

int enter(const char *folder) {
    return chdir(folder);
}

} // namespace testset::sys
