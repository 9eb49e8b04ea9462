// Linked into each program itself, not into the library: the ending
// signals are caught before the C library runs any constructor, the C++
// library's own start-up included. Before this point, the first process of
// a PID namespace drops a signal at its default action (docker run --init
// puts another process first). A library would impose the handlers on
// every program that links it, so it is not there.
#include "../tempfile.h"
#include "options.h"

extern "C" {
static void catch_early() {
    testset::catch_ending();
    testset::files_written(TESTSET_FILES);
}

// Run before init_array, in a static program as in a dynamic one.
__attribute__((section(".preinit_array"), used)) static void (*const early)() = catch_early;
}
