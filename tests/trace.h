// What the tests that run the programs under strace share: strace found,
// a run traced or with its calls changed, the calls of a trace read back,
// and many injected runs made in parallel.
#pragma once

#include "harness.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

// The C library's start-up, before main: its calls are not the program's to
// handle.
extern const std::set<std::string> start_up;

// The error numbers that each injection tries, by name.
extern const std::pair<const char *, int> errors[10];

// strace on the PATH, or empty. Where CI runs the tests it must be there.
std::string strace_path();

#define NEED_STRACE()                                                                              \
    do {                                                                                           \
        if (!setting("TESTSET_LAUNCHER", "").empty() || windows())                                 \
            GTEST_SKIP() << "strace runs the programs of this build only";                         \
        if (strace_path().empty()) {                                                               \
            if (!setting("CI", "").empty())                                                        \
                FAIL() << "strace is missing, and CI must run these tests";                        \
            GTEST_SKIP() << "strace not found: the fault-injection tests are skipped";             \
        }                                                                                          \
    } while (0)

// A PID namespace of the test's own, which needs root: skipped where
// unshare -pf is refused, except where CI is set.
#define NEED_PID_NAMESPACE()                                                                       \
    do {                                                                                           \
        if (geteuid() != 0 || std::system("unshare -pf true >/dev/null 2>&1") != 0) {              \
            if (!setting("CI", "").empty())                                                        \
                FAIL() << "unshare -pf is refused, and CI must run this test";                     \
            GTEST_SKIP() << "unshare -pf is refused here: the PID namespace test is skipped";      \
        }                                                                                          \
    } while (0)

// The test names of a folder, as fill_other() leaves them, or as links
// into a folder beside it that holds the files.
enum class names { files, links };

// The program under strace with args, in a fresh folder of other content,
// writing as way asks.
struct traced {
    scratch where;
    std::map<std::string, std::string> before;
    run_result result;
    const writing &way;

    traced(const program &p, const std::vector<std::string> &strace_args, names kind = names::files,
           const std::function<void()> &in_child = as_a_user, const writing &how = plain)
        : way(how) {
        before = fill_other(p, where);
        if (kind == names::links) {
            fs::create_directory(where.root() / "elsewhere");
            for (const std::string &file : p.files) {
                fs::rename(where.work() / file, where.root() / "elsewhere" / file);
                fs::create_symlink("../elsewhere/" + file, where.work() / file);
            }
        }
        std::vector<std::string> args = {"-qq"};
        args.insert(args.end(), strace_args.begin(), strace_args.end());
        args.push_back("--");
        args.push_back(program_path(p.name).string());
        args.insert(args.end(), way.args.begin(), way.args.end());
        result = child(tool, strace_path(), where, args, in_child).wait();
    }
};

// strace's words, then "--" and the program as way runs it.
inline std::vector<std::string> with_program(std::vector<std::string> words,
                                             const std::string &program, const writing &way) {
    words.push_back("--");
    words.push_back(program_path(program).string());
    words.insert(words.end(), way.args.begin(), way.args.end());
    return words;
}

// What is wrong with the links that traced() made, or empty: each must still
// be the same link, and the folder it points into must hold just the files.
std::string links_unsound(const program &p, const scratch &where);

// Each call of a run's trace, in order: its name and its line, and the
// thread that made it where the trace follows threads.
struct call {
    std::string name;
    std::string line;
    int thread = 0;
};

std::vector<call> calls_in(const fs::path &file);

// Whether some thread of the trace made the call named name when times,
// as strace's when= counts each thread's calls.
bool made_at(const std::vector<call> &calls, const std::string &name, int when);

// Which occurrence of the call named name, counted from 1 as strace's
// when= counts them, is the first after a call that after() takes; 0
// where none is.
int first_after(const std::vector<call> &calls, const std::string &name,
                const std::function<bool(const call &)> &after);

// The descriptors that a traced run opened and neither closed nor moved
// under standard output before it ended, or empty.
std::string descriptors_left(const std::vector<call> &calls);

// The calls of a sound run of p, which must write every file as way asks.
// follow: the threads of the run too, each call's line behind its thread's
// number.
std::vector<call> trace_of(const program &p, names kind = names::files,
                           const std::function<void()> &in_child = as_a_user,
                           const writing &way = plain, bool follow = false);

// The calls of a trace that own_work() has not been taught, or empty. A
// sweep fails on them: a call whose failure nobody decided to be the
// program's to report or not would be held to soundness alone.
std::string unknown_calls(const std::vector<call> &calls);

// Whether a call does the program's own work on its files, so that its
// failure must be reported as it is.
bool own_work(const call &c);

// A test name opened to write, which must never happen to a regular file.
std::string opened_to_write(const program &p, const fs::path &trace);

// One run with one call of the program changed: failed, or a signal
// delivered on entering it. dying: the signal that must end the run;
// reason: the text that its one line must end with, where the run must
// report the failure; succeeds: the run must write every file.
struct injection {
    std::string call;
    std::string how; // such as "error=EIO:when=3"
    int dying = 0;
    std::string reason;
    bool succeeds = false;
    int error = 0; // the error number injected, if any
};

// What is wrong with a run's outcome beyond soundness, or empty.
std::string unexpected(const program &p, const traced &t, const injection &in);

// Each injection in a run of its own; every run must leave its folder
// sound, open no test name to write and give the outcome it wants.
void expect_all_sound(const program &p, const std::vector<injection> &runs,
                      names kind = names::files, const writing &way = plain);

// Every occurrence of every call in the trace but the start-up's, failed
// with each error. only: the calls to fail, or all; own: whether a call is
// the program's own work, whose failure must be reported as it is.
std::vector<injection> failing_each(const std::vector<call> &calls,
                                    const std::set<std::string> &only = {},
                                    const std::function<bool(const call &)> &own = own_work);

// strace with args, running the program in where; once the trace holds a
// line that begins with entered, the call it names is stopped by its
// delay_enter, and act() changes the folder in that window. Waits 30 s
// at most for the line, so that a run that never makes the call fails.
run_result acting_on(const scratch &where, const std::vector<std::string> &args,
                     const fs::path &trace, const std::string &entered,
                     const std::function<void()> &act, bool &acted);

// The same, once the trace holds a line that entered() takes.
run_result acting_on(const scratch &where, const std::vector<std::string> &args,
                     const fs::path &trace, const std::function<bool(const std::string &)> &entered,
                     const std::function<void()> &act, bool &acted);

// The same in each of the first times windows, one for each line that
// entered() takes, in order; acted: in how many it acted.
run_result acting_on_each(const scratch &where, const std::vector<std::string> &args,
                          const fs::path &trace,
                          const std::function<bool(const std::string &)> &entered,
                          const std::function<void()> &act, int times, int &acted);

// The shell command that plants another run's file at the program's first
// temporary name, under the program's own process number, then becomes
// the program; and where the call that meets that file comes among the
// openat calls of sh and the program, or 0.
std::string planting(const program &p);
int meeting_stale(const program &p);

// Runs run(0) to run(count - 1) on TESTSET_THREADS threads, or as many as
// there are cores, and
// fails the test with the first twenty of what they say is wrong; each
// returns empty where all is right.
void in_parallel(std::size_t count, const std::function<std::string(std::size_t)> &run);
