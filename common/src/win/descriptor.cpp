// Descriptors: a pipe, a descriptor kept off the standard ones, and the
// reads, writes and closes that the files, the pipes and the stored files
// go through, as the C runtime gives them.
#include "win.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace testset::sys {

// In text mode, as a file is written; read back in binary, as it is.
int make_pipe(int ends[2]) {
    if (_pipe(ends, 65536, _O_TEXT | _O_NOINHERIT) != 0)
        return -1;
    _setmode(ends[0], _O_BINARY);
    return 0;
}

// An anonymous pipe's write waits for room whatever is asked: without a
// thread to drain it, a file larger than the pipe would wait for ever.
const bool pipes_without_waiting = false;

int without_waiting(int) {
    errno = ENOSYS;
    return -1;
}

long read_into(int fd, char *into, std::size_t most) {
    return _read(fd, into, most < 1u << 30 ? static_cast<unsigned>(most) : 1u << 30);
}

void close_quietly(int fd) {
    _close(fd);
}

// A descriptor moved above the three standard ones, where the caller
// closed one of them: the next open would take its number.
int above_standard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = above_standard(_dup(fd));
    const int err = errno;
    _close(fd);
    errno = err;
    return moved;
}

long write_some(int fd, const char *bytes, std::size_t size) {
    return _write(fd, bytes, size < 1u << 30 ? static_cast<unsigned>(size) : 1u << 30);
}

int close_file(int fd) {
    return _close(fd);
}

} // namespace testset::sys
