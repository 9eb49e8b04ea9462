// The output's platform calls on POSIX, and the signal handler that removes
// a temporary file when a signal ends the run.
#include "../sys.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

// The signals that end a run from outside (Ctrl-C, kill, a hang-up, Ctrl-\)
// or because of its output (a reader gone, the file-size limit).
static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The temporary file a signal must remove, or null. Set only while the
// signals are blocked, so that it never names a file this run did not make;
// cleared once the file is renamed or removed, and a signal in between
// finds the name gone, which does no harm.
static const char *volatile pending = nullptr;

extern "C" void remove_pending(int sig) {
    if (const char *path = pending)
        unlink(path);
    // SA_RESETHAND restored the default action: raised again, the signal
    // ends the program as soon as this returns, as it would have.
    raise(sig);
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

int process_id() {
    return static_cast<int>(getpid());
}

// An open to write, without truncating, is refused just where writing in
// place would be, root's rights included.
int may_replace(const char *path) {
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    return close(fd);
}

// A name that lstat cannot find is not there.
bool hidden_device(const char *) {
    return false;
}

int create_temp(const char *path, int perms) {
    install_handler();
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : ending)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
        pending = path;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // Through the descriptor, never the name: someone who can write the
    // folder may have put another file under it by now.
    if (fd >= 0 && perms != -1 && fchmod(fd, static_cast<mode_t>(perms)) != 0) {
        int err = errno;
        close(fd);
        discard(path);
        errno = err;
        return -1;
    }
    return fd;
}

int open_in_place(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
    if (rename(temp, path) != 0)
        return -1;
    pending = nullptr;
    return 0;
}

void discard(const char *temp) {
    unlink(temp);
    pending = nullptr;
}

} // namespace testset::sys
