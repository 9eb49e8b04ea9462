// The temporary file's calls, through the wide calls, and its attributes,
// through its descriptor.
#include "win.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

namespace testset::sys {

int process_id() {
    return _getpid();
}

// With delete sharing, so that a console event's handler can remove it
// while the main thread still writes it. The wide path is made before the
// file, so that removing it allocates nothing: the out-of-memory handler
// removes it.
int create_temp(record &r, int) {
    r.wide = wide(r.in.path + r.name);
    const HANDLE h = CreateFileW(r.wide.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        const int err = errno;
        CloseHandle(h);
        DeleteFileW(r.wide.c_str());
        errno = err;
    }
    return fd;
}

bool exists(const record &r) {
    const int err = errno;
    struct _stat st;
    const bool there = _wstat(r.wide.c_str(), &st) == 0 ||
                       (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG);
    errno = err;
    return there;
}

// The old file's attributes, which look_up() gave as its mode (hidden,
// system and the like; it refused a read-only file), through the
// descriptor. 0 leaves the file's own; a file system that keeps none is
// no failure.
int set_mode(int fd, int attributes) {
    if (attributes == 0)
        return 0;
    FILE_BASIC_INFO info = {}; // times of 0: left as they are
    info.FileAttributes = static_cast<DWORD>(attributes);
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
        return 0;
    const DWORD err = GetLastError();
    return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ? 0 : failed(err);
}

// Windows refuses for a moment to replace a file that another program has
// open, as a second run writing the same name in the folder may. Meanwhile
// a console event may end the run, and the file may be made read-only: it
// is refused then, as the look refused it before the first try.
int replace(const record &r, const char *target) {
    const std::wstring to = wide(r.in.path + target);
    for (int tries = 0;; tries++) {
        const DWORD attributes = GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            errno = EACCES;
            return -1;
        }
        if (MoveFileExW(r.wide.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return 0;
        const DWORD err = GetLastError();
        // A folder that came to stand at the name meanwhile is refused as
        // the look refuses one, not for the access that Windows denies.
        const DWORD now = GetFileAttributesW(to.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
            return -1;
        }
        if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || tries == 20)
            return failed(err);
        let_ending();
        Sleep(50);
        hold_ending();
    }
}

// Called on a console event's thread too. The file is reached by its
// path: where nothing stands there, its folder may have been moved or
// replaced with the file in it, which is not to be taken for removed.
int remove_temp(const record &r) {
    if (DeleteFileW(r.wide.c_str()))
        return 0;
    return failed(GetLastError());
}

} // namespace testset::sys
