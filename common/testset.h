// What every generator shares: the Windows C runtime's random numbers, the
// --help and --version answers, and standard output reopened on each test
// file so that the file appears whole or not at all, with every failure caught.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <random>
#include <string>
#include <system_error>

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

// With --help or --version as the first argument, prints the answer and ends
// the program; writes describes the files, such as "10.in, ten cases". Any
// other argument is ignored.
void answer_options(const char *program, int argc, char **argv, const char *writes);

// Standard output, reopened in turn on each file of a test set. Each file is
// written under a temporary name beside it and renamed over the test name
// once complete, so that a test name never holds part of a file. A file that
// cannot be opened or written ends the program: one line on standard error,
// exit status 1, the test name as it was.
class output {
  public:
    // stream: the standard output stream, where the program writes with it.
    // Only programs that write with it take on its start-up cost.
    explicit output(const char *program, std::ostream *stream = nullptr)
        : program_(program), stream_(stream) {}

    // Finishes the current file, if any, and sends standard output to name.
    void open(const char *name);

    // Finishes the current file; call it once all is written.
    void close();

    [[noreturn]] void fail(const char *what);

  private:
    struct file {
        const char *name = nullptr; // the test name
        std::string temp;           // written here, or empty when written in place
        std::string final;          // where temp goes: name, or the file its link points to
        bool keep_perms = false;    // give temp the permission bits of the file it replaces
        unsigned perms = 0;
    };

    std::error_code prepare(const char *name, file &f);
    void finish();
    void commit(file &f);
    void close_stdout();
    [[noreturn]] void fail_file(const char *name, std::error_code why);

    const char *program_;
    std::ostream *stream_;
    file current_;
    bool stdout_open_ = false; // standard output is open on one of our files
};

} // namespace testset
