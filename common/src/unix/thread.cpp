// The drainer of a capture: a thread, and a lock and a change to wait for
// under it, on POSIX threads.
#include "unix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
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
// at the start, a guest's perhaps megabytes and aligned at as much: each
// block with its alignment, and the C library's own surplus, the whole
// rounded up to the largest alignment; the thread's pointer aligned to
// it below the stack's top, which may take as much again; and one more,
// which the C library was seen to take where the top came just above an
// alignment (a guest's block of 1 MiB aligned at 1 MiB failed to start in
// about one run of fifteen without it). Where it cannot tell, the surplus
// alone.
std::size_t thread_local_room() {
    struct sum {
        std::size_t blocks = 0, align = 1;
    } all;
#if __has_include(<link.h>)
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *into) {
            sum &s = *static_cast<sum *>(into);
            for (int i = 0; i < info->dlpi_phnum; i++)
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    s.blocks += info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
                    s.align = std::max<std::size_t>(s.align, info->dlpi_phdr[i].p_align);
                }
            return 0;
        },
        &all);
#endif
    const std::size_t rounded = (all.blocks + (64 << 10) + all.align - 1) / all.align * all.align;
    return rounded + 2 * all.align;
}

lock_and_change &of(condition &c) {
    return *static_cast<lock_and_change *>(c.state);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#ifdef UNDER_ASAN
static const std::size_t most_times = 8;
#else
static const std::size_t most_times = 1;
#endif

// The thread on a stack of size bytes of its own, with a page below it
// left unmapped, as a guard. Returns 0 or an error number.
static int start_on_a_stack(thread &t, std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED)
        return errno;
    pthread_attr_t attr;
    int err = mprotect(mapped, page, PROT_NONE) == 0 ? 0 : errno;
    if (err == 0)
        err = pthread_attr_init(&attr);
    if (err != 0) {
        munmap(mapped, size + page);
        return err;
    }
    err = pthread_attr_setstack(&attr, static_cast<char *>(mapped) + page, size);
    t.stack = mapped;
    t.stack_size = size + page;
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
        munmap(mapped, size + page);
        t.stack = nullptr;
        return err;
    }
    std::memcpy(&t.id, &id, sizeof id);
    return 0;
}

int start_thread(thread &t, void (*run)(void *), void *arg) {
    static_assert(sizeof(pthread_t) <= sizeof t.id, "a thread's id fits");
    t.run = run;
    t.arg = arg;
    const pthread_t self = pthread_self();
    std::memcpy(&t.starter, &self, sizeof self);
    // A stack of its own, which the thread's end leaves to the joiner: the
    // C library would give back the part it used, a call of the thread's
    // after its last look for a signal. Its size is its own: the default is
    // the soft stack limit, which may be more than the system can map
    // ("unlimited" is 8 MiB, 32 GiB is refused). The drainer only reads
    // into the heap; the C library puts the static thread-local data on
    // the stack too. AddressSanitizer, which wraps the start of threads,
    // takes more of it than that: there a stack too small for it, refused
    // with EINVAL, is tried again twice as large.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t own = std::max<std::size_t>(256 << 10, PTHREAD_STACK_MIN);
    const std::size_t room = thread_local_room();
    int err = EINVAL;
    for (std::size_t times = 1; err == EINVAL && times <= most_times; times *= 2)
        err = start_on_a_stack(t, (own + times * room + page - 1) / page * page);
    errno = err;
    return err == 0 ? 0 : -1;
}

void join_thread(thread &t) {
    pthread_t id;
    std::memcpy(&id, &t.id, sizeof id);
    pthread_join(id, nullptr);
    munmap(t.stack, t.stack_size);
    t.stack = nullptr;
}

// Standard signals wait one of a kind: each is taken once, then sent on.
void pass_on_ending(const thread &t) {
    sigset_t ending;
    ending_signals(ending);
    const timespec now = {0, 0};
    int taken[NSIG];
    int count = 0;
#ifdef __APPLE__
    // No sigtimedwait: a signal sent to this thread alone waits here.
    (void)now;
#else
    for (int sig; count < NSIG && (sig = sigtimedwait(&ending, nullptr, &now)) > 0;) {
        taken[count++] = sig;
        sigdelset(&ending, sig);
    }
#endif
    pthread_t starter;
    std::memcpy(&starter, &t.starter, sizeof starter);
    for (int i = 0; i < count; i++)
        pthread_kill(starter, taken[i]);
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
