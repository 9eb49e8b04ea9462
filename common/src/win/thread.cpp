// The drainer of a capture: a thread, started through the C runtime, and a
// lock and a change to wait for under it.
#include "win.h"

#include <cstdint>
#include <process.h>
#include <windows.h>

namespace testset::sys {

namespace {

unsigned __stdcall started(void *t) {
    static_cast<thread *>(t)->run(static_cast<thread *>(t)->arg);
    return 0;
}

struct lock_and_change {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

lock_and_change &of(condition &c) {
    return *static_cast<lock_and_change *>(c.state);
}

} // namespace

// Through the C runtime, so that the thread may use it.
int start_thread(thread &t, void (*run)(void *), void *arg) {
    t.run = run;
    t.arg = arg;
    const std::uintptr_t h = _beginthreadex(nullptr, 0, started, &t, 0, nullptr);
    if (h == 0)
        return -1;
    t.id = h;
    return 0;
}

void join_thread(thread &t) {
    const HANDLE h = reinterpret_cast<HANDLE>(t.id);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

// The console's events come on a thread of Windows' own, never on this one.
void pass_on_ending(const thread &) {}

void make_condition(condition &c) {
    c.state = new lock_and_change;
}

void free_condition(condition &c) {
    delete static_cast<lock_and_change *>(c.state);
    c.state = nullptr;
}

void lock(condition &c) {
    AcquireSRWLockExclusive(&of(c).lock);
}

void unlock(condition &c) {
    ReleaseSRWLockExclusive(&of(c).lock);
}

void wait_for(condition &c) {
    SleepConditionVariableSRW(&of(c).changed, &of(c).lock, INFINITE, 0);
}

void wake_all(condition &c) {
    WakeAllConditionVariable(&of(c).changed);
}

} // namespace testset::sys
