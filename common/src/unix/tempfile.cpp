// The temporary file's calls, each in the folder it was made in, and its
// mode, through its descriptor.
#include "unix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testset::sys {

int process_id() {
    return static_cast<int>(getpid());
}

int create_temp(record &r, int mode) {
    return openat(r.in.fd, r.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
}

bool exists(const record &r) {
    struct stat st;
    const int err = errno;
    // Only an answer that the name cannot stand there says it is not.
    const bool there = fstatat(r.in.fd, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                       (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG);
    errno = err;
    return there;
}

int replace(const record &r, const char *target) {
    return renameat(r.in.fd, r.name.c_str(), r.in.fd, target);
}

// Called from a signal's handler too: unlinkat is safe there.
int remove_temp(const record &r) {
    return unlinkat(r.in.fd, r.name.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
}

// Through the descriptor, never the name: someone who can write the folder
// may have put another file under it by now.
int set_mode(int fd, int mode) {
    if (fchmod(fd, static_cast<mode_t>(mode)) == 0)
        return 0;
    // vfat and the like, or a mount that denies chmod: the file keeps the
    // mode that the file system gives.
    return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : -1;
}

} // namespace testset::sys
