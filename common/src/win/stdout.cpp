// Standard output: the caller's kept aside, and a file put under its
// descriptor.
#include "win.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace testset::sys {

// The caller's standard output, kept aside; -1 where none.
static int caller_stdout = -1;

// Started with no standard output at all (DETACHED_PROCESS with null
// handles, as a scheduler or a service may start a program), the C runtime
// gives stdout no descriptor, and none of its calls gives it one later,
// freopen included. msvcrt.dll's FILE is public: the stream is given
// descriptor 1, closed, as a closed standard output is elsewhere, and
// each file is then put under it. Descriptor 1 stood for the missing
// handle, and would pass for the caller's. The UCRT's FILE is not public;
// there, the first file cannot be written.
static void give_stdout_a_descriptor() {
#if !defined(_UCRT) && !defined(_MSC_VER)
    if (_fileno(stdout) >= 0)
        return;
    _close(1);
    stdout->_file = 1;
#endif
}

void keep_stdout() {
    give_stdout_a_descriptor();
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

const bool crlf_text = true;

void binary_stdout() {
    _setmode(_fileno(stdout), _O_BINARY);
}

int duplicate_stdout() {
    return above_standard(_dup(_fileno(stdout)));
}

int write_failure(int err) {
    const DWORD last = GetLastError();
    const bool no_reader =
        last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE || last == ERROR_PIPE_NOT_CONNECTED;
    return err == EINVAL && no_reader ? EPIPE : err;
}

} // namespace testset::sys
