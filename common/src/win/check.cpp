// What a check needs of the system: its pipe, the thread that drains it,
// and the stored file, read in binary as it is.
#include "win.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace testset::sys {

// In text mode, as a file is written; read back in binary, as it is.
int make_pipe(int ends[2]) {
    if (_pipe(ends, 65536, _O_TEXT | _O_NOINHERIT) != 0)
        return -1;
    _setmode(ends[0], _O_BINARY);
    return 0;
}

namespace {

struct work {
    HANDLE id;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    void (*job)(void *);
    void *arg;
    bool given = false, done = false, ending = false;
};

// The job each time it is given, until the worker is ended.
unsigned __stdcall working(void *p) {
    work &w = *static_cast<work *>(p);
    AcquireSRWLockExclusive(&w.lock);
    for (;;) {
        while (!w.given && !w.ending)
            SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
        if (!w.given)
            break;
        w.given = false;
        ReleaseSRWLockExclusive(&w.lock);
        w.job(w.arg);
        AcquireSRWLockExclusive(&w.lock);
        w.done = true;
        WakeAllConditionVariable(&w.changed);
    }
    ReleaseSRWLockExclusive(&w.lock);
    return 0;
}

} // namespace

// Through the C runtime, so that the thread may use it.
int start_worker(worker &w, void (*job)(void *), void *arg) {
    work *given = new work;
    given->job = job;
    given->arg = arg;
    const std::uintptr_t h = _beginthreadex(nullptr, 0, working, given, 0, nullptr);
    if (h == 0) {
        delete given;
        return -1;
    }
    given->id = reinterpret_cast<HANDLE>(h);
    w.state = given;
    return 0;
}

void give_job(worker &w) {
    work &state = *static_cast<work *>(w.state);
    AcquireSRWLockExclusive(&state.lock);
    state.given = true;
    state.done = false;
    WakeAllConditionVariable(&state.changed);
    ReleaseSRWLockExclusive(&state.lock);
}

void await_job(worker &w) {
    work &state = *static_cast<work *>(w.state);
    AcquireSRWLockExclusive(&state.lock);
    while (!state.done)
        SleepConditionVariableSRW(&state.changed, &state.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&state.lock);
}

void end_worker(worker &w) {
    work *state = static_cast<work *>(w.state);
    AcquireSRWLockExclusive(&state->lock);
    state->ending = true;
    WakeAllConditionVariable(&state->changed);
    ReleaseSRWLockExclusive(&state->lock);
    WaitForSingleObject(state->id, INFINITE);
    CloseHandle(state->id);
    delete state;
    w.state = nullptr;
}

long read_into(int fd, char *into, std::size_t most) {
    return _read(fd, into, most < 1u << 30 ? static_cast<unsigned>(most) : 1u << 30);
}

void close_quietly(int fd) {
    _close(fd);
}

int open_stored(const char *name, int &fd, std::string &) {
    struct _stat st;
    const std::wstring path = wide(name);
    if (_wstat(path.c_str(), &st) != 0)
        return hidden_device(name) ? 1 : -1;
    if ((st.st_mode & _S_IFMT) != _S_IFREG)
        return (st.st_mode & _S_IFMT) == _S_IFDIR ? 2 : 1;
    fd = above_standard(_wopen(path.c_str(), _O_RDONLY | _O_BINARY));
    return fd < 0 ? -1 : 0;
}

} // namespace testset::sys
