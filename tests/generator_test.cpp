/*
 * Checks the generator's stream of values as seen through seed(), next() and draw(), largely
 * against ten known values for seed 1. Each test builds its own generator, so none depends on how
 * far another has read.
 */
#include "crt_rand.h"

#include <gtest/gtest.h>

#include <vector>

// The generator is taken by reference, so each call moves the caller's stream on by n values.
static std::vector<int> first(testset::crt_rand &rng, int n) {
    std::vector<int> values;
    for (int i = 0; i < n; i++)
        values.push_back(rng.next());
    return values;
}

// The sequence that the Windows runtime's rand() is known by.
static const std::vector<int> after_seed_1 = {41,    18467, 6334,  26500, 19169,
                                              15724, 11478, 29358, 26962, 24464};

TEST(CrtRand, SeededWithOneGivesThePublishedSequence) {
    testset::crt_rand rng;
    rng.seed(1);
    EXPECT_EQ(first(rng, 10), after_seed_1);
}

TEST(CrtRand, UnseededStartsAsSeededWithOne) {
    testset::crt_rand rng;
    EXPECT_EQ(first(rng, 10), after_seed_1);
}

TEST(CrtRand, ReseedingRestartsTheSequence) {
    testset::crt_rand rng;
    rng.seed(0);
    std::vector<int> a = first(rng, 50);
    rng.seed(0);
    EXPECT_EQ(first(rng, 50), a);
    // Seed 0 is a seed like any other, not a stand-in for 1.
    EXPECT_EQ(a[0], 38);
    rng.seed(1);
    EXPECT_EQ(first(rng, 10), after_seed_1);
}

TEST(CrtRand, ValuesStayWithinFifteenBits) {
    testset::crt_rand rng;
    rng.seed(10);
    for (int i = 0; i < 100000; i++) {
        int v = rng.next();
        // The range is 0 to 2^15 - 1. ASSERT ends the test at the first bad value instead of
        // reporting thousands.
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

TEST(CrtRand, DrawUsesExactlyOneValue) {
    testset::crt_rand rng;
    rng.seed(1);
    // 41 gives 42 here, and 18467 % 26 = 7 gives 'h' below. The third known value coming next
    // proves that neither draw took more.
    EXPECT_EQ(rng.draw(100, 1), 41 % 100 + 1);
    EXPECT_EQ(rng.draw(26, 'a'), 18467 % 26 + 'a');
    EXPECT_EQ(rng.next(), 6334);
}
