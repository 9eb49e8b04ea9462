// The fault sweep: every system call of every program, writing and
// checking, failed in turn at each of its occurrences with each of ten
// error numbers (trace.h). Each run must leave its folder sound, and a call
// of the program's own work must report the very error.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Read back as strace -f prints two threads at once: a call that the
// other thread's cut in two is one call, begun where its first half is.
TEST(TraceReading, JoinsACallThatAnotherThreadCut) {
    scratch where;
    const fs::path file = where.root() / "trace";
    std::ofstream(file) << "10 openat(AT_FDCWD, \"x\", O_RDONLY) = 5\n"
                           "10 close(5 <unfinished ...>\n"
                           "11 read(4,  <unfinished ...>\n"
                           "10 <... close resumed>) = 0\n"
                           "10 dup2(6, 1 <unfinished ...>\n"
                           "11 <... read resumed>\"ab\", 4096) = 2\n"
                           "10 <... dup2 resumed>) = 1\n"
                           "10 +++ exited with 0 +++\n";
    const std::vector<call> calls = calls_in(file);
    std::vector<std::string> lines;
    for (const call &c : calls)
        lines.push_back(std::to_string(c.thread) + " " + c.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"10 openat(AT_FDCWD, \"x\", O_RDONLY) = 5",
                                               "10 close(5) = 0", "11 read(4, \"ab\", 4096) = 2",
                                               "10 dup2(6, 1) = 1"}));
    EXPECT_EQ(descriptors_left(calls), "");
    EXPECT_TRUE(own_work(calls.back()));
}

class Sweep : public testing::TestWithParam<program> {};

// The same for each way of writing: plain, --eol=lf and --eol=crlf, whose
// file may be made through a pipe and a thread of the run's own.
class SweepWriting : public testing::TestWithParam<program_writing> {};

TEST_P(SweepWriting, TracedEverySystemCallFailedLeavesTheFolderSound) {
    NEED_STRACE();
    const auto &[p, way] = GetParam();
    const std::vector<call> calls = trace_of(p, names::files, as_a_user, way);
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "renameat";
    })) << "no file was renamed into place";
    EXPECT_EQ(unknown_calls(calls), "") << "say which of them are the program's own work";
    expect_all_sound(p, failing_each(calls), names::files, way);
}

// A lookup through a link that fails is reported; it never makes the
// program replace the link itself.
TEST_P(SweepWriting, TracedFailedLookupThroughALinkKeepsTheLink) {
    NEED_STRACE();
    const auto &[p, way] = GetParam();
    const std::vector<call> calls = trace_of(p, names::links, as_a_user, way);
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "readlinkat";
    })) << "no link was followed";
    expect_all_sound(p, failing_each(calls, {"newfstatat", "readlinkat", "faccessat2", "openat"}),
                     names::links, way);
}

// Where a thread of the run's own drains standard output's pipe (a line
// end made of another), each of its reads failed with each error is
// reported, an interrupted one made again, and reads that all fail end
// the run too, by a write that finds the pipe closed if not by the report.
// strace counts calls for each thread, and the main thread reads nothing.
TEST_P(SweepWriting, TracedEveryDrainingReadFailedIsReported) {
    NEED_STRACE();
    const auto &[p, way] = GetParam();
    const std::vector<call> calls = trace_of(p, names::files, as_a_user, way, true);
    if (std::none_of(calls.begin(), calls.end(), [](const call &c) { return c.name == "read"; }))
        GTEST_SKIP() << "this way of writing reads nothing back here";
    std::vector<std::pair<std::string, int>> runs;
    // A read interrupted for ever is made again for ever: no row.
    for (const std::string when : {"1", "2", "1+"})
        for (const auto &[err, number] : errors)
            if (when != "1+" || number != EINTR)
                runs.push_back({std::string("read:error=") + err + ":when=" + when, number});
    in_parallel(runs.size(), [&, &p = p, &way = way](std::size_t i) {
        const auto &[inject, number] = runs[i];
        traced t(p, {"-f", "-o", "/dev/null", "-e", "trace=read", "-e", "inject=" + inject},
                 names::files, as_a_user, way);
        const run_result &r = t.result;
        const bool always = ends_with(inject, "+");
        std::string why;
        if (number == EINTR) {
            why = unsound(p, t.where, t.before, r, 0, way);
            if (r.status != 0)
                why += "not made again; ";
        } else if (always && r.signal == SIGPIPE) {
            why = unsound(p, t.where, t.before, r, SIGPIPE, way);
        } else {
            why = unsound(p, t.where, t.before, r, 0, way);
            if (r.status != 1 || !ends_with(r.err, std::string(std::strerror(number)) + "\n"))
                why += "not reported with its reason; ";
        }
        return why.empty() ? why
                           : inject + ": status " + std::to_string(r.status) + " with \"" + r.err +
                                 "\": " + why;
    });
}

