// What every generator shares: the Windows C runtime's random numbers, and
// standard output reopened on each test file with every failure caught.
#pragma once

#include <cstdint>
#include <random>

namespace testset {

// The Windows C runtime's rand(), written out so that every platform and
// compiler draws the same values the original Windows programs did.
class crt_rand {
  public:
    void seed(std::uint32_t s) { state_.seed(s); }

    // 0 to 32767, as the runtime's rand() gives it.
    int next() { return static_cast<int>((state_() >> 16) & 0x7FFF); }

    // One value reduced to 0..m-1 and moved up by b.
    int draw(int m, int b = 0) { return next() % m + b; }

  private:
    // Before any seeding the runtime's state is 1, as is this engine's.
    std::linear_congruential_engine<std::uint32_t, 214013, 2531011, 0> state_;
};

// Standard output, reopened in turn on each file of a test set. A file that
// cannot be opened or written ends the program: one line on standard error,
// exit status 1.
class output {
  public:
    explicit output(const char *program) : program_(program) {}

    // Finishes the current file, if any, and sends standard output to name.
    void open(const char *name);

    // Finishes the current file; call it once all is written.
    void close();

    [[noreturn]] void fail(const char *what) const;

  private:
    void finish();
    [[noreturn]] void fail_file(int err) const;

    const char *program_;
    const char *file_ = nullptr;
};

} // namespace testset
