// The signals that end a run: its temporary file removed first, or said,
// from the program's start, also as the first process of a PID namespace.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// A run ended by a signal removes its temporary file first, and ends by
// that signal. Two real cases: a shell's "ulimit -f 0", where the first
// write raises SIGXFSZ; and a failure reported on a standard error whose
// reader is gone, where the report raises SIGPIPE. Windows has no such
// signals: its console's events are tested in windows_test.cpp.
TEST(Signals, FileSizeLimitOfZeroLeavesNoTemporaryFile) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    const program &p = find(lone_6in());
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    const run_result r = run(p.name, where, {}, [] {
        as_a_user();
        struct rlimit zero = {0, 0};
        setrlimit(RLIMIT_FSIZE, &zero);
    });
    EXPECT_EQ(unsound(p, where, before, r, SIGXFSZ), "");
    EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
}

TEST(Signals, ReportToAClosedPipeLeavesNoTemporaryFile) {
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const rlim_t limit = expected(p.name, p.files.front()).size() / 2;
        const run_result r = run(p.name, where, {}, [limit] {
            as_a_user();
            struct rlimit rl = {limit, limit};
            int gone[2];
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &rl) != 0 ||
                pipe(gone) != 0 || dup2(gone[1], 2) < 0)
                _exit(125);
            close(gone[0]);
            close(gone[1]);
        });
        EXPECT_EQ(unsound(p, where, before, r, SIGPIPE), "");
        for (const auto &[file, text] : before)
            EXPECT_EQ(slurp(where.work() / file), text) << file;
    }
}

class Signals : public testing::TestWithParam<program> {};

TEST_P(Signals, TracedWhileWritingLeaveNoTemporaryFile) {
    NEED_STRACE();
    const program &p = GetParam();
    int writes = 0;
    for (const call &c : trace_of(p))
        writes += c.name == "write";
    ASSERT_GT(writes, 0);
    // The first write, the last write and the first rename.
    const std::pair<std::string, int> moments[] = {
        {"write", 1}, {"write", writes}, {"renameat", 1}};
    std::vector<injection> runs;
    for (const auto &[name, when] : moments)
        for (int sig : ending)
            runs.push_back({name, "signal=" + std::to_string(sig) + ":when=" + std::to_string(when),
                            sig, "", false});
    expect_all_sound(p, runs);
    // Through links into another folder, where the temporary files are, and
    // where the handler must remove them.
    expect_all_sound(p, runs, names::links);
}

// As the first process of a PID namespace, as a container's entrypoint is,
// a program's own raise() of a signal at its default action is dropped: it
// must end all the same, and leave nothing. The signal comes at the first
// write, and at start-up, as the arguments are taken: the handlers are set
// before, ahead of the C++ library's start-up. Each setting looks at each
// ending signal's handler and sets it, two calls for each; the signal
// comes at the first call of the second setting, the arguments' own.
TEST_P(Signals, TracedEndTheFirstProcessOfANamespace) {
    NEED_STRACE();
    NEED_PID_NAMESPACE();
    const program &p = GetParam();
    const std::string at_the_arguments =
        "rt_sigaction:signal=SIGTERM:when=" + std::to_string(2 * std::size(ending) + 1);
    for (const std::string &at : {std::string("write:signal=SIGTERM:when=1"), at_the_arguments}) {
        SCOPED_TRACE(at);
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const std::string call = at.substr(0, at.find(':'));
        // Delivered by strace from outside the namespace, as docker stop is.
        run_result r =
            child(tool, strace_path(), where,
                  {"-qq", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + at,
                   "--", "unshare", "-pf", "--", program_path(p.name).string()},
                  as_a_user)
                .wait();
        // There it may only exit with the status that the signal would give.
        EXPECT_EQ(r.status, 128 + SIGTERM);
        if (r.signal == 0 && r.status == 128 + SIGTERM)
            r.signal = SIGTERM;
        EXPECT_EQ(unsound(p, where, before, r, SIGTERM), "");
        for (const auto &[file, text] : before)
            EXPECT_EQ(slurp(where.work() / file), text) << file;
    }
}