INSTANTIATE_TEST_SUITE_P(All, SweepWriting, EVERY_WAY_OF_WRITING, (pair_name<program, writing>));

// A user over the system's quota of pipe pages, as on a judge's machine
// that runs many users, gets pipes of a page or two: a drain that stopped
// at a failed read would leave the run's next write waiting for ever.
// The check and the writing with a line end made of another each end,
// with one line that says why, the stored files kept and nothing left.
TEST(SmallPipes, TracedFailedDrainingReadEndsTheRun) {
    NEED_STRACE();
    if (geteuid() != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "a user of the test's own needs root, and CI must run this test";
        GTEST_SKIP() << "a user of the test's own needs root: small pipes are not tested";
    }
    // The program with the largest file, which must fill a small pipe.
    const program *largest = &programs[0];
    std::size_t size = 0;
    for (const program &p : programs)
        for (const std::string &file : p.files)
            if (expected(p.name, file).size() > size) {
                size = expected(p.name, file).size();
                largest = &p;
            }
    const program &p = *largest;
    if (size <= 2 * 4096)
        GTEST_SKIP() << "no program writes a file larger than a small pipe";
    const uid_t user = 100000 + static_cast<uid_t>(getpid());
    // A process of the user's that holds pipes until new ones are small.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct rlimit many;
        getrlimit(RLIMIT_NOFILE, &many);
        many.rlim_cur = many.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &many) != 0)
            _exit(125);
        drop_to(user);
        for (int fds[2]; pipe(fds) == 0;)
            if (fcntl(fds[1], F_GETPIPE_SZ) <= 2 * 4096) {
                if (write(ready[1], "y", 1) != 1)
                    _exit(125);
                pause();
            }
        _exit(125);
    }
    close(ready[1]);
    char said = 0;
    const bool small = read(ready[0], &said, 1) == 1;
    close(ready[0]);
    for (const bool check : {true, false}) {
        if (!small)
            break;
        SCOPED_TRACE(check ? "--check" : "--eol=crlf");
        scratch where;
        const fs::path program = runnable_by_anyone(program_path(p.name), where);
        fs::permissions(where.work(), static_cast<fs::perms>(0777));
        const fs::path board = where.work() / "board";
        fs::create_directory(board);
        fs::permissions(board, static_cast<fs::perms>(0777));
        for (const std::string &name : p.files) {
            std::ofstream(board / name, std::ios::binary) << "stored\n";
            fs::permissions(board / name, static_cast<fs::perms>(0666));
        }
        const run_result r = child(tool, strace_path(), where,
                                   {"-qq", "-f", "-o", "/dev/null", "-e", "trace=read", "-e",
                                    "inject=read:error=EIO:when=1", "--", program.string(),
                                    check ? "--check" : "--eol=crlf", "board"},
                                   [user] {
                                       as_a_user();
                                       drop_to(user);
                                   })
                                 .wait();
        EXPECT_EQ(r.status, check ? 2 : 1);
        EXPECT_EQ(r.err, std::string(p.name) + ": cannot " + (check ? "check" : "write") +
                             " board/" + p.files.front() + ": " + std::strerror(EIO) + "\n");
        EXPECT_EQ(names_in(board), std::set<std::string>(p.files.begin(), p.files.end()));
        for (const std::string &name : p.files)
            EXPECT_EQ(slurp(board / name), "stored\n") << name;
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    if (!small)
        GTEST_SKIP() << "this machine's limits (open files, the pipe quota) keep a user's pipes "
                        "large";
}

