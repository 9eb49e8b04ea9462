// What a check needs of the system: its pipe, the thread that drains it,
// and the stored file, read as it is.
#include "unix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

// pipe and fcntl, not pipe2, which macOS lacks: nothing runs another
// program meanwhile.
int make_pipe(int ends[2]) {
    if (pipe(ends) != 0)
        return -1;
    for (int i = 0; i < 2; i++)
        fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    return 0;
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

// What open_stored() gives for what stands at a name that is not a
// regular file, or 0 for one that is.
static int not_regular(const struct stat &st) {
    return S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? 2 : 1;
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
    if (not_regular(st) != 0)
        return not_regular(st);
    // Without blocking, and looked at again: a pipe may stand there by now.
    fd = above_standard(open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd < 0)
        return -1;
    const int r = fstat(fd, &st) != 0 ? -1 : not_regular(st);
    if (r != 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return r;
}

long read_into(int fd, char *into, std::size_t most) {
    ssize_t n;
    do
        n = read(fd, into, most);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void close_quietly(int fd) {
    close(fd);
}

int list_folder(std::vector<std::string> &names) {
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return -1;
    errno = 0;
    for (const dirent *entry; (entry = readdir(dir)) != nullptr; errno = 0)
        names.emplace_back(entry->d_name);
    const int err = errno;
    closedir(dir);
    errno = err;
    return err != 0 ? -1 : 0;
}

} // namespace testset::sys
