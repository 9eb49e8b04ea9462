// latticor: writes 6.in, the size of a 30 by 30 board and 1 to 100 distinct
// cells of it, in the order they were chosen.
#include "crt_rand.h"
#include "options.h"
#include "output.h"

#include <cstring>
#include <iostream>

static testset::crt_rand rng;

// 1 where a cell is taken, by row and then column.
static int pla[30][30];

int main(int argc, char **argv) {
    const testset::arguments args = testset::take_arguments(
        "latticor", argc, argv,
        "6.in, the size of a 30 by 30 board and 1 to 100 distinct cells of it");
    testset::output out("latticor", args, &std::cout);
    const int rows = 30, cols = 30;

    rng.seed(10);
    out.open("6.in");
    int k = rng.draw(100, 1);
    // Zero already, as every static table starts; cleared all the same
    // before the cells are chosen, as in the original program.
    std::memset(pla, 0, sizeof pla);
    std::cout << rows << ' ' << cols << ' ' << k << '\n';
    for (int i = 0; i < k; i++) {
        // A taken cell costs both of its draws; at most 100 of the 900 cells
        // are ever taken, so this ends.
        int r, c;
        do {
            r = rng.draw(rows);
            c = rng.draw(cols);
        } while (pla[r][c] == 1);
        pla[r][c] = 1;
        std::cout << r + 1 << ' ' << c + 1 << '\n';
    }
    return out.close();
}