// SIGTERM on entering each call that creates a temporary file: the file,
// if it was made, is removed, and the run ends by the signal.
TEST_P(Signals, TracedOnCreatingTheTemporaryFileLeaveNothing) {
    NEED_STRACE();
    const program &p = GetParam();
    std::vector<injection> runs;
    int opens = 0;
    for (const call &c : trace_of(p)) {
        if (c.name != "openat")
            continue;
        opens++;
        if (c.line.find("O_CREAT|O_EXCL") != std::string::npos)
            runs.push_back(
                {"openat", "signal=SIGTERM:when=" + std::to_string(opens), SIGTERM, "", false});
    }
    ASSERT_EQ(runs.size(), p.files.size());
    expect_all_sound(p, runs);
}

INSTANTIATE_TEST_SUITE_P(All, Signals, testing::ValuesIn(programs), name_of);

class SignalsWriting : public testing::TestWithParam<program_writing> {};

// SIGTERM on entering each call of the run, each occurrence in turn, on
// every thread of it: a way of writing that drains a pipe on a thread of
// its own must leave the ending to the main thread, which removes the file
// of the moment first. A signal that reaches the drainer alone is passed
// on to it, and ends the run all the same; never a line.
TEST_P(SignalsWriting, TracedAtEveryCallOfEveryThreadLeaveNothing) {
    NEED_STRACE();
    const auto &[p, way] = GetParam();
    const std::vector<call> calls = trace_of(p, names::files, as_a_user, way, true);
    ASSERT_FALSE(calls.empty());
    std::map<std::pair<int, std::string>, int> seen; // of each thread's calls
    std::set<std::pair<std::string, int>> moments;
    for (const call &c : calls) {
        if (c.name == "execve" || c.name == "exit_group" || c.name == "exit")
            continue;
        moments.insert({c.name, ++seen[{c.thread, c.name}]});
    }
    const std::vector<std::pair<std::string, int>> at(moments.begin(), moments.end());
    in_parallel(at.size(), [&, &p = p, &way = way](std::size_t i) {
        const auto &[name, when] = at[i];
        const std::string inject = name + ":signal=SIGTERM:when=" + std::to_string(when);
        scratch log;
        const fs::path trace = log.root() / "trace";
        traced t(p, {"-f", "-o", trace.string(), "-e", "trace=" + name, "-e", "inject=" + inject},
                 names::files, as_a_user, way);
        // How often a thread reads its pipe, or waits on the other's lock,
        // varies from run to run: the signal came where some thread of
        // this run made the call that often. Whichever thread it reached,
        // it ends the run.
        const bool came = made_at(calls_in(trace), name, when);
        std::string why = unsound(p, t.where, t.before, t.result,
                                  came || t.result.signal != 0 ? SIGTERM : 0, way);
        if (!t.result.err.empty())
            why += "said \"" + t.result.err + "\"; ";
        return why.empty() ? why : inject + ": " + why;
    });
}

// SIGTERM from outside at a moment of the run's, as kill sends it: the
// run ends by it with nothing left and no line, or has ended whole. A
// bounded number of runs for each program and way, the moment spread over
// the first milliseconds, where the files are made.
TEST_P(SignalsWriting, KilledAtAnyMomentLeaveNothing) {
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    const auto &[p, way] = GetParam();
    const int runs = 100;
    in_parallel(runs, [&, &p = p, &way = way](std::size_t i) {
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        child c(program_path(p.name), where, way.args, as_a_user);
        // Spread evenly over 0 to 3 ms, so that no run's moment is luck.
        std::this_thread::sleep_for(std::chrono::microseconds(30 * i));
        kill(c.pid(), SIGTERM);
        const run_result r = c.wait();
        std::string why = unsound(p, where, before, r, r.signal != 0 ? SIGTERM : 0, way);
        if (!r.err.empty())
            why += "said \"" + r.err + "\"; ";
        return why.empty() ? why : "killed after " + std::to_string(30 * i) + " us: " + why;
    });
}

