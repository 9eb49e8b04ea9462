// What a check needs of the system: its pipe, the thread that drains it,
// and the stored file, read as it is.
#include "unix.h"

#include <cerrno>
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

struct work {
    pthread_t id;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    void (*job)(void *);
    void *arg;
    bool given = false, done = false, ending = false;
};

// The job each time it is given, until the worker is ended.
extern "C" void *working(void *p) {
    work &w = *static_cast<work *>(p);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (!w.given && !w.ending)
            pthread_cond_wait(&w.changed, &w.lock);
        if (!w.given)
            break;
        w.given = false;
        pthread_mutex_unlock(&w.lock);
        w.job(w.arg);
        pthread_mutex_lock(&w.lock);
        w.done = true;
        pthread_cond_broadcast(&w.changed);
    }
    pthread_mutex_unlock(&w.lock);
    return nullptr;
}

} // namespace

int start_worker(worker &w, void (*job)(void *), void *arg) {
    work *given = new work;
    given->job = job;
    given->arg = arg;
    const int err = pthread_create(&given->id, nullptr, working, given);
    if (err != 0) {
        delete given;
        errno = err;
        return -1;
    }
    w.state = given;
    return 0;
}

void give_job(worker &w) {
    work &state = *static_cast<work *>(w.state);
    pthread_mutex_lock(&state.lock);
    state.given = true;
    state.done = false;
    pthread_cond_broadcast(&state.changed);
    pthread_mutex_unlock(&state.lock);
}

void await_job(worker &w) {
    work &state = *static_cast<work *>(w.state);
    pthread_mutex_lock(&state.lock);
    while (!state.done)
        pthread_cond_wait(&state.changed, &state.lock);
    pthread_mutex_unlock(&state.lock);
}

void end_worker(worker &w) {
    work *state = static_cast<work *>(w.state);
    pthread_mutex_lock(&state->lock);
    state->ending = true;
    pthread_cond_broadcast(&state->changed);
    pthread_mutex_unlock(&state->lock);
    pthread_join(state->id, nullptr);
    delete state;
    w.state = nullptr;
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

} // namespace testset::sys
