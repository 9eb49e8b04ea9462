// The handler of the signals that end a run, and the blocking of them
// around the calls that make, rename or remove a temporary file.
#include "unix.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace testset::sys {

// The signals that end a run from outside (Ctrl-C, kill, a hang-up, Ctrl-\)
// or because of its output (a reader gone, the file-size limit).
static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// What the handler runs before the run ends.
static std::atomic<void (*)()> before_ending{nullptr};

extern "C" void on_ending(int sig) {
    if (void (*run)() = before_ending.load())
        run();
    // The default action only now: with SA_RESETHAND, the same signal sent
    // twice at once (Ctrl-C to a group, and again from its parent) could
    // come in the moment before the handler's mask holds it, and end the
    // run at the default action before the file is removed. Raised again,
    // the signal waits only for this handler's mask: let it through.
    struct sigaction fall = {};
    fall.sa_handler = SIG_DFL;
    sigemptyset(&fall.sa_mask);
    sigaction(sig, &fall, nullptr);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Still here: the first process of a PID namespace (a container's) is
    // not ended by a signal of its own at the default action.
    _exit(128 + sig);
}

// The mask as it was before hold_ending(), and how often it is held: memory
// that runs out while it is held ends the run through a removal of the
// file, which holds it again.
static sigset_t held_from;
static int depth = 0;

void ending_signals(sigset_t &set) {
    sigemptyset(&set);
    for (int sig : ending)
        sigaddset(&set, sig);
}

void hold_ending() {
    if (depth++ > 0)
        return;
    sigset_t block;
    ending_signals(block);
    sigprocmask(SIG_BLOCK, &block, &held_from);
}

void let_ending() {
    if (--depth > 0)
        return;
    const int err = errno;
    sigprocmask(SIG_SETMASK, &held_from, nullptr);
    errno = err;
}

// The caller's own actions, where ours took their place, given back by
// release_signals().
static struct sigaction given[sizeof ending / sizeof ending[0]];
static bool taken[sizeof ending / sizeof ending[0]];

// A signal ignored from the start stays ignored: nohup ignores SIGHUP, and
// a caller may ignore SIGXFSZ to have a write fail instead. A handler that
// cannot be set only loses the clean-up. Setting ours again changes nothing.
void catch_signals(void (*run_first)()) {
    before_ending.store(run_first);
    struct sigaction act = {};
    act.sa_handler = on_ending;
    act.sa_flags = 0;
    ending_signals(act.sa_mask);
    for (std::size_t i = 0; i < sizeof ending / sizeof ending[0]; i++) {
        struct sigaction old;
        if (sigaction(ending[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        if (sigaction(ending[i], &act, nullptr) == 0 && !taken[i]) {
            given[i] = old;
            taken[i] = true;
        }
    }
}

void release_signals() {
    for (std::size_t i = 0; i < sizeof ending / sizeof ending[0]; i++)
        if (taken[i]) {
            sigaction(ending[i], &given[i], nullptr);
            taken[i] = false;
        }
}

// Whether SIGPIPE was blocked before hold_broken_pipe() blocked it.
static bool pipe_was_blocked = false;

void hold_broken_pipe() {
    sigset_t pipe, was;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &was);
    pipe_was_blocked = sigismember(&was, SIGPIPE) == 1;
}

// Where the run's own writes succeeded, a SIGPIPE that waits came from
// elsewhere, and is let through.
void let_broken_pipe(bool dropped) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const int err = errno;
#ifndef __APPLE__
    const timespec now = {0, 0};
    if (dropped)
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
#endif
    if (!pipe_was_blocked)
        pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    errno = err;
}

} // namespace testset::sys
