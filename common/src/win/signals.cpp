// The console's control events, which end a run from outside as the
// signals do elsewhere: Ctrl-C, Ctrl-Break, a closed console, a shutdown.
// Windows runs the handler on a thread of its own while the main thread
// writes.
#include "win.h"

#include <atomic>
#include <cerrno>

namespace testset::sys {

// Held by the main thread around the calls that make, rename or remove a
// temporary file, and by the handler from its start to the run's end.
static SRWLOCK ending = SRWLOCK_INIT;

// The thread that holds it from hold_ending(), and how often: memory that
// runs out while it is held ends the run through a removal of the file,
// which holds it again.
static std::atomic<DWORD> holder{0};
static int depth = 0;

// What the handler runs before the run ends.
static std::atomic<void (*)()> before_ending{nullptr};

// The main thread may be making, renaming or removing the file: the
// handler waits for the call to end, and never lets go, so that the main
// thread makes no file after it. The run ends as Windows ends it on
// Ctrl-C, and at once, within the time Windows gives a closing console.
// Only a service's programs are told of a logoff, anyone's, which ends
// none of them: that is left to the next handler.
static BOOL WINAPI on_event(DWORD event) {
    if (event == CTRL_LOGOFF_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&ending);
    if (void (*run)() = before_ending.load())
        run();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

void hold_ending() {
    if (holder.load() == GetCurrentThreadId()) {
        depth++;
        return;
    }
    AcquireSRWLockExclusive(&ending);
    holder.store(GetCurrentThreadId());
    depth = 1;
}

void let_ending() {
    if (--depth > 0)
        return;
    const int err = errno;
    holder.store(0);
    ReleaseSRWLockExclusive(&ending);
    errno = err;
}

// A handler does not take back the ignoring of Ctrl-C that the caller
// passed on (start /b, or SetConsoleCtrlHandler(NULL, TRUE)): Windows
// calls no handler for Ctrl-C then. A handler that cannot be set only
// loses the clean-up.
static bool set = false;

void catch_signals(void (*run_first)()) {
    before_ending.store(run_first);
    if (!set)
        set = SetConsoleCtrlHandler(on_event, TRUE) != 0;
}

void release_signals() {
    if (set)
        SetConsoleCtrlHandler(on_event, FALSE);
    set = false;
}

// A pipe whose reader has gone fails the write: there is no SIGPIPE.
void hold_broken_pipe() {}
void let_broken_pipe(bool) {}

} // namespace testset::sys
