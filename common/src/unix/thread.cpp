// The drainer of a capture: a thread, and a lock and a change to wait for
// under it, on POSIX threads.
#include "unix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#if __has_include(<link.h>)
#include <link.h>
#endif

namespace testset::sys {

namespace {

extern "C" void *started(void *t) {
    static_cast<thread *>(t)->run(static_cast<thread *>(t)->arg);
    return nullptr;
}

struct lock_and_change {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

// The room that the C library takes from a new thread's stack for the
// program's static thread-local data, one block for each module loaded
// at the start: a guest's may be megabytes. Where it cannot tell, none.
std::size_t thread_local_room() {
    std::size_t room = 0;
#if __has_include(<link.h>)
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *sum) {
            for (int i = 0; i < info->dlpi_phnum; i++)
                if (info->dlpi_phdr[i].p_type == PT_TLS)
                    *static_cast<std::size_t *>(sum) +=
                        info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
            return 0;
        },
        &room);
#endif
    return room;
}

// Why a thread of size bytes could not be started, where the C library
// says only EAGAIN: no memory to map its stack says so, rather than send
// the user to the limit on processes.
int why_not_started(std::size_t size) {
    void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return ENOMEM;
    munmap(stack, size);
    return EAGAIN;
}

lock_and_change &of(condition &c) {
    return *static_cast<lock_and_change *>(c.state);
}

} // namespace

int start_thread(thread &t, void (*run)(void *), void *arg) {
    static_assert(sizeof(pthread_t) <= sizeof t.id, "a thread's id fits");
    // A stack of its own size: the default is the soft stack limit, which
    // may be more than the system can map ("unlimited" is 8 MiB, 32 GiB is
    // refused). The drainer only reads into the heap; the C library puts
    // the static thread-local data on the stack too.
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    const std::size_t size =
        std::max<std::size_t>(256 << 10, static_cast<std::size_t>(PTHREAD_STACK_MIN)) +
        thread_local_room();
    err = pthread_attr_setstacksize(&attr, size);
    t.run = run;
    t.arg = arg;
    pthread_t id;
    // The thread starts with what ends a run blocked, so that its handler
    // runs on the main thread alone: there it waits while a temporary
    // file is made or renamed.
    sigset_t ending, was;
    ending_signals(ending);
    pthread_sigmask(SIG_BLOCK, &ending, &was);
    if (err == 0)
        err = pthread_create(&id, &attr, started, &t);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        errno = err == EAGAIN ? why_not_started(size) : err;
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
