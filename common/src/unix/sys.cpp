// The output's platform calls on POSIX, and the signal handler that removes
// a temporary file when a signal ends the run. Every file a run makes is
// reached through the descriptor of its folder.
#include "../sys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace testset::sys {

const char separators[] = "/";

bool is_drive(const std::string &) {
    return false;
}

void take_utf8(int &, char **&) {}

void say(std::initializer_list<const char *> pieces) {
    iovec parts[16];
    int n = 0;
    for (const char *piece : pieces)
        if (n < 16)
            parts[n++] = {const_cast<char *>(piece), std::strlen(piece)};
    // One call, so that a line is not torn by another writer; a short
    // write goes on where it stopped.
    for (int at = 0; at < n;) {
        const ssize_t wrote = writev(STDERR_FILENO, parts + at, n - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        std::size_t left = static_cast<std::size_t>(wrote);
        while (at < n && left >= parts[at].iov_len)
            left -= parts[at++].iov_len;
        if (at < n) {
            parts[at].iov_base = static_cast<char *>(parts[at].iov_base) + left;
            parts[at].iov_len -= left;
        }
    }
}

// The signals that end a run from outside (Ctrl-C, kill, a hang-up, Ctrl-\)
// or because of its output (a reader gone, the file-size limit).
static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The temporary file a signal must remove, or null. It is set and cleared
// only while the signals are blocked, together with the call that makes,
// renames or removes the file, so that it names a file just while this run
// owns it; its owner keeps what it points to unchanged meanwhile.
static std::atomic<const record *> pending{nullptr};
static_assert(std::atomic<const record *>::is_always_lock_free,
              "a signal handler may read only a lock-free atomic");

extern "C" void remove_pending(int sig) {
    if (const record *r = pending.load()) {
        if (unlinkat(r->folder, r->name, 0) != 0 && errno != ENOENT) {
            const ssize_t said = write(STDERR_FILENO, r->said, r->said_len);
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
// cannot be set only loses the clean-up. Setting ours again changes nothing.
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

// A folder opened only to be looked in and made in: no right to read it
// is needed where the system can do without.
#ifdef O_PATH
static const int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
static const int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A descriptor kept beside standard output, moved above the three standard
// ones: standard output is closed between files, and the next open would
// take its number.
static int kept(int fd) {
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    close(fd);
    errno = err;
    return moved;
}

void close_folder(folder &f) {
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
}

// The caller's standard output, kept aside, and what it is; -1 where none.
static int caller_stdout = -1;
static struct stat caller_stdout_is;

void keep_stdout() {
    const int fd = kept(dup(STDOUT_FILENO));
    if (fd < 0)
        return;
    if (fstat(fd, &caller_stdout_is) != 0) {
        close(fd);
        return;
    }
    caller_stdout = fd;
}

int restore_stdout() {
    return caller_stdout < 0 || dup2(caller_stdout, STDOUT_FILENO) >= 0 ? 0 : -1;
}

void release_stdout() {
    if (caller_stdout >= 0)
        close(caller_stdout);
    caller_stdout = -1;
}

// Splits path at its last slash: the folder, "/" for the root or "." for
// none, and the name in it.
static void split(const std::string &path, std::string &dir, std::string &name) {
    const std::string::size_type slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The walk of the links, hop by hop: each hop opens the folder the link
// names, relative to the folder that holds the link, so no path grows and
// none is looked up twice. Sets changed where what was looked at has
// changed since (a link no longer one, a file gone), for the caller to
// look again.
static int walk(const char *given, place &where, bool &changed) {
    struct stat st;
    const bool found = stat(given, &st) == 0;
    if (!found && errno != ENOENT)
        return -1;
    const struct stat reached = st;
    // The caller's own standard output (/dev/stdout, or a link to what it
    // is): written there as it is, never replaced, whatever its links say.
    if (found && caller_stdout >= 0 && st.st_dev == caller_stdout_is.st_dev &&
        st.st_ino == caller_stdout_is.st_ino) {
        where.how = place::to_stdout;
        where.name = given;
        return 0;
    }
    // The system's own answer first: a pipe or device is written through the
    // name, however it is reached (/dev/stdout reads as "pipe:[N]" to us).
    if (found && !S_ISREG(st.st_mode)) {
        where.how = place::in_place;
        where.name = given;
        return 0;
    }
    std::string dir, name = given;
    split(name, dir, name);
    where.path = std::strchr(given, '/') == nullptr ? "" : dir == "/" ? dir : dir + "/";
    where.in.fd = kept(openat(AT_FDCWD, dir.c_str(), folder_flags));
    if (where.in.fd < 0)
        return -1;
    for (int hops = 0;; hops++) {
        // A name that must be a folder (a link's text ending in /).
        if (name.empty()) {
            errno = EISDIR;
            return -1;
        }
        if (fstatat(where.in.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return -1;
            // A link that only the system can follow (one under /proc to a
            // removed file) names no file to replace; or the file just went.
            if (found) {
                changed = true;
                errno = unreachable;
                return -1;
            }
            where.how = place::create;
            where.name = name;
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
        const ssize_t n = readlinkat(where.in.fd, name.c_str(), link, sizeof link);
        if (n < 0) {
            changed = errno == EINVAL || errno == ENOENT;
            return -1;
        }
        if (n == static_cast<ssize_t>(sizeof link)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string to(link, static_cast<std::size_t>(n));
        if (to.empty()) {
            errno = ENOENT;
            return -1;
        }
        split(to, dir, name);
        const bool absolute = to[0] == '/';
        if (to.find('/') != std::string::npos)
            where.path = (absolute ? "" : where.path) + (dir == "/" ? "" : dir) + "/";
        const int next = kept(openat(absolute ? AT_FDCWD : where.in.fd, dir.c_str(), folder_flags));
        if (next < 0)
            return -1;
        close(where.in.fd);
        where.in.fd = next;
    }
    if (!S_ISREG(st.st_mode)) {
        // Changed since the first look: write it as it now is.
        close_folder(where.in);
        where.how = place::in_place;
        where.name = given;
        where.path.clear();
        return 0;
    }
    // The walk must end where the system does: a link under /proc to a
    // removed file reads as a name that another file may bear, and a mount
    // may hide the file it reaches behind another of its name. Or the
    // file was just replaced, and a look again sees the new one.
    if (!found || st.st_dev != reached.st_dev || st.st_ino != reached.st_ino) {
        changed = true;
        errno = found ? unreachable : ENOENT;
        return -1;
    }
    // Refused just where writing it in place would be (root's rights, a
    // read-only mount), without opening it.
    if (faccessat(where.in.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    where.how = place::replace;
    where.name = name;
    where.mode = static_cast<int>(st.st_mode & 0777);
    return 0;
}

int look_up(const char *name, place &where) {
    for (int tries = 1;; tries++) {
        where = place{};
        bool changed = false;
        if (walk(name, where, changed) == 0)
            return 0;
        const int err = errno;
        close_folder(where.in);
        errno = err;
        if (!changed || tries == 5)
            return -1;
    }
}

int process_id() {
    return static_cast<int>(getpid());
}

int create_temp(const folder &f, const char *name, int mode, const record *what) {
    sigset_t old;
    block_ending(&old);
    const int fd = openat(f.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0)
        pending.store(what);
    restore(&old);
    return fd;
}

bool exists(const folder &f, const char *name) {
    struct stat st;
    const int err = errno;
    const bool there = fstatat(f.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    errno = err;
    return there;
}

int replace(const folder &f, const char *temp, const char *target) {
    sigset_t old;
    block_ending(&old);
    const int r = renameat(f.fd, temp, f.fd, target);
    if (r == 0)
        pending.store(nullptr);
    restore(&old);
    return r;
}

int discard(const folder &f, const char *temp) {
    sigset_t old;
    block_ending(&old);
    const int r = unlinkat(f.fd, temp, 0) == 0 || errno == ENOENT ? 0 : -1;
    // Left or gone, the handler can do no more with it.
    pending.store(nullptr);
    restore(&old);
    return r;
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

int open_in_place(const char *path, bool &regular) {
    regular = false;
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Looked at again through what was opened: a regular file renamed over
    // the name since the first look is replaced whole instead. Nothing was
    // written, so the close has nothing to report.
    struct stat st;
    const bool looked = fstat(fd, &st) == 0;
    if (looked && !S_ISREG(st.st_mode))
        return fd;
    const int err = errno;
    close(fd);
    regular = looked;
    errno = looked ? 0 : err;
    return -1;
}

// pipe and fcntl, not pipe2, which macOS lacks: nothing runs another
// program meanwhile.
int make_pipe(int ends[2]) {
    if (pipe(ends) != 0)
        return -1;
    for (int i = 0; i < 2; i++)
        fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    return 0;
}

int above_standard(int fd) {
    return kept(fd);
}

namespace {

struct start {
    void (*run)(void *);
    void *arg;
};

// The thread's own copy of what to run, read once it runs.
extern "C" void *started(void *p) {
    const start s = *static_cast<start *>(p);
    delete static_cast<start *>(p);
    s.run(s.arg);
    return nullptr;
}

} // namespace

int start_thread(thread &t, void (*run)(void *), void *arg) {
    static_assert(sizeof(pthread_t) <= sizeof t.id, "a thread's id fits");
    start *given = new start{run, arg};
    pthread_t id;
    const int err = pthread_create(&id, nullptr, started, given);
    if (err != 0) {
        delete given;
        errno = err;
        return -1;
    }
    std::memcpy(&t.id, &id, sizeof id);
    return 0;
}

void join_thread(thread &t) {
    pthread_t id;
    std::memcpy(&id, &t.id, sizeof id);
    pthread_join(id, nullptr);
}

int redirect_stdout(int fd) {
    int err = 0;
    if (fd != STDOUT_FILENO) {
        if (dup2(fd, STDOUT_FILENO) < 0)
            err = errno;
        // Nothing was written through fd, but a close that fails may leave
        // it open, and a check's pipe would then never end.
        if (close(fd) != 0 && err == 0)
            err = errno;
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

int close_stdout() {
    return close(STDOUT_FILENO);
}

int open_stored(const char *name, int &fd, std::string &link) {
    struct stat st;
    if (stat(name, &st) != 0) {
        const int err = errno;
        if (err == ENOENT && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
            link.resize(static_cast<std::size_t>(st.st_size) + 1);
            const ssize_t n = readlink(name, &link[0], link.size());
            link.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        return 1;
    // Without blocking, and looked at again: a pipe may stand there by now.
    fd = kept(open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd < 0)
        return -1;
    const int r = fstat(fd, &st) != 0 ? -1 : !S_ISREG(st.st_mode) ? 1 : 0;
    if (r != 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return r;
}

long read_some(int fd, std::string &bytes, std::size_t most) {
    const std::size_t had = bytes.size();
    bytes.resize(had + most);
    ssize_t n;
    do
        n = read(fd, &bytes[had], most);
    while (n < 0 && errno == EINTR);
    bytes.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    return static_cast<long>(n);
}

void close_quietly(int fd) {
    close(fd);
}

int enter(const char *folder) {
    return chdir(folder);
}

} // namespace testset::sys
