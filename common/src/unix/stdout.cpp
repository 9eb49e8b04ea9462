// Standard output: the caller's kept aside, and a file put under its
// descriptor.
#include "unix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

// The caller's standard output, kept aside, and what it is; -1 where none.
static int caller_stdout = -1;
static struct stat caller_stdout_is;

bool is_caller_stdout(const struct stat &st) {
    return caller_stdout >= 0 && st.st_dev == caller_stdout_is.st_dev &&
           st.st_ino == caller_stdout_is.st_ino;
}

void keep_stdout() {
    const int fd = above_standard(dup(STDOUT_FILENO));
    if (fd < 0)
        return;
    if (fstat(fd, &caller_stdout_is) != 0) {
        close(fd);
        return;
    }
    caller_stdout = fd;
}

int restore_stdout() {
    return caller_stdout < 0 || dup2(caller_stdout, STDOUT_FILENO) >= 0 ? 0 : -1;
}

void release_stdout() {
    if (caller_stdout >= 0)
        close(caller_stdout);
    caller_stdout = -1;
}

int redirect_stdout(int fd) {
    int err = 0;
    if (fd != STDOUT_FILENO) {
        if (dup2(fd, STDOUT_FILENO) < 0)
            err = errno;
        // Nothing was written through fd, but a close that fails may leave
        // it open, and a check's pipe would then never end.
        if (close(fd) != 0 && err == 0)
            err = errno;
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

int close_stdout() {
    return close(STDOUT_FILENO);
}

const bool crlf_text = false;

void binary_stdout() {}

int duplicate_stdout() {
    return above_standard(dup(STDOUT_FILENO));
}

int write_failure(int err) {
    return err;
}

} // namespace testset::sys
