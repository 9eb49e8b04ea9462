// Standard output, sent in turn to each file of a test set, so that each
// file appears whole or not at all; or, to check a stored set, to a pipe of
// this run's own, whose bytes are compared with the stored file.
#pragma once

#include "options.h"

#include <iosfwd>
#include <memory>
#include <new>
#include <string>

namespace testset {

class tempfile;
class capture;
class comparison;
class standard_output;

// Each file is written under a temporary name beside it and renamed over
// the test name once complete, so that a test name never holds part of a
// file. A file that cannot be opened or written, or memory that runs out,
// ends the program: one line on standard error, exit status 1, the test
// name as it was and no temporary file left (one that cannot be removed is
// named in the line). One output serves a program. Between files and after
// close(), standard output's descriptor is the caller's again; a name that
// leads to the caller's standard output is written there, as it is. Once a
// failure has ended the run, it is closed, so that nothing still in the
// streams goes anywhere.
//
// Lines end as args.eol asks, else as the platform's text mode writes
// them. With args.check, nothing is written anywhere: each file is
// compared with the stored one of its name, and a line on standard error
// says how each one differs or could not be read, and names a temporary
// file that a run ended by force left beside one. A check needs no scratch space, no
// large stack and no pipe of any size. close() then gives status 2 if a
// file could not be read, else 1 if any differed; a failure of the check
// itself ends it at once with status 2.
class output {
  public:
    // stream: the standard output stream, where the program writes with it.
    // Only programs that write with it take on its start-up cost.
    output(const char *program, const arguments &args, std::ostream *stream = nullptr);

    // Unfinished, the current file is given up: its temporary file removed
    // and its name left as it was. So it is where the program calls exit()
    // with a file unfinished, or a signal ends it; _exit() and a crash
    // leave the temporary file.
    ~output();
    output(const output &) = delete;
    output &operator=(const output &) = delete;

    // Finishes the current file, if any, and sends standard output to name.
    void open(const char *name);

    // Finishes the current file; call it once all is written. Returns the
    // exit status: 0, or a check's 1 or 2.
    int close();

  private:
    void begin(const char *name);
    int open_file(const char *name, bool &to_callers_stdout);
    void finish();
    int write_crlf();
    // Ends the run: one line, "program: what: why".
    [[noreturn]] void fail(const char *what, const char *why);
    // The current file cannot be written, or checked: errno says why.
    [[noreturn]] void fail_file();
    void abandon();
    capture *capture_in_use();
    void hold_pipe();
    void let_pipe();

    const char *program_;
    arguments args_;
    const char *name_ = nullptr; // the current test name, or null
    std::string shown_;          // as the reports show it
    std::string failure_what_;   // what a report of it says: "cannot write board/6.in"
    std::unique_ptr<standard_output> out_;
    std::unique_ptr<tempfile> temp_;
    std::unique_ptr<comparison> check_;     // with --check, in place of writing
    bool binary_;                           // "\n" written as it is, where text mode would not
    std::unique_ptr<capture> crlf_capture_; // "\r\n" made of "\n", where text mode would not
    int file_ = -1; // with crlf_capture_: the file, while standard output is its pipe
    std::new_handler given_new_handler_ = nullptr; // the caller's, given back at the end
    bool pipe_held_ = false; // standard output is a capture's pipe: no SIGPIPE from it
};

} // namespace testset
