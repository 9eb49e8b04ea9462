// The temporary file's calls, through the wide calls, and the writing of
// a place in place.
#include "win.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace testset::sys {

int process_id() {
    return _getpid();
}

// The temporary file made last, its name and its wide path made at its
// create, so that removing it allocates nothing: the out-of-memory handler
// removes it.
static std::string made_name;
static std::wstring made_path;

int create_temp(const folder &f, const char *name, int, const record *) {
    // Made before the file, so that nothing is allocated once it is there.
    std::string full = f.path + name;
    std::wstring path = wide(full);
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        made_name.swap(full);
        made_path.swap(path);
    }
    return fd;
}

bool exists(const folder &f, const char *name) {
    const int err = errno;
    struct _stat st;
    const bool there = _wstat(in(f, name).c_str(), &st) == 0 || errno != ENOENT;
    errno = err;
    return there;
}

// Nothing to give: look_up() refused a read-only file.
int set_mode(int) {
    return 0;
}

int open_in_place(const char *path, bool &regular) {
    regular = false;
    const int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_TEXT);
    if (fd < 0)
        return -1;
    struct _stat st;
    if (_fstat(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return fd;
    _close(fd);
    regular = true;
    return -1;
}

// std::rename cannot replace a file on Windows; this can. Windows refuses
// for a moment to replace a file that another program has open, as a
// second run writing the same name in the folder may.
int replace(const folder &f, const char *temp, const char *target) {
    const fs::path from = in(f, temp), to = in(f, target);
    std::error_code ec;
    fs::rename(from, to, ec);
    for (int tries = 0; ec == std::errc::permission_denied && tries < 20; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ec.clear();
        fs::rename(from, to, ec);
    }
    if (!ec)
        return 0;
    const std::error_condition why = ec.default_error_condition();
    errno = why.category() == std::generic_category() ? why.value() : EIO;
    return -1;
}

int discard(const folder &f, const char *temp) {
    const bool made = made_name.size() == f.path.size() + std::strlen(temp) &&
                      made_name.compare(0, f.path.size(), f.path) == 0 &&
                      made_name.compare(f.path.size(), std::string::npos, temp) == 0;
    const int r = made ? _wremove(made_path.c_str()) : _wremove(in(f, temp).c_str());
    return r == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace testset::sys
