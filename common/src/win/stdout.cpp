// Standard output: the caller's kept aside, a file put under its
// descriptor, and descriptors kept off the three standard ones.
#include "win.h"

#include <cerrno>
#include <cstdio>
#include <io.h>

namespace testset::sys {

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

// The caller's standard output, kept aside; -1 where none.
static int caller_stdout = -1;

void keep_stdout() {
    const int out = _fileno(stdout);
    caller_stdout = out >= 0 ? above_standard(_dup(out)) : -1;
}

int restore_stdout() {
    return caller_stdout < 0 || _dup2(caller_stdout, _fileno(stdout)) == 0 ? 0 : -1;
}

void release_stdout() {
    if (caller_stdout >= 0)
        _close(caller_stdout);
    caller_stdout = -1;
}

// The descriptor's text mode goes with it to standard output's.
int redirect_stdout(int fd) {
    const int out = _fileno(stdout);
    int err = 0;
    if (fd != out) {
        if (_dup2(fd, out) == -1)
            err = errno;
        // A close that fails may leave fd open, and a check's pipe would
        // then never end.
        if (_close(fd) != 0 && err == 0)
            err = errno;
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

int close_stdout() {
    return _close(_fileno(stdout));
}

} // namespace testset::sys
