// starve FOLDER: starts 6.in, or the name in STARVE_NAME, in FOLDER through
// the output, as the programs do, writes half a file, and then runs out of
// memory at the n-th allocation from there on, n from STARVE_FROM or 1,
// and finishes the file (the arguments are the output's, which takes them
// from the wide command line): for the tests of the Windows programs, whose own few allocations
// cannot be made to fail. The handler that ends the run must allocate
// nothing: an allocation of its own would fail in turn and call it again,
// until the stack is gone; nor may it wait for what the run holds itself.
#include "options.h"
#include "output.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "../failing_new.h"

static long fail_from = 0;
static long allocations = 0;

bool allocation_fails() {
    return fail_from != 0 && ++allocations >= fail_from;
}

void operator delete(void *p) noexcept {
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char **argv) {
    const char *given = std::getenv("STARVE_FROM");
    const long from = given != nullptr ? std::atol(given) : 1;
    const testset::arguments args =
        testset::take_arguments("starve", argc, argv, "6.in, until memory runs out");
    testset::output out("starve", args);
    const char *name = std::getenv("STARVE_NAME");
    out.open(name != nullptr ? name : "6.in");
    std::printf("half a file\n");
    fail_from = from;
    // Called, not a new-expression, so that it cannot be left out.
    void *volatile bytes = ::operator new(64);
    ::operator delete(bytes);
    return out.close();
}
