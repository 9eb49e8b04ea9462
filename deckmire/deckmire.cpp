// deckmire: writes 6.in to 10.in, each 1 to 10 cases of two hands of 1 to 10
// card ranks from 1 to 13.
#include "crt_rand.h"
#include "options.h"
#include "output.h"

#include <iostream>

static testset::crt_rand rng;

static const char in[5][10] = {"6.in", "7.in", "8.in", "9.in", "10.in"};

static void write_hand(int size) {
    for (int i = 0; i < size; i++) {
        int rank = rng.draw(13, 1);
        std::cout << rank << (i == size - 1 ? '\n' : ' ');
    }
}

int main(int argc, char **argv) {
    const testset::arguments args =
        testset::take_arguments("deckmire", argc, argv,
                                "6.in to 10.in, each 1 to 10 cases of two hands of 1 to 10\n"
                                "card ranks from 1 to 13");
    testset::output out("deckmire", args, &std::cout);

    // Seeded once: each file goes on with the draws where the last one ended.
    rng.seed(0);
    for (const char *name : in) {
        out.open(name);
        int t = rng.draw(10, 1);
        std::cout << t << '\n';
        for (int i = 0; i < t; i++) {
            int p = rng.draw(10, 1);
            int q = rng.draw(10, 1);
            std::cout << p << ' ' << q << '\n';
            write_hand(p);
            write_hand(q);
        }
    }
    return out.close();
}
