// hold NAME MILLISECONDS READY: holds NAME open as another Windows program
// may, without delete sharing, so that it cannot be replaced meanwhile, and
// makes the file READY once it holds it. In place of MILLISECONDS,
// until:FILE holds it until FILE is there (a minute at most). For the
// tests of the Windows programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold NAME MILLISECONDS|until:FILE READY\n");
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
    static const char until[] = "until:";
    if (std::strncmp(argv[2], until, sizeof until - 1) == 0) {
        for (int i = 0;
             i < 6000 && GetFileAttributesA(argv[2] + sizeof until - 1) == INVALID_FILE_ATTRIBUTES;
             i++)
            Sleep(10);
    } else {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    }
    CloseHandle(h);
    return 0;
}
