// hold NAME MILLISECONDS READY: holds NAME open as another Windows program
// may, without delete sharing, so that it cannot be replaced meanwhile, and
// makes the file READY once it holds it. For the tests of the Windows
// programs.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold NAME MILLISECONDS READY\n");
        return 2;
    }
    const HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold: cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::FILE *ready = std::fopen(argv[3], "w");
    if (ready == nullptr || std::fclose(ready) != 0)
        return 1;
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    CloseHandle(h);
    return 0;
}
