// The output's platform calls on Windows, through the C runtime. There is
// no signal to catch: Ctrl-C leaves the temporary file of the moment.
#include "../sys.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace testset::sys {

void catch_signals() {}

int process_id() {
    return _getpid();
}

// Windows cannot look up some things that are there, such as a Unix device
// behind a link under Wine. Opened with no access at all, to ask what it
// is, it is neither read nor written, and a pipe cannot block the look.
static bool hidden_device(const char *path) {
    const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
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

int create_temp(const char *path, int, const char *) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
}

// Nothing to give: look_up() refused a read-only file.
int set_mode(int) {
    return 0;
}

int open_in_place(const char *path) {
    return _open(path, _O_WRONLY | _O_TEXT);
}

// In the user's temporary folder, removed by Windows once it is closed.
int open_scratch() {
    for (int attempt = 0; attempt < 100; attempt++) {
        char *name = _tempnam(nullptr, "testset");
        if (name == nullptr)
            return -1;
        const int fd = _open(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_TEMPORARY | _O_TEXT,
                             _S_IREAD | _S_IWRITE);
        const int err = errno;
        std::free(name);
        errno = err;
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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

static int read_all(int fd, std::string &bytes, std::size_t limit) {
    char buf[65536];
    while (bytes.size() < limit) {
        const std::size_t want =
            limit - bytes.size() < sizeof buf ? limit - bytes.size() : sizeof buf;
        const int n = _read(fd, buf, static_cast<unsigned>(want));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return 0;
}

int read_stdout(std::string &bytes) {
    const int out = _fileno(stdout);
    if (_lseek(out, 0, SEEK_SET) < 0)
        return -1;
    return read_all(out, bytes, static_cast<std::size_t>(-1));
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

int read_stored(const char *name, std::string &bytes, std::size_t limit) {
    struct _stat st;
    if (_stat(name, &st) != 0)
        return hidden_device(name) ? 1 : -1;
    if ((st.st_mode & _S_IFMT) != _S_IFREG)
        return 1;
    const int fd = _open(name, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return -1;
    const int r = read_all(fd, bytes, limit);
    const int err = errno;
    _close(fd);
    errno = err;
    return r;
}

// Windows says "Invalid argument" for a file given as the folder; POSIX's
// reason is the clearer one.
int enter(const char *folder) {
    if (_chdir(folder) == 0)
        return 0;
    struct _stat st;
    if (errno == EINVAL && _stat(folder, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFDIR)
        errno = ENOTDIR;
    return -1;
}

} // namespace testset::sys
