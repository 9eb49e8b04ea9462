// What a check needs of the system: the stored file, read in binary as it
// is, and the folder listed. Its pipe is in descriptor.cpp, the thread
// that drains it in thread.cpp.
#include "win.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

namespace testset::sys {

int list_folder(std::vector<std::string> &names) {
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(L".\\*", &found);
    if (h == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    do
        names.push_back(utf8(found.cFileName));
    while (FindNextFileW(h, &found));
    const DWORD err = GetLastError();
    FindClose(h);
    return err == ERROR_NO_MORE_FILES ? 0 : failed(err);
}

int open_stored(const char *name, int &fd, std::string &) {
    struct _stat st;
    const std::wstring path = wide(name);
    if (_wstat(path.c_str(), &st) != 0)
        return hidden_device(name) ? 1 : -1;
    if ((st.st_mode & _S_IFMT) != _S_IFREG)
        return (st.st_mode & _S_IFMT) == _S_IFDIR ? 2 : 1;
    fd = above_standard(_wopen(path.c_str(), _O_RDONLY | _O_BINARY));
    return fd < 0 ? -1 : 0;
}

} // namespace testset::sys
