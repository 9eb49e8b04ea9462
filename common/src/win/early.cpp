// Linked into each program itself, not into the library: the console's
// control events are caught as soon as the program's own code runs, in a
// TLS callback, before the C runtime starts the program. Before it, Wine
// ends a program on Ctrl-C with status 0.
#include "../tempfile.h"
#include "options.h"

#include <windows.h>

static void NTAPI catch_early(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        testset::catch_ending();
        testset::files_written(TESTSET_FILES);
    }
}

// Among the callbacks that the C runtime's TLS directory lists.
#ifdef _MSC_VER
#pragma section(".CRT$XLB", read)
extern "C" __declspec(allocate(".CRT$XLB")) const PIMAGE_TLS_CALLBACK testset_early = catch_early;
#ifdef _WIN64
#pragma comment(linker, "/INCLUDE:_tls_used")
#else
#pragma comment(linker, "/INCLUDE:__tls_used")
#endif
#else
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK testset_early =
    catch_early;
#endif
