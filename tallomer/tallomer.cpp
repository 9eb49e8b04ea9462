// tallomer: writes 1.in to 9.in and 0.in, each a list of 1 to 10 pairs of a
// number 1 to 100 and a number 1 to 10.
#include "crt_rand.h"
#include "options.h"
#include "output.h"

#include <iostream>

static testset::crt_rand rng;

static const char in[10][10] = {"1.in", "2.in", "3.in", "4.in", "5.in",
                                "6.in", "7.in", "8.in", "9.in", "0.in"};

int main(int argc, char **argv) {
    const testset::arguments args =
        testset::take_arguments("tallomer", argc, argv,
                                "1.in to 9.in and 0.in, ten identical lists of 1 to 10 pairs\n"
                                "of a number 1 to 100 and a number 1 to 10");
    testset::output out("tallomer", args, &std::cout);

    for (const char *name : in) {
        out.open(name);
        // Seeded again for every file, so the ten files are the same; the
        // test sets in use rely on that.
        rng.seed(0);
        int n = rng.draw(10, 1);
        std::cout << n << '\n';
        for (int i = 0; i < n; i++) {
            int first = rng.draw(100, 1);
            int second = rng.draw(10, 1);
            std::cout << first << ' ' << second << '\n';
        }
    }
    return out.close();
}
