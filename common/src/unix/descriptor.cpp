// Descriptors: a pipe, a descriptor kept off the standard ones, and the
// reads, writes and closes that the files, the pipes and the stored files
// go through.
#include "unix.h"

#include <cerrno>
#include <fcntl.h>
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

const bool pipes_without_waiting = true;

int without_waiting(int fd) {
#ifdef F_SETPIPE_SZ
    // As large as the user may have it: the system's most, else as it is.
    const long most = 1 << 20;
    for (long size = most; size > 65536 && fcntl(fd, F_SETPIPE_SZ, size) < 0; size /= 2) {
    }
#endif
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ? -1 : 0;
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

// A descriptor kept beside standard output, moved above the three standard
// ones: standard output is closed between files, and the next open would
// take its number.
int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    close(fd);
    errno = err;
    return moved;
}

long write_some(int fd, const char *bytes, std::size_t size) {
    ssize_t n;
    do
        n = write(fd, bytes, size);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

int close_file(int fd) {
    return close(fd);
}

} // namespace testset::sys
