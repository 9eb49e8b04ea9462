// Standard output, sent in turn to each file of a test set, so that each
// file appears whole or not at all; or, to check a stored set, to a file of
// no name, compared with the stored one once it is written.
#pragma once

#include "options.h"

#include <iosfwd>
#include <string>

namespace testset {

// Each file is written under a temporary name beside it and renamed over
// the test name once complete, so that a test name never holds part of a
// file. A file that cannot be opened or written, or memory that runs out,
// ends the program: one line on standard error, exit status 1, the test
// name as it was and no temporary file left (one that cannot be removed is
// named in the line). One output serves a program; after close(), or once
// it is destroyed, standard output's descriptor is closed.
//
// With args.check, nothing is written to the folder: each file is compared
// with the stored one of its name, a line on standard error says how each
// one differs, and close() ends the program with status 1 if any did.
class output {
  public:
    // stream: the standard output stream, where the program writes with it.
    // Only programs that write with it take on its start-up cost.
    output(const char *program, const arguments &args, std::ostream *stream = nullptr);

    // Unfinished, the current file is given up: its temporary file removed
    // and its name left as it was.
    ~output();
    output(const output &) = delete;
    output &operator=(const output &) = delete;

    // Finishes the current file, if any, and sends standard output to name.
    void open(const char *name);

    // Finishes the current file; call it once all is written.
    void close();

  private:
    struct file {
        const char *name = nullptr; // the test name
        std::string temp;           // written here once this run made it; else empty
        std::string target;         // what temp replaces: name, or the file its links end in
        std::string shown;          // name, and temp, as the reports show them
        std::string temp_shown;
    };

    void begin(const char *name);
    int make_temp(const std::string &target, int mode);
    void finish();
    void compare();
    std::string shown(const std::string &path) const;
    [[noreturn]] void fail(const char *name, int err);
    const char *abandon();

    const char *program_;
    arguments args_;
    std::ostream *stream_;
    file current_;
    bool redirected_ = false; // standard output's descriptor is current_'s
    bool differs_ = false;    // a stored file was not this run's
};

} // namespace testset
