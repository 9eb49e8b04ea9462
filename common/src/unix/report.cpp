// Reports on POSIX: one line to standard error at once.
#include "unix.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace testset::sys {

void say_pieces(const char *const *pieces, std::size_t count) {
    iovec parts[16];
    int n = 0;
    for (std::size_t i = 0; i < count && i < 16; i++)
        parts[n++] = {const_cast<char *>(pieces[i]), std::strlen(pieces[i])};
    // One call, so that a line is not torn by another writer; a short
    // write goes on where it stopped. A descriptor that the caller made
    // non-blocking stays so: the line waits until it takes more.
    for (int at = 0; at < n;) {
        const ssize_t wrote = writev(STDERR_FILENO, parts + at, n - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room = {STDERR_FILENO, POLLOUT, 0};
            if (poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
            return;
        }
        if (wrote <= 0)
            return;
        std::size_t left = static_cast<std::size_t>(wrote);
        while (at < n && left >= parts[at].iov_len)
            left -= parts[at++].iov_len;
        if (at < n) {
            parts[at].iov_base = static_cast<char *>(parts[at].iov_base) + left;
            parts[at].iov_len -= left;
        }
    }
}

} // namespace testset::sys
