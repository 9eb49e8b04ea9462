// starve FOLDER: starts 6.in in FOLDER through the output, as the programs
// do, and then runs out of memory: for the tests of the Windows programs,
// whose own few allocations cannot be made to fail. The handler that ends
// the run must allocate nothing: an allocation of its own would fail in
// turn and call it again, until the stack is gone.
#include "options.h"
#include "output.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "../failing_new.h"

static bool starving = false;

bool allocation_fails() {
    return starving;
}

void operator delete(void *p) noexcept {
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char **argv) {
    const testset::arguments args =
        testset::take_arguments("starve", argc, argv, "6.in, until memory runs out");
    testset::output out("starve", args);
    out.open("6.in");
    std::printf("half a file\n");
    starving = true;
    // Called, not a new-expression, so that it cannot be left out.
    void *volatile bytes = ::operator new(64);
    static_cast<void>(bytes);
    return 3;
}
