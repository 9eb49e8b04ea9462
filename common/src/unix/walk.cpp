// What stands at a test name, found by following its links hop by hop
// from folder to folder, each folder held by its descriptor; and what
// stands there opened in place.
#include "unix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

// A folder opened only to be looked in and made in: no right to read it
// is needed where the system can do without.
#ifdef O_PATH
static const int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
static const int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

void close_folder(folder &f) {
    if (f.fd >= 0)
        close(f.fd);
    f = folder{};
}

// Splits path at its last slash: the folder, "/" for the root or "." for
// none, and the name in it.
static void split(const std::string &path, std::string &dir, std::string &name) {
    const std::string::size_type slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The walk of the links, hop by hop: each hop opens the folder the link
// names, relative to the folder that holds the link, so no path grows and
// none is looked up twice. Sets changed where what was looked at has
// changed since (a link no longer one, a file gone), for the caller to
// look again.
static int walk(const char *given, place &where, bool &changed) {
    struct stat st;
    const bool found = stat(given, &st) == 0;
    if (!found && errno != ENOENT)
        return -1;
    const struct stat reached = st;
    // The caller's own standard output (/dev/stdout, or a link to what it
    // is): written there as it is, never replaced, whatever its links say.
    if (found && is_caller_stdout(st)) {
        where.how = place::to_stdout;
        return 0;
    }
    // The system's own answer first: a pipe or device is written through the
    // name, however it is reached (/dev/stdout reads as "pipe:[N]" to us).
    if (found && !S_ISREG(st.st_mode)) {
        where.how = place::in_place;
        return 0;
    }
    std::string dir, name = given;
    split(name, dir, name);
    where.in.path = std::strchr(given, '/') == nullptr ? "" : dir == "/" ? dir : dir + "/";
    where.in.fd = above_standard(openat(AT_FDCWD, dir.c_str(), folder_flags));
    if (where.in.fd < 0)
        return -1;
    for (int hops = 0;; hops++) {
        // A name that must be a folder (a link's text ending in /).
        if (name.empty()) {
            errno = EISDIR;
            return -1;
        }
        if (fstatat(where.in.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return -1;
            // A link that only the system can follow (one under /proc to a
            // removed file) names no file to replace; or the file just went.
            if (found) {
                changed = true;
                errno = unreachable;
                return -1;
            }
            where.how = place::create;
            where.name = name;
            return 0;
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (hops == 40) {
            errno = ELOOP;
            return -1;
        }
        // A link is followed to its end, which is what gets replaced: the
        // link itself stays as it is.
        char link[PATH_MAX];
        const ssize_t n = readlinkat(where.in.fd, name.c_str(), link, sizeof link);
        if (n < 0) {
            changed = errno == EINVAL || errno == ENOENT;
            return -1;
        }
        if (n == static_cast<ssize_t>(sizeof link)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string to(link, static_cast<std::size_t>(n));
        if (to.empty()) {
            errno = ENOENT;
            return -1;
        }
        split(to, dir, name);
        const bool absolute = to[0] == '/';
        if (to.find('/') != std::string::npos)
            where.in.path = (absolute ? "" : where.in.path) + (dir == "/" ? "" : dir) + "/";
        const int next =
            above_standard(openat(absolute ? AT_FDCWD : where.in.fd, dir.c_str(), folder_flags));
        if (next < 0)
            return -1;
        close(where.in.fd);
        where.in.fd = next;
    }
    if (!S_ISREG(st.st_mode)) {
        // Changed since the first look: write it as it now is.
        close_folder(where.in);
        where.how = place::in_place;
        return 0;
    }
    // The walk must end where the system does: a link under /proc to a
    // removed file reads as a name that another file may bear, and a mount
    // may hide the file it reaches behind another of its name. Or the
    // file was just replaced, and a look again sees the new one.
    if (!found || st.st_dev != reached.st_dev || st.st_ino != reached.st_ino) {
        changed = true;
        errno = found ? unreachable : ENOENT;
        return -1;
    }
    // Refused just where writing it in place would be (root's rights, a
    // read-only mount), without opening it. Gone since: looked at again.
    if (faccessat(where.in.fd, name.c_str(), W_OK, AT_EACCESS) != 0) {
        changed = errno == ENOENT;
        return -1;
    }
    where.how = place::replace;
    where.name = name;
    where.mode = static_cast<int>(st.st_mode & 0777);
    return 0;
}

int look_up(const char *name, place &where) {
    for (int tries = 1;; tries++) {
        where = place{};
        bool changed = false;
        if (walk(name, where, changed) == 0)
            return 0;
        const int err = errno;
        close_folder(where.in);
        errno = err;
        if (!changed || tries == looks)
            return -1;
    }
}

int enter(const char *folder) {
    return chdir(folder);
}

int open_in_place(const char *path, bool &regular) {
    regular = false;
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Looked at again through what was opened: a regular file renamed over
    // the name since the first look is replaced whole instead. Nothing was
    // written, so the close has nothing to report.
    struct stat st;
    const bool looked = fstat(fd, &st) == 0;
    if (looked && !S_ISREG(st.st_mode))
        return fd;
    const int err = errno;
    close(fd);
    regular = looked;
    errno = looked ? 0 : err;
    return -1;
}

} // namespace testset::sys
