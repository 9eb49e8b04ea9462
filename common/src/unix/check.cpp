// What a check needs of the system: the stored file, read as it is, and
// the folder listed. Its pipe is in descriptor.cpp, the thread that
// drains it in thread.cpp.
#include "unix.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

// What open_stored() gives for what stands at a name that is not a
// regular file, or 0 for one that is.
static int not_regular(const struct stat &st) {
    return S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? 2 : 1;
}

int open_stored(const char *name, int &fd, std::string &link) {
    struct stat st;
    if (stat(name, &st) != 0) {
        const int err = errno;
        if (err == ENOENT && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
            link.resize(static_cast<std::size_t>(st.st_size) + 1);
            const ssize_t n = readlink(name, &link[0], link.size());
            link.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        errno = err;
        return -1;
    }
    if (not_regular(st) != 0)
        return not_regular(st);
    // Without blocking, and looked at again: a pipe may stand there by now.
    fd = above_standard(open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd < 0)
        return -1;
    const int r = fstat(fd, &st) != 0 ? -1 : not_regular(st);
    if (r != 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return r;
}

int list_folder(std::vector<std::string> &names) {
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return -1;
    errno = 0;
    for (const dirent *entry; (entry = readdir(dir)) != nullptr; errno = 0)
        names.emplace_back(entry->d_name);
    const int err = errno;
    closedir(dir);
    errno = err;
    return err != 0 ? -1 : 0;
}

} // namespace testset::sys
