// The Windows C runtime's rand(), written out so that every platform and
// compiler draws the same values the original Windows programs did.
#pragma once

#include <cstdint>
#include <random>

namespace testset {

class crt_rand {
  public:
    void seed(std::uint32_t s) { state_.seed(s); }

    // 0 to 32767, as the runtime's rand() gives it.
    int next() { return static_cast<int>((state_() >> 16) & 0x7FFF); }

    // One value reduced to 0..m-1 and moved up by b.
    int draw(int m, int b = 0) { return next() % m + b; }

  private:
    // state = state * 214013 + 2531011, modulo 2^32: a modulus of 0 means
    // the full range of the 32-bit type. Before any seeding the state is 1,
    // in the runtime as in this engine.
    std::linear_congruential_engine<std::uint32_t, 214013, 2531011, 0> state_;
};

} // namespace testset