// The same signal twice at once, as Ctrl-C sends it to a group and its
// parent sends it again: the second may come while the first is being
// delivered, and must not end the run before the file of the moment is
// removed. A bounded number of runs, one at a time, the moment spread over
// the first two milliseconds.
TEST_P(SignalsWriting, TwiceAtOnceLeaveNothing) {
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    const auto &[p, way] = GetParam();
    std::string wrong;
    for (int i = 0; i < 100; i++) {
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        child c(program_path(p.name), where, way.args, as_a_user);
        std::this_thread::sleep_for(std::chrono::microseconds(20 * i));
        kill(-c.pid(), SIGINT);
        kill(c.pid(), SIGINT);
        const run_result r = c.wait();
        std::string why = unsound(p, where, before, r, r.signal != 0 ? SIGINT : 0, way);
        if (!r.err.empty())
            why += "said \"" + r.err + "\"; ";
        if (!why.empty())
            wrong += "after " + std::to_string(20 * i) + " us: " + why + "\n";
    }
    EXPECT_EQ(wrong, "");
}

INSTANTIATE_TEST_SUITE_P(All, SignalsWriting, EVERY_WAY_OF_WRITING, (pair_name<program, writing>));

// The ending signals are caught from the start: as the first process of a
// PID namespace a signal that nothing catches is dropped, so a signal before
// the first temporary file must still end the run, with nothing written.
// Here it comes as the folder is entered, and while a named pipe at the
// test name waits for a reader.
TEST(Signals, TracedBeforeTheFirstTemporaryFileEndTheRun) {
    NEED_LONE_6IN();
    NEED_STRACE();
    NEED_PID_NAMESPACE();
    const program &p = find(lone_6in());
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a named pipe at 6.in" : "entering the folder");
        scratch where;
        // The pipe in the current folder, where strace's -P finds the name
        // that the program opens.
        const fs::path folder = fifo ? where.work() : where.work() / "board";
        fs::create_directories(folder);
        const fs::path name = folder / "6.in";
        if (fifo)
            ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        else
            std::ofstream(name) << "other content\n";
        const std::vector<std::string> inject =
            fifo ? std::vector<std::string>{"-e", "trace=openat",
                                            "-P", "6.in",
                                            "-e", "inject=openat:signal=SIGTERM:when=1"}
                 : std::vector<std::string>{"-e", "trace=chdir", "-e",
                                            "inject=chdir:signal=SIGTERM:when=1"};
        std::vector<std::string> args = {"-qq", "-f", "-o", "/dev/null"};
        args.insert(args.end(), inject.begin(), inject.end());
        args.insert(args.end(), {"--", "unshare", "-pf", "--", program_path(p.name).string()});
        if (!fifo)
            args.push_back("board");
        child c(tool, strace_path(), where, args, as_a_user);
        // A run that lost the signal waits for a reader for ever: one comes
        // after a while, or at once when the run has ended.
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        std::thread reader([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended; }) && fifo) {
                const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
                char buf[4096];
                for (int i = 0; fd >= 0 && i < 1000 && read(fd, buf, sizeof buf) != 0; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (fd >= 0)
                    close(fd);
            }
        });
        const run_result r = c.wait();
        {
            std::lock_guard<std::mutex> lock(m);
            ended = true;
        }
        cv.notify_one();
        reader.join();

        EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
        EXPECT_EQ(r.err.find(lone_6in()), std::string::npos) << r.err; // strace may say more
        EXPECT_EQ(names_in(folder), std::set<std::string>{"6.in"});
        if (!fifo) {
            EXPECT_EQ(slurp(name), "other content\n");
        }
    }
}

