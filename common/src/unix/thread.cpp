// The check's drainer: a thread, and a lock and a change to wait for
// under it, on POSIX threads.
#include "unix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pthread.h>

namespace testset::sys {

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

struct lock_and_change {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

lock_and_change &of(condition &c) {
    return *static_cast<lock_and_change *>(c.state);
}

} // namespace

int start_thread(thread &t, void (*run)(void *), void *arg) {
    static_assert(sizeof(pthread_t) <= sizeof t.id, "a thread's id fits");
    // A stack of its own size: the default is the soft stack limit, which
    // may be more than the system can map ("unlimited" is 8 MiB, 32 GiB is
    // refused). The drainer only reads into the heap.
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    err = pthread_attr_setstacksize(
        &attr, std::max<std::size_t>(256 << 10, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    start *given = new start{run, arg};
    pthread_t id;
    if (err == 0)
        err = pthread_create(&id, &attr, started, given);
    pthread_attr_destroy(&attr);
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

void make_condition(condition &c) {
    c.state = new lock_and_change;
}

void free_condition(condition &c) {
    delete static_cast<lock_and_change *>(c.state);
    c.state = nullptr;
}

void lock(condition &c) {
    pthread_mutex_lock(&of(c).lock);
}

void unlock(condition &c) {
    pthread_mutex_unlock(&of(c).lock);
}

void wait_for(condition &c) {
    pthread_cond_wait(&of(c).changed, &of(c).lock);
}

void wake_all(condition &c) {
    pthread_cond_broadcast(&of(c).changed);
}

} // namespace testset::sys
