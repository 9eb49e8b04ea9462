// Sees what the programs see of the testset library, and no more.
#include "crt_rand.h"
#include "options.h"
#include "output.h"

#if __has_include("sys.h")
#error "the platform calls are the library's own"
#endif

int main() {
    testset::crt_rand rng;
    rng.seed(0);
    return rng.next() == 38 ? 0 : 1;
}
