// Reports on Windows: to a console in UTF-16, elsewhere as UTF-8.
#include "win.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <windows.h>

namespace testset::sys {

// A console shows UTF-16; a pipe or a file gets the UTF-8 bytes, with the
// text mode's line end. A line is made in a buffer on the stack, so that
// the out-of-memory handler allocates nothing, and a console event's
// thread may say a line while the main thread does; only a longer one
// takes memory.
void say_pieces(const char *const *pieces, std::size_t count) {
    char buf[16384];
    wchar_t wbuf[16384];
    std::size_t len = 0;
    std::string longer;
    for (std::size_t i = 0; i < count; i++) {
        const char *piece = pieces[i];
        const std::size_t n = std::strlen(piece);
        if (longer.empty() && len + n <= sizeof buf) {
            std::memcpy(buf + len, piece, n);
            len += n;
            continue;
        }
        if (longer.empty())
            longer.assign(buf, len);
        longer.append(piece, n);
    }
    const char *line = longer.empty() ? buf : longer.data();
    if (!longer.empty())
        len = longer.size();
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, written;
    if (err != INVALID_HANDLE_VALUE && err != nullptr && GetConsoleMode(err, &mode)) {
        std::fflush(stderr);
        const int n = MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(len), nullptr, 0);
        if (n > 0 && static_cast<std::size_t>(n) <= sizeof wbuf / sizeof wbuf[0]) {
            MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(len), wbuf, n);
            WriteConsoleW(err, wbuf, static_cast<DWORD>(n), &written, nullptr);
        } else {
            const std::wstring text = wide(std::string(line, len));
            WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
        return;
    }
    std::fwrite(line, 1, len, stderr);
    std::fflush(stderr);
}

} // namespace testset::sys
