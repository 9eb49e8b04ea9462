// The output's platform calls on Windows, through the C runtime. There is
// no signal to catch: Ctrl-C leaves the temporary file of the moment.
#include "../sys.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace testset::sys {

int process_id() {
    return _getpid();
}

// Windows cannot look up some things that are there, such as a Unix device
// behind a link under Wine: an open finds them.
static bool hidden_device(const char *path) {
    const int fd = _open(path, _O_WRONLY);
    if (fd < 0)
        return false;
    struct _stat st;
    const bool device = _fstat(fd, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
    _close(fd);
    return device;
}

// A Windows program sees a Unix link as what it names, and Windows has no
// permission bits beyond read-only.
int look_up(const char *name, place &where) {
    struct _stat st;
    if (_stat(name, &st) != 0) {
        if (errno != ENOENT)
            return -1;
        where = {hidden_device(name) ? place::in_place : place::create, name, 0};
        return 0;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        where = {place::in_place, name, 0};
        return 0;
    }
    // A rename would replace a file that its owner made read-only; not every
    // Windows (nor Wine) refuses it.
    if ((st.st_mode & _S_IWRITE) == 0) {
        errno = EACCES;
        return -1;
    }
    where = {place::replace, name, 0};
    return 0;
}

int create_temp(const char *path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
}

// Nothing to give: look_up() refused a read-only file.
int set_mode(int) {
    return 0;
}

int open_in_place(const char *path) {
    return _open(path, _O_WRONLY | _O_TEXT);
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

int discard(const char *temp) {
    return std::remove(temp) == 0 || errno == ENOENT ? 0 : -1;
}

int enter(const char *folder) {
    return _chdir(folder);
}

} // namespace testset::sys