// SIGTERM on the call that meets another run's file at the first temporary
// name, and on the next one, which makes this run's own: the other run's
// file is never removed.
TEST(Signals, TracedKeepAnotherRunsTemporaryFile) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const program &p = find(lone_6in());
    const std::string command = planting(p);
    const int meets = meeting_stale(p);
    ASSERT_GT(meets, 0) << "no call met the other run's file";
    for (const int when : {meets, meets + 1}) {
        SCOPED_TRACE("signal on openat " + std::to_string(when));
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const run_result r = child(tool, strace_path(), where,
                                   {"-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                    "inject=openat:signal=SIGTERM:when=" + std::to_string(when),
                                    "--", "sh", "-c", command},
                                   as_a_user)
                                 .wait();
        EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
        std::set<std::string> names = names_in(where.work());
        ASSERT_EQ(names.size(), 2u);
        const std::string stale = *names.begin(); // the dot sorts first
        EXPECT_EQ(stale.rfind(".6.in.", 0), 0u) << stale;
        EXPECT_EQ(slurp(where.work() / stale), "stale\n");
        EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
    }
}

// A signal in a folder where the temporary file can be neither renamed nor
// removed (append-only): the run says which file it leaves, in one line,
// and ends by the signal.
TEST(Signals, TracedSayTheFileLeftInAnAppendOnlyFolder) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const program &p = find(lone_6in());
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    fs::create_directory(where.work() / "board");
    std::ofstream(where.work() / "board" / "6.in") << before.at("6.in");
    const std::string folder = (where.work() / "board").string();
    if (std::system(("chattr +a '" + folder + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is refused here: the append-only folder test is skipped";
    const run_result r =
        child(tool, strace_path(), where,
              {"-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
               "inject=write:signal=SIGTERM:when=1", "--", program_path(p.name).string(), "board"},
              as_a_user)
            .wait();
    const std::set<std::string> names = names_in(where.work() / "board");
    std::system(("chattr -a '" + folder + "'").c_str());

    EXPECT_EQ(r.signal, SIGTERM) << r.status;
    ASSERT_EQ(names.size(), 2u);
    const std::string left = *names.begin();
    EXPECT_EQ(r.err, lone_6in() + ": cannot write board/6.in: ended by a signal (board/" + left +
                         " is left)\n");
    EXPECT_EQ(slurp(where.work() / "board" / "6.in"), before.at("6.in"));
}

// A signal after someone else removed the temporary file: the handler
// finds it gone, which is no failure, and says nothing of a file left.
TEST(Signals, TracedSayNothingOfAFileAlreadyGone) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const program &p = find(lone_6in());
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    const fs::path trace = where.root() / "trace";
    bool acted;
    const run_result r = acting_on(
        where,
        {"-qq", "-o", trace.string(), "-e", "trace=write", "-e",
         "inject=write:delay_enter=2000000:when=1", "--", program_path(p.name).string()},
        trace, "write(1,",
        [&] {
            // Its name ends in the run's process number.
            for (const std::string &name : names_in(where.work()))
                if (name.rfind(".6.in.", 0) == 0) {
                    fs::remove(where.work() / name);
                    kill(std::stoi(name.substr(6)), SIGTERM);
                }
        },
        acted);
    ASSERT_TRUE(acted) << "nothing was written: " << slurp(trace);
    EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
}

// The signal record is cleared with the rename, signals blocked around
// both: a signal that arrives at the rename removes nothing after it.
TEST(Signals, TracedRecordIsClearedWithTheRename) {
    NEED_LONE_6IN();
    NEED_STRACE();
    scratch where;
    const fs::path trace = where.root() / "trace";
    const run_result r =
        child(tool, strace_path(), where,
              {"-qq", "-o", trace.string(), "-e", "trace=renameat,unlinkat", "-e",
               "inject=renameat:signal=SIGTERM:when=1", "--", program_path(lone_6in()).string()},
              as_a_user)
            .wait();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    const std::vector<call> calls = calls_in(trace);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().name, "renameat");
    EXPECT_NE(calls.front().line.find("= 0"), std::string::npos) << calls.front().line;
    for (const call &c : calls)
        EXPECT_NE(c.name, "unlinkat") << c.line;
    EXPECT_EQ(slurp(where.work() / "6.in"), expected(lone_6in(), "6.in"));
}

} // namespace
