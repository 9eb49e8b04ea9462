// The signal handler that removes a temporary file when a signal ends the
// run, and the blocking of the ending signals around the calls that make,
// rename or remove one.
#include "unix.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace testset::sys {

// The signals that end a run from outside (Ctrl-C, kill, a hang-up, Ctrl-\)
// or because of its output (a reader gone, the file-size limit).
static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The temporary file a signal must remove, or null. It is set and cleared
// only while the signals are blocked, together with the call that makes,
// renames or removes the file, so that it names a file just while this run
// owns it; its owner keeps what it points to unchanged meanwhile.
std::atomic<const record *> pending{nullptr};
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

void block_ending(sigset_t *old) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : ending)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, old);
}

void restore(const sigset_t *old) {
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

} // namespace testset::sys
