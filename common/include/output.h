// Standard output, sent in turn to each file of a test set, so that each
// file appears whole or not at all.
#pragma once

#include <iosfwd>
#include <string>

namespace testset {

// Each file is written under a temporary name beside it and renamed over
// the test name once complete, so that a test name never holds part of a
// file. A file that cannot be opened or written, or memory that runs out,
// ends the program: one line on standard error, exit status 1, the test
// name as it was and no temporary file left (one that cannot be removed is
// named in the line). One output serves a program.
class output {
  public:
    // stream: the standard output stream, where the program writes with it.
    // Only programs that write with it take on its start-up cost.
    explicit output(const char *program, std::ostream *stream = nullptr);

    // Finishes the current file, if any, and sends standard output to name.
    void open(const char *name);

    // Finishes the current file; call it once all is written.
    void close();

  private:
    struct file {
        const char *name = nullptr; // the test name
        std::string temp;           // written here once this run made it; else empty
        std::string target;         // what temp replaces: name, or the file its links end in
    };

    void begin(const char *name);
    int make_temp(const std::string &target);
    void finish();
    [[noreturn]] void fail(const char *name, int err);
    const char *abandon();

    const char *program_;
    std::ostream *stream_;
    file current_;
    bool redirected_ = false; // standard output's descriptor is current_'s
};

} // namespace testset
