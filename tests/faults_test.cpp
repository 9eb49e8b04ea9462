// Every system call of every program failed in turn, at each of its
// occurrences, with each of ten error numbers; and the signals that end a
// run, delivered while it writes. strace does the failing. Each run is in a
// fresh folder whose test names hold other content, and must leave it
// sound: every test name with its new file or its old content, and nothing
// else there.
//
// The runs are many and short, so they go in parallel.
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

namespace {

// The C library's start-up, before main: a failure there is not the
// program's to handle (it may not even reach main), and no run of it
// writes a file. brk and mmap also serve allocations later, which fall back
// from one to the other.
const std::set<std::string> start_up = {
    "execve",
    "brk",
    "mmap",
    "munmap",
    "mprotect",
    "arch_prctl",
    "set_tid_address",
    "set_robust_list",
    "rseq",
    "prlimit64",
    "readlink",
    "getrandom",
    "futex",
};

const char *const errors[] = {"EIO",    "ENOSPC", "EDQUOT", "EFBIG",  "EINTR",
                              "EACCES", "EROFS",  "EAGAIN", "ENOMEM", "EPERM"};

// strace on the PATH, or empty. Where CI runs the tests it must be there.
std::string strace_path() {
    std::istringstream dirs(setting("PATH", ""));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path path = fs::path(dir) / "strace";
        if (access(path.c_str(), X_OK) == 0)
            return path.string();
    }
    return "";
}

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

// The program under strace with args, in a fresh folder of other content.
struct traced {
    scratch where;
    std::map<std::string, std::string> before;
    run_result result;

    traced(const program &p, const std::vector<std::string> &strace_args,
           const std::function<void()> &in_child = as_a_user) {
        before = fill_other(p, where);
        std::vector<std::string> args = {"-qq"};
        args.insert(args.end(), strace_args.begin(), strace_args.end());
        args.push_back("--");
        args.push_back(program_path(p.name).string());
        result = child(strace_path(), where, args, in_child).wait();
    }
};

// Each call of a run's trace, in order: its name and what it named.
struct call {
    std::string name;
    std::string line;
};

std::vector<call> trace_of(const program &p) {
    scratch trace_dir;
    const fs::path file = trace_dir.root() / "trace";
    traced t(p, {"-s", "4096", "-o", file.string()});
    EXPECT_EQ(unsound(p, t.where, t.before, t.result), "");
    EXPECT_EQ(t.result.status, 0);
    std::vector<call> calls;
    std::ifstream in(file);
    const std::regex line_re(R"(^([a-z0-9_]+)\(.*)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, line_re))
            calls.push_back({m[1], line});
    }
    return calls;
}

// One run with one call of the program changed: failed, or a signal
// delivered on entering it. dying: the signal that must end the run.
struct injection {
    std::string call;
    std::string how; // such as "error=EIO:when=3"
    int dying = 0;
};

// Each injection in a run of its own, on as many threads as there are
// cores; every run must leave its folder sound.
void expect_all_sound(const program &p, const std::vector<injection> &runs) {
    std::vector<std::string> wrong(runs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < runs.size();) {
            const std::string inject = "inject=" + runs[i].call + ":" + runs[i].how;
            traced t(p, {"-o", "/dev/null", "-e", "trace=" + runs[i].call, "-e", inject});
            const std::string why = unsound(p, t.where, t.before, t.result, runs[i].dying);
            if (!why.empty())
                wrong[i] = inject + ": " + why;
        }
    };
    std::vector<std::thread> threads(std::max(2u, std::thread::hardware_concurrency()));
    for (std::thread &t : threads)
        t = std::thread(work);
    for (std::thread &t : threads)
        t.join();
    wrong.erase(std::remove(wrong.begin(), wrong.end(), std::string()), wrong.end());
    std::string some;
    for (std::size_t i = 0; i < wrong.size() && i < 20; i++)
        some += wrong[i] + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << runs.size() << " runs:\n" << some;
}

class Faults : public testing::TestWithParam<program> {};

TEST_P(Faults, EverySystemCallFailedLeavesTheFolderSound) {
    NEED_STRACE();
    const program &p = GetParam();
    std::map<std::string, int> occurrences;
    for (const call &c : trace_of(p))
        occurrences[c.name]++;
    ASSERT_GT(occurrences["rename"], 0) << "no file was renamed into place";

    std::vector<injection> runs;
    for (const auto &[name, count] : occurrences) {
        if (start_up.count(name) != 0)
            continue;
        for (int when = 1; when <= count; when++)
            for (const char *err : errors)
                runs.push_back(
                    {name, std::string("error=") + err + ":when=" + std::to_string(when)});
    }
    expect_all_sound(p, runs);
}

TEST_P(Faults, SignalsWhileWritingLeaveNoTemporaryFile) {
    NEED_STRACE();
    const program &p = GetParam();
    int writes = 0;
    for (const call &c : trace_of(p))
        writes += c.name == "write";
    ASSERT_GT(writes, 0);
    // The first write, the last write and the first rename.
    const std::pair<std::string, int> moments[] = {{"write", 1}, {"write", writes}, {"rename", 1}};
    std::vector<injection> runs;
    for (const auto &[name, when] : moments)
        for (int sig : ending)
            runs.push_back(
                {name, "signal=" + std::to_string(sig) + ":when=" + std::to_string(when), sig});
    expect_all_sound(p, runs);
}

// The temporary file is opened once, by the call that makes it, and from
// then on reached only through that descriptor: a name can be swapped for
// a link by someone who may write the folder.
TEST_P(Faults, TemporaryFileIsNamedOnlyToMakeAndRenameIt) {
    NEED_STRACE();
    const program &p = GetParam();
    std::map<std::string, int> made;
    const std::regex temp_re(R"re("(\.[0-9]+\.in\.[0-9]+)")re");
    for (const call &c : trace_of(p)) {
        for (std::sregex_iterator it(c.line.begin(), c.line.end(), temp_re), end; it != end; ++it) {
            const std::string temp = (*it)[1];
            if (c.name == "openat" && c.line.find("O_CREAT|O_EXCL") != std::string::npos)
                made[temp]++;
            else
                EXPECT_EQ(c.name, "rename") << c.line;
        }
    }
    EXPECT_EQ(made.size(), p.files.size());
    for (const auto &[temp, times] : made)
        EXPECT_EQ(times, 1) << temp;
}

INSTANTIATE_TEST_SUITE_P(All, Faults, testing::ValuesIn(programs), name_of);

} // namespace
