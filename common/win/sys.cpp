// The output's platform calls on Windows, through the C runtime. There is
// no signal to catch: Ctrl-C leaves the temporary file of the moment.
#include "../sys.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace testset::sys {

int process_id() {
    return _getpid();
}

// A rename would replace a file that its owner made read-only; not every
// Windows (nor Wine) refuses it.
int may_replace(const char *path) {
    struct _stat st;
    if (_stat(path, &st) != 0)
        return -1;
    if ((st.st_mode & _S_IWRITE) == 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// Windows cannot look up some things that are there, such as a Unix device
// behind a link under Wine: an open finds them. Whatever else it meets,
// such as a file that another run is renaming, is the rename's.
bool hidden_device(const char *path) {
    int fd = _open(path, _O_WRONLY);
    if (fd < 0)
        return false;
    struct _stat st;
    const bool device = _fstat(fd, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
    _close(fd);
    return device;
}

// Windows has no permission bits beyond read-only, and a read-only file is
// refused before it comes to this: perms have nothing to add.
int create_temp(const char *path, int) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
}

int open_in_place(const char *path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
}

// The descriptor's text mode goes with it to standard output's.
int redirect_stdout(int fd) {
    const int out = _fileno(stdout);
    int err = 0;
    if (fd != out) {
        if (_dup2(fd, out) == -1)
            err = errno;
        _close(fd);
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

int close_stdout() {
    return _close(_fileno(stdout));
}

// std::rename cannot replace a file on Windows; this can. Windows refuses
// for a moment to replace a file that another program has open, as a
// second run writing the same name in the folder may.
int replace(const char *temp, const char *path) {
    std::error_code ec;
    fs::rename(temp, path, ec);
    for (int tries = 0; ec == std::errc::permission_denied && tries < 20; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ec.clear();
        fs::rename(temp, path, ec);
    }
    if (!ec)
        return 0;
    const std::error_condition why = ec.default_error_condition();
    errno = why.category() == std::generic_category() ? why.value() : EIO;
    return -1;
}

void discard(const char *temp) {
    std::remove(temp);
}

} // namespace testset::sys
