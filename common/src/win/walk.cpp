// What stands at a test name, as Windows sees it, and what stands there
// opened in place: a Unix link is the file itself, and there are no
// permission bits beyond read-only.
#include "win.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace testset::sys {

// Windows cannot look up some things that are there, such as a Unix device
// behind a link under Wine. Opened with no access at all, to ask what it
// is, it is neither read nor written, and a pipe cannot block the look.
bool hidden_device(const char *path) {
    const HANDLE h =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

void close_folder(folder &f) {
    f.path.clear();
}

// Splits name after its last separator: the folder, with it, and the name.
static void split(const char *name, folder &f, std::string &own) {
    const std::string all = name;
    const std::string::size_type sep = all.find_last_of("\\/:");
    f.path = sep == std::string::npos ? "" : all.substr(0, sep + 1);
    own = sep == std::string::npos ? all : all.substr(sep + 1);
}

// A Windows program sees a Unix link as what it names, and Windows has no
// permission bits beyond read-only: a replaced file's mode is its
// attributes.
int look_up(const char *name, place &where) {
    where = place{};
    struct _stat st;
    if (_wstat(wide(name).c_str(), &st) != 0) {
        if (errno != ENOENT)
            return -1;
        where.how = hidden_device(name) ? place::in_place : place::create;
    } else if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
        // Windows would say "Permission denied" at the open.
        errno = EISDIR;
        return -1;
    } else if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        where.how = place::in_place;
    } else if ((st.st_mode & _S_IWRITE) == 0) {
        // A rename would replace a file that its owner made read-only; not
        // every Windows (nor Wine) refuses it.
        errno = EACCES;
        return -1;
    } else {
        where.how = place::replace;
        // Kept as a replaced file keeps its mode on Unix; the rename keeps
        // none of them.
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        where.mode =
            attributes == INVALID_FILE_ATTRIBUTES ? 0 : static_cast<int>(attributes & kept);
    }
    if (where.how != place::in_place) {
        split(name, where.in, where.name);
    }
    return 0;
}

// Whether a folder operand names one of the devices that Windows finds
// under a name in any folder: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, CONIN$ and CONOUT$, in any case, with an extension, a colon,
// trailing spaces or separators, or a drive before it ("Z:NUL"); or
// anything in the device namespace, \\.\NAME, but a drive there. Not
// after \\?\, which takes every name as it is.
static bool names_a_device(const std::string &folder) {
    // After \\?\ Windows takes the path as it is: a device word is a name
    // there. What it reaches may still be a device (GLOBALROOT\Device\Null),
    // which enter() asks the system.
    if (folder.rfind("\\\\?\\", 0) == 0)
        return false;
    std::string last = folder;
    while (!last.empty() && (last.back() == '\\' || last.back() == '/'))
        last.pop_back();
    const bool namespace_of_devices = last.size() > 4 && (last[0] == '\\' || last[0] == '/') &&
                                      (last[1] == '\\' || last[1] == '/') && last[2] == '.' &&
                                      (last[3] == '\\' || last[3] == '/');
    if (namespace_of_devices && !is_drive(last.substr(4, 2)))
        return true;
    last = last.substr(last.find_last_of("\\/") + 1);
    // A drive's current folder before the name, "Z:NUL", is the device
    // all the same.
    if (last.size() > 2 && is_drive(last.substr(0, 2)))
        last = last.substr(2);
    last = last.substr(0, last.find_first_of(".:"));
    while (!last.empty() && last.back() == ' ')
        last.pop_back();
    for (char &c : last)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices)
        if (last == device)
            return true;
    return last.size() == 4 && (last.compare(0, 3, "COM") == 0 || last.compare(0, 3, "LPT") == 0) &&
           last[3] >= '1' && last[3] <= '9';
}

// Windows says "Invalid argument" for a file given as the folder; POSIX's
// reason is the clearer one.
int enter(const char *folder) {
    if (names_a_device(folder) || hidden_device(folder)) {
        errno = a_device;
        return -1;
    }
    const std::wstring path = wide(folder);
    if (_wchdir(path.c_str()) == 0)
        return 0;
    struct _stat st;
    if (errno == EINVAL && _wstat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFDIR)
        errno = ENOTDIR;
    return -1;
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

} // namespace testset::sys