// Every call of a check of a right set failed in turn, with each error: a
// check that could not be made is never taken for a difference. A call
// of the check's own work (entering the folder, the pipe and the thread
// that drains it, writing standard output, reading the stored file) must
// end it with status 2 and one line that gives the reason; any other may
// go unnoticed, or do the same. Nothing is written anywhere.
TEST_P(Sweep, TracedEveryCheckCallFailedIsTroubleNotADifference) {
    NEED_STRACE();
    const program &p = GetParam();
    std::vector<call> calls;
    {
        scratch trace_dir;
        const fs::path file = trace_dir.root() / "trace";
        scratch where;
        fs::create_directory(where.work() / "board");
        for (const std::string &name : p.files)
            std::ofstream(where.work() / "board" / name, std::ios::binary)
                << expected(p.name, name);
        const run_result r = child(tool, strace_path(), where,
                                   {"-qq", "-o", file.string(), "--", program_path(p.name).string(),
                                    "--check", "board"},
                                   as_a_user)
                                 .wait();
        ASSERT_EQ(r.status, 0) << r.err;
        calls = calls_in(file);
    }
    EXPECT_EQ(unknown_calls(calls), "") << "say which of them are the check's own work";
    static const std::regex own(
        R"re(^(chdir\(|pipe2?\(|dup2\(\d+, 1\)|write\(1,|read\(|getdents64\(|newfstatat\(AT_FDCWD, "|openat\(AT_FDCWD, "[^"]*", O_RDONLY))re");
    const std::vector<injection> runs =
        failing_each(calls, {}, [](const call &c) { return std::regex_search(c.line, own); });
    ASSERT_GT(runs.size(), 0u);
    in_parallel(runs.size(), [&](std::size_t i) {
        const injection &in = runs[i];
        scratch where;
        const fs::path board = where.work() / "board";
        fs::create_directory(board);
        for (const std::string &name : p.files)
            std::ofstream(board / name, std::ios::binary) << expected(p.name, name);
        const std::string &call = in.call;
        const std::string inject = call + ":" + in.how;
        const fs::path trace = where.root() / "trace";
        const run_result r =
            child(tool, strace_path(), where,
                  {"-qq", "-o", trace.string(), "-e", "trace=openat," + call, "-e",
                   "inject=" + inject, "--", program_path(p.name).string(), "--check", "board"},
                  as_a_user)
                .wait();
        std::string why;
        const std::string reason = std::string(std::strerror(in.error)) + "\n";
        const bool reported = r.status == 2 && std::count(r.err.begin(), r.err.end(), '\n') == 1 &&
                              r.err.rfind(std::string(p.name) + ": cannot ", 0) == 0 &&
                              ends_with(r.err, reason);
        // A read that is interrupted is made again. A thread that cannot
        // be started is no trouble: the main thread drains in its place.
        const bool retried = call == "read" && in.error == EINTR;
        const bool unnoticed = r.status == 0 && r.err.empty();
        if (!in.reason.empty() && !retried && !reported)
            why += "not reported as trouble; ";
        if (!reported && !unnoticed)
            why += "neither reported as trouble nor unnoticed; ";
        if (!r.out.empty())
            why += "printed \"" + r.out + "\"; ";
        if (names_in(where.root()) != std::set<std::string>{"trace", "work"} ||
            names_in(where.work()) != std::set<std::string>{"board"} ||
            names_in(board) != std::set<std::string>(p.files.begin(), p.files.end()))
            why += "the folders changed; ";
        for (const std::string &name : p.files)
            if (slurp(board / name) != expected(p.name, name))
                why += name + " changed; ";
        for (const auto &c : calls_in(trace))
            if (c.name == "openat" && (c.line.find("O_WRONLY") != std::string::npos ||
                                       c.line.find("O_CREAT") != std::string::npos))
                why += "opened to write: " + c.line + "; ";
        if (why.empty())
            return why;
        return inject + ": status " + std::to_string(r.status) + " with \"" + r.err + "\": " + why;
    });
}

// The thread that drains a check's pipe, which the sweep above does not
// follow: each of its reads (strace counts them for each thread, and one
// thread drains every file of the run) failed with each error is trouble
// too, and an interrupted one is made again.
TEST_P(Sweep, TracedEveryDrainingReadFailedIsTrouble) {
    NEED_STRACE();
    const program &p = GetParam();
    std::vector<std::pair<std::string, int>> runs;
    for (const char *when : {"1", "2"})
        for (const auto &[err, number] : errors)
            runs.push_back({std::string("read:error=") + err + ":when=" + when, number});
    in_parallel(runs.size(), [&](std::size_t i) {
        const auto &[inject, number] = runs[i];
        scratch where;
        const fs::path board = where.work() / "board";
        fs::create_directory(board);
        for (const std::string &name : p.files)
            std::ofstream(board / name, std::ios::binary) << expected(p.name, name);
        const fs::path trace = where.root() / "trace";
        const run_result r =
            child(tool, strace_path(), where,
                  {"-f", "-qq", "-o", trace.string(), "-e", "trace=read", "-e", "inject=" + inject,
                   "--", program_path(p.name).string(), "--check", "board"},
                  as_a_user)
                .wait();
        const std::string reason = std::string(std::strerror(number)) + "\n";
        const bool reported = r.status == 2 && std::count(r.err.begin(), r.err.end(), '\n') == 1 &&
                              r.err.rfind(std::string(p.name) + ": cannot check board/", 0) == 0 &&
                              ends_with(r.err, reason);
        const bool right = number == EINTR ? r.status == 0 && r.err.empty() : reported;
        std::string why =
            right ? "" : "status " + std::to_string(r.status) + " with \"" + r.err + "\"; ";
        for (const std::string &name : p.files)
            if (slurp(board / name) != expected(p.name, name))
                why += name + " changed; ";
        return why.empty() ? why : inject + ": " + why;
    });
}

INSTANTIATE_TEST_SUITE_P(All, Sweep, testing::ValuesIn(programs), name_of);

} // namespace
