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
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sys/stat.h>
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

const std::pair<const char *, int> errors[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
    {"EINTR", EINTR},   {"EACCES", EACCES}, {"EROFS", EROFS},   {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM}, {"EPERM", EPERM},
};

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

// The test names of a folder, as fill_other() leaves them, or as links
// into a folder beside it that holds the files.
enum class names { files, links };

// The program under strace with args, in a fresh folder of other content.
struct traced {
    scratch where;
    std::map<std::string, std::string> before;
    run_result result;

    traced(const program &p, const std::vector<std::string> &strace_args, names kind = names::files,
           const std::function<void()> &in_child = as_a_user,
           const std::vector<std::string> &program_args = {}) {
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
        args.insert(args.end(), program_args.begin(), program_args.end());
        result = child(strace_path(), where, args, in_child).wait();
    }
};

// What is wrong with the links that traced() made, or empty: each must still
// be the same link, and the folder it points into must hold just the files.
std::string links_unsound(const program &p, const scratch &where) {
    std::ostringstream why;
    for (const std::string &file : p.files) {
        const fs::path name = where.work() / file;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(name, ec)) ||
            fs::read_symlink(name, ec) != "../elsewhere/" + file)
            why << file << " is no longer its link; ";
    }
    const std::set<std::string> there = names_in(where.root() / "elsewhere");
    if (there != std::set<std::string>(p.files.begin(), p.files.end())) {
        why << "the other folder holds";
        for (const std::string &name : there)
            why << ' ' << name;
        why << "; ";
    }
    return why.str();
}

// Each call of a run's trace, in order: its name and its line.
struct call {
    std::string name;
    std::string line;
};

std::vector<call> calls_in(const fs::path &file) {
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

// The descriptors that a traced run opened and neither closed nor moved
// under standard output before it ended, or empty.
std::string descriptors_left(const std::vector<call> &calls) {
    static const std::regex opens(
        R"re(^(openat|open|dup|dup2|dup3|fcntl|memfd_create)\(.*\)\s+= (\d+)$)re");
    static const std::regex closes(R"re(^close\((\d+)\)\s+= 0$)re");
    std::set<int> open;
    for (const call &c : calls) {
        std::smatch m;
        if (std::regex_match(c.line, m, opens) &&
            (c.name != "fcntl" || c.line.find("F_DUPFD") != std::string::npos))
            open.insert(std::stoi(m[2]));
        else if (std::regex_match(c.line, m, closes))
            open.erase(std::stoi(m[1]));
    }
    std::string left;
    for (int fd : open)
        if (fd > 2)
            left += std::to_string(fd) + " ";
    return left;
}

std::vector<call> trace_of(const program &p, names kind = names::files,
                           const std::function<void()> &in_child = as_a_user) {
    scratch trace_dir;
    const fs::path file = trace_dir.root() / "trace";
    traced t(p, {"-s", "4096", "-o", file.string()}, kind, in_child);
    EXPECT_EQ(unsound(p, t.where, t.before, t.result), "");
    EXPECT_EQ(descriptors_left(calls_in(file)), "");
    EXPECT_EQ(t.result.status, 0);
    if (kind == names::links) {
        EXPECT_EQ(links_unsound(p, t.where), "");
    }
    return calls_in(file);
}

// Whether a call does the program's own work on its files: looks up a test
// name or what its links name, makes, moders, renames a temporary file or
// puts it under standard output, or writes and closes standard output. A
// failure of any of them must be reported as it is; the rest (the start-up,
// the signal mask, the stream's look at its descriptor) must only leave
// the folder sound.
bool own_work(const call &c) {
    static const std::regex own(
        R"re(^(write\(1,|close\(1\)|fchmod\(1,|dup[23]\(\d+, 1[,)]|renameat2?\(|faccessat2?\(\d+, "|newfstatat\(AT_FDCWD, "|newfstatat\(\d+, "[^"]|readlinkat\(|openat\(.*O_CREAT\|O_EXCL|openat\(.*O_DIRECTORY|fcntl\(\d+, F_DUPFD_CLOEXEC))re");
    return std::regex_search(c.line, own);
}

// A test name opened to write, which must never happen to a regular file:
// it is only ever replaced by a rename.
std::string opened_to_write(const program &p, const fs::path &trace) {
    static const std::regex open_re(R"re(^openat\((?:AT_FDCWD|\d+), "([^"]*)", ([A-Z_|]+))re");
    std::string why;
    for (const call &c : calls_in(trace)) {
        std::smatch m;
        if (!std::regex_search(c.line, m, open_re))
            continue;
        const std::string name = fs::path(m[1].str()).filename().string();
        const std::string flags = m[2];
        if (std::find(p.files.begin(), p.files.end(), name) != p.files.end() &&
            (flags.find("O_WRONLY") != std::string::npos ||
             flags.find("O_RDWR") != std::string::npos))
            why += "opened " + m[1].str() + " to write; ";
    }
    return why;
}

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
};

// What is wrong with a run's outcome beyond soundness, or empty.
std::string unexpected(const program &p, const traced &t, const injection &in) {
    const run_result &r = t.result;
    if (in.succeeds && r.status != 0)
        return "status " + std::to_string(r.status) + " with \"" + r.err + "\", not success; ";
    if (in.succeeds) {
        for (const std::string &file : p.files)
            if (slurp(t.where.work() / file) != expected(p.name, file))
                return file + " is not new; ";
    }
    const std::string end = in.reason + "\n";
    if (!in.reason.empty() && (r.status != 1 || r.err.size() < end.size() ||
                               r.err.compare(r.err.size() - end.size(), end.size(), end) != 0))
        return "status " + std::to_string(r.status) + " with \"" + r.err + "\", not the reason \"" +
               in.reason + "\"; ";
    return "";
}

// Each injection in a run of its own, on as many threads as there are
// cores; every run must leave its folder sound, open no test name to write
// and give the outcome the injection wants.
void expect_all_sound(const program &p, const std::vector<injection> &runs,
                      names kind = names::files) {
    std::vector<std::string> wrong(runs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < runs.size();) {
            const injection &in = runs[i];
            const std::string inject = "inject=" + in.call + ":" + in.how;
            scratch trace_dir;
            const fs::path trace = trace_dir.root() / "trace";
            traced t(p, {"-o", trace.string(), "-e", "trace=openat," + in.call, "-e", inject},
                     kind);
            std::string why = unsound(p, t.where, t.before, t.result, in.dying) +
                              opened_to_write(p, trace) + unexpected(p, t, in);
            if (kind == names::links)
                why += links_unsound(p, t.where);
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

// Every occurrence of every call in the trace but the start-up's, failed
// with each error: own work must report the error (a file system that
// keeps no modes refuses fchmod with EPERM, which is no failure), the rest
// leave the folder sound. only: the calls to fail, or all.
std::vector<injection> failing_each(const std::vector<call> &calls,
                                    const std::set<std::string> &only = {}) {
    std::map<std::string, int> seen;
    std::vector<injection> runs;
    const call *before = nullptr;
    for (const call &c : calls) {
        const int when = ++seen[c.name];
        // A folder's descriptor moved off standard output's number, which
        // was free between two files: its close only lets the old number go.
        const bool moved = before != nullptr && c.line.rfind("close(1)", 0) == 0 &&
                           before->line.rfind("fcntl(1, F_DUPFD_CLOEXEC", 0) == 0;
        before = &c;
        if (start_up.count(c.name) != 0)
            continue;
        if (!only.empty() && only.count(c.name) == 0)
            continue;
        for (const auto &[err, number] : errors) {
            injection in{c.name, std::string("error=") + err + ":when=" + std::to_string(when), 0,
                         "", false};
            if (own_work(c) && !moved) {
                if (c.name == "fchmod" && number == EPERM)
                    in.succeeds = true;
                else
                    in.reason = std::strerror(number);
            }
            runs.push_back(in);
        }
    }
    return runs;
}

class Faults : public testing::TestWithParam<program> {};

TEST_P(Faults, EverySystemCallFailedLeavesTheFolderSound) {
    NEED_STRACE();
    const program &p = GetParam();
    const std::vector<call> calls = trace_of(p);
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "renameat";
    })) << "no file was renamed into place";
    expect_all_sound(p, failing_each(calls));
}

// A lookup through a link that fails is reported; it never makes the
// program replace the link itself.
TEST_P(Faults, FailedLookupThroughALinkKeepsTheLink) {
    NEED_STRACE();
    const program &p = GetParam();
    const std::vector<call> calls = trace_of(p, names::links);
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "readlinkat";
    })) << "no link was followed";
    expect_all_sound(p, failing_each(calls, {"newfstatat", "readlinkat", "faccessat2", "openat"}),
                     names::links);
}

// On a file system that keeps no Unix modes, every fchmod fails; the files
// are written all the same, with the mode they were made with.
TEST_P(Faults, ModesRefusedStillGetTheFilesWritten) {
    NEED_STRACE();
    const program &p = GetParam();
    std::vector<injection> runs;
    for (const char *err : {"EPERM", "ENOSYS", "EOPNOTSUPP"}) {
        runs.push_back({"fchmod", std::string("error=") + err + ":when=1+", 0, "", true});
    }
    expect_all_sound(p, runs);
    traced t(p, {"-o", "/dev/null", "-e", "trace=fchmod", "-e", "inject=fchmod:error=ENOSYS"});
    for (const std::string &file : p.files)
        EXPECT_EQ(fs::status(t.where.work() / file).permissions(), static_cast<fs::perms>(0600))
            << file;
}

// A temporary file that can be neither renamed nor removed (an append-only
// folder) is named in the report, and stays whole.
TEST_P(Faults, TemporaryFileThatCannotBeRemovedIsSaid) {
    NEED_STRACE();
    const program &p = GetParam();
    const std::string first = p.files.front();
    traced t(p, {"-o", "/dev/null", "-e", "trace=renameat,unlinkat", "-e",
                 "inject=renameat:error=EPERM", "-e", "inject=unlinkat:error=EPERM"});
    const std::regex report_re("^" + std::string(p.name) + ": cannot write " +
                               std::regex_replace(first, std::regex("\\."), "\\.") + ": " +
                               std::strerror(EPERM) + " \\((\\." + first +
                               "\\.[0-9]+) is left\\)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(t.result.err, m, report_re)) << t.result.err;
    EXPECT_EQ(t.result.status, 1);
    EXPECT_EQ(slurp(t.where.work() / m[1].str()), expected(p.name, first));
    std::set<std::string> names(p.files.begin(), p.files.end());
    names.insert(m[1]);
    EXPECT_EQ(names_in(t.where.work()), names);
    for (const auto &[file, text] : t.before)
        EXPECT_EQ(slurp(t.where.work() / file), text) << file;
}

TEST_P(Faults, SignalsWhileWritingLeaveNoTemporaryFile) {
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
}

// As the first process of a PID namespace, as a container's entrypoint is,
// a program's own raise() of a signal at its default action is dropped: it
// must end all the same, and leave nothing.
TEST_P(Faults, SignalEndsTheFirstProcessOfANamespace) {
    NEED_STRACE();
    if (geteuid() != 0 || std::system("unshare -pf true >/dev/null 2>&1") != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "unshare -pf is refused, and CI must run this test";
        GTEST_SKIP() << "unshare -pf is refused here: the PID namespace test is skipped";
    }
    const program &p = GetParam();
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    // Delivered by strace from outside the namespace, as docker stop is.
    run_result r = child(strace_path(), where,
                         {"-qq", "-f", "-o", "/dev/null", "-e", "trace=write", "-e",
                          "inject=write:signal=SIGTERM:when=1", "--", "unshare", "-pf", "--",
                          program_path(p.name).string()},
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

// The temporary file is opened once, by the call that makes it, and from
// then on reached only through that descriptor: a name can be swapped for
// a link by someone who may write the folder.
TEST_P(Faults, TemporaryFileIsNamedOnlyToMakeAndRenameIt) {
    NEED_STRACE();
    const program &p = GetParam();
    std::map<std::string, int> made;
    const std::regex temp_re(R"re("(\.[0-9]+\.in\.[0-9]+)")re");
    // Open to its owner alone while it is written, whatever the umask.
    const auto no_umask = [] {
        as_a_user();
        umask(0);
    };
    for (const call &c : trace_of(p, names::files, no_umask)) {
        for (std::sregex_iterator it(c.line.begin(), c.line.end(), temp_re), end; it != end; ++it) {
            const std::string temp = (*it)[1];
            if (c.name == "openat" && c.line.find("O_CREAT|O_EXCL") != std::string::npos) {
                made[temp]++;
                EXPECT_NE(c.line.find("O_CLOEXEC, 0600)"), std::string::npos) << c.line;
            } else {
                EXPECT_EQ(c.name, "renameat") << c.line;
            }
        }
    }
    EXPECT_EQ(made.size(), p.files.size());
    for (const auto &[temp, times] : made)
        EXPECT_EQ(times, 1) << temp;
}

// SIGTERM on entering each call that creates a temporary file: the file,
// if it was made, is removed, and the run ends by the signal.
TEST_P(Faults, SignalOnCreatingTheTemporaryFileLeavesNothing) {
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

// The ending signals are caught from the start: as the first process of a
// PID namespace a signal that nothing catches is dropped, so a signal before
// the first temporary file must still end the run, with nothing written.
// Here it comes as the folder is entered, and while a named pipe at the
// test name waits for a reader.
TEST(Namespace, SignalBeforeTheFirstTemporaryFileEndsTheRun) {
    NEED_STRACE();
    if (geteuid() != 0 || std::system("unshare -pf true >/dev/null 2>&1") != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "unshare -pf is refused, and CI must run this test";
        GTEST_SKIP() << "unshare -pf is refused here: the PID namespace test is skipped";
    }
    const program &p = find("latticor");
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
        child c(strace_path(), where, args, as_a_user);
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
        EXPECT_EQ(r.err.find("latticor"), std::string::npos) << r.err; // strace may say more
        EXPECT_EQ(names_in(folder), std::set<std::string>{"6.in"});
        if (!fifo) {
            EXPECT_EQ(slurp(name), "other content\n");
        }
    }
}

// SIGTERM on the call that meets another run's file at the first temporary
// name, and on the next one, which makes this run's own: the other run's
// file is never removed. sh makes it under the program's own process
// number, then becomes the program.
// The shell command that plants another run's file at the program's first
// temporary name, and where the call that meets it comes among the openat
// calls of sh and the program, or 0.
std::string planting(const program &p) {
    return "echo stale > .6.in.$$ && exec '" + program_path(p.name).string() + "'";
}

int meeting_stale(const program &p) {
    scratch trace_dir;
    const fs::path file = trace_dir.root() / "trace";
    scratch where;
    fill_other(p, where);
    child(strace_path(), where,
          {"-qq", "-o", file.string(), "-e", "trace=openat", "--", "sh", "-c", planting(p)},
          as_a_user)
        .wait();
    int opens = 0, meets = 0;
    for (const call &c : calls_in(file)) {
        opens++;
        if (c.line.find("O_CREAT|O_EXCL") != std::string::npos &&
            c.line.find("EEXIST") != std::string::npos)
            meets = opens;
    }
    return meets;
}

TEST(Stale, SignalKeepsAnotherRunsTemporaryFile) {
    NEED_STRACE();
    const program &p = find("latticor");
    const std::string command = planting(p);
    const int meets = meeting_stale(p);
    ASSERT_GT(meets, 0) << "no call met the other run's file";
    for (const int when : {meets, meets + 1}) {
        SCOPED_TRACE("signal on openat " + std::to_string(when));
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const run_result r = child(strace_path(), where,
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

// A create that fails for another reason than "exists" (a mount turned
// read-only meanwhile) while a file stands at the name: the report says it
// may be left, and it is never removed, for it may be another run's.
TEST(Stale, CreateFailedOtherwiseSaysWhatMayBeLeft) {
    NEED_STRACE();
    const program &p = find("latticor");
    const int meets = meeting_stale(p);
    ASSERT_GT(meets, 0) << "no call met the other run's file";
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    const run_result r = child(strace_path(), where,
                               {"-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                "inject=openat:error=EROFS:when=" + std::to_string(meets), "--",
                                "sh", "-c", planting(p)},
                               as_a_user)
                             .wait();
    std::set<std::string> names = names_in(where.work());
    ASSERT_EQ(names.size(), 2u);
    const std::string stale = *names.begin(); // the dot sorts first
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "latticor: cannot write 6.in: " + std::string(std::strerror(EROFS)) + " (" +
                         stale + " may be left)\n");
    EXPECT_EQ(slurp(where.work() / stale), "stale\n");
    EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
}

// A signal in a folder where the temporary file can be neither renamed nor
// removed (append-only): the run says which file it leaves, in one line,
// and ends by the signal.
TEST(AppendOnly, SignalSaysTheLeftFile) {
    NEED_STRACE();
    const program &p = find("latticor");
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    fs::create_directory(where.work() / "board");
    std::ofstream(where.work() / "board" / "6.in") << before.at("6.in");
    const std::string folder = (where.work() / "board").string();
    if (std::system(("chattr +a '" + folder + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is refused here: the append-only folder test is skipped";
    const run_result r =
        child(strace_path(), where,
              {"-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
               "inject=write:signal=SIGTERM:when=1", "--", program_path(p.name).string(), "board"},
              as_a_user)
            .wait();
    const std::set<std::string> names = names_in(where.work() / "board");
    std::system(("chattr -a '" + folder + "'").c_str());

    EXPECT_EQ(r.signal, SIGTERM) << r.status;
    ASSERT_EQ(names.size(), 2u);
    const std::string left = *names.begin();
    EXPECT_EQ(r.err, "latticor: cannot write board/6.in: ended by a signal (board/" + left +
                         " is left)\n");
    EXPECT_EQ(slurp(where.work() / "board" / "6.in"), before.at("6.in"));
}

// --check writes nothing in the folder, whatever it finds there: no name
// opened to write, made, renamed or removed, and every descriptor closed.
TEST_P(Faults, CheckWritesNothingInTheFolder) {
    NEED_STRACE();
    const program &p = GetParam();
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own files" : "other content");
        scratch trace_dir;
        const fs::path file = trace_dir.root() / "trace";
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        if (own) {
            ASSERT_EQ(run(p.name, where).status, 0);
        }
        std::map<std::string, std::string> stored;
        for (const std::string &name : p.files)
            stored[name] = slurp(where.work() / name);
        const run_result r = child(strace_path(), where,
                                   {"-qq", "-s", "4096", "-o", file.string(), "--",
                                    program_path(p.name).string(), "--check"},
                                   as_a_user)
                                 .wait();
        EXPECT_EQ(r.status, own ? 0 : 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
                  own ? 0 : static_cast<long>(p.files.size()))
            << r.err;
        const std::vector<call> calls = calls_in(file);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(descriptors_left(calls), "");
        static const std::regex changes(
            R"re(^(rename|renameat2?|unlink|unlinkat|mkdir|mkdirat|rmdir|link|linkat|symlink|symlinkat|chmod|fchmodat|truncate|mknod|mknodat|utimensat|creat)$)re");
        static const std::regex named(R"re("([^"]*)")re");
        const std::string work = where.work().string();
        for (const call &c : calls) {
            std::smatch m;
            const bool in_folder = std::regex_search(c.line, m, named) &&
                                   (m[1].str()[0] != '/' || m[1].str().rfind(work, 0) == 0);
            const bool writes = c.line.find("O_WRONLY") != std::string::npos ||
                                c.line.find("O_RDWR") != std::string::npos ||
                                c.line.find("O_CREAT") != std::string::npos;
            // Nothing made anywhere, not even a file of no name.
            EXPECT_FALSE((in_folder && std::regex_match(c.name, changes)) ||
                         (c.name == "openat" && writes) || c.name == "memfd_create" ||
                         c.line.find("O_TMPFILE") != std::string::npos)
                << c.line;
        }
        EXPECT_EQ(names_in(where.work()), std::set<std::string>(p.files.begin(), p.files.end()));
        for (const std::string &name : p.files)
            EXPECT_EQ(slurp(where.work() / name), stored[name]) << name;
    }
}

// strace with args, running the program in where; once the trace holds a
// line that begins with entered, the call it names is stopped by its
// delay_enter, and act() changes the folder in that window. Waits 30 s
// at most for the line, so that a run that never makes the call fails.
run_result acting_on(const scratch &where, const std::vector<std::string> &args,
                     const fs::path &trace, const std::string &entered,
                     const std::function<void()> &act, bool &acted) {
    child c(strace_path(), where, args, as_a_user);
    acted = false;
    for (int i = 0; i < 3000 && !acted; i++) {
        std::ifstream in(trace);
        for (std::string line; !acted && std::getline(in, line);)
            acted = line.rfind(entered, 0) == 0;
        if (!acted)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (acted)
        act();
    return c.wait();
}

// What stands at 6.in when it is looked at, before a regular file is
// renamed over it in the window between the look and the open.
struct swap_case {
    const char *name;
    std::function<void(const fs::path &)> make;
};

std::ostream &operator<<(std::ostream &os, const swap_case &c) {
    return os << c.name;
}

const swap_case swap_cases[] = {
    {"pipe", [](const fs::path &name) { mkfifo(name.c_str(), 0644); }},
    {"device", [](const fs::path &name) { fs::create_symlink("/dev/null", name); }},
    {"folder", [](const fs::path &name) { fs::create_directory(name); }},
};

class Swapped : public testing::TestWithParam<swap_case> {};

// The open of what was looked at meets a regular file: it is replaced
// whole, never written in place over the start of the old one.
TEST_P(Swapped, RegularFileAfterTheLookIsReplacedWhole) {
    NEED_STRACE();
    scratch where;
    const fs::path name = where.work() / "6.in", old = where.root() / "old";
    GetParam().make(name);
    // Longer than the new file, so that a write in place would leave its tail.
    const std::string old_text = std::string(4000, 'o') + "\n";
    std::ofstream(old) << old_text;
    const fs::path trace = where.root() / "trace";
    bool acted;
    const run_result r = acting_on(
        where,
        // The first open is that of what stands at the name.
        {"-qq", "-o", trace.string(), "-e", "trace=openat", "-e",
         "inject=openat:delay_enter=1000000:when=1", "--", program_path("latticor").string()},
        trace, "openat(AT_FDCWD, \"6.in\", O_WRONLY",
        [&] {
            if (fs::is_directory(fs::symlink_status(name)))
                fs::remove(name);
            fs::rename(old, name);
        },
        acted);
    ASSERT_TRUE(acted) << "6.in was never opened as it stood: " << slurp(trace);
    const std::string now = slurp(name);
    if (r.status == 0) {
        EXPECT_EQ(now, expected("latticor", "6.in")) << "a mix of " << now.size() << " bytes";
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(now, old_text);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

INSTANTIATE_TEST_SUITE_P(All, Swapped, testing::ValuesIn(swap_cases),
                         [](const testing::TestParamInfo<swap_case> &info) {
                             return std::string(info.param.name);
                         });

// The temporary file stays bound to its folder: 6.in is a link into data/,
// and data is renamed and made again while the rename waits. No temporary
// file may be left anywhere unless the report names it.
TEST(FolderMoved, LeavesNoTemporaryFileUnnamed) {
    NEED_STRACE();
    scratch where;
    const fs::path data = where.root() / "data", moved = where.root() / "data.old";
    fs::create_directory(data);
    std::ofstream(data / "6.in") << "other content\n";
    fs::create_symlink("../data/6.in", where.work() / "6.in");
    const fs::path trace = where.root() / "trace";
    bool acted;
    const run_result r = acting_on(
        where,
        {"-qq", "-o", trace.string(), "-e", "trace=renameat,rename", "-e",
         "inject=renameat,rename:delay_enter=1000000:when=1", "--",
         program_path("latticor").string()},
        trace, "rename",
        [&] {
            fs::rename(data, moved);
            fs::create_directory(data);
        },
        acted);
    ASSERT_TRUE(acted) << "nothing was renamed: " << slurp(trace);
    std::set<std::string> temporary;
    for (const fs::path &dir : {where.work(), data, moved})
        for (const std::string &file : names_in(dir))
            if (file[0] == '.')
                temporary.insert(file);
    for (const std::string &file : temporary)
        EXPECT_NE(r.err.find(file), std::string::npos)
            << file << " is left, and the report says \"" << r.err << "\"";
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
    // Where the rename went through, it went to the folder the file was
    // made in, whole.
    if (r.status == 0) {
        EXPECT_EQ(slurp(moved / "6.in"), expected("latticor", "6.in"));
    }
    EXPECT_TRUE(names_in(data).empty());
}

// The signal record is cleared with the rename, signals blocked around
// both: a signal that arrives at the rename removes nothing after it.
TEST(Record, ClearedWithTheRename) {
    NEED_STRACE();
    scratch where;
    const fs::path trace = where.root() / "trace";
    const run_result r =
        child(strace_path(), where,
              {"-qq", "-o", trace.string(), "-e", "trace=renameat,unlinkat", "-e",
               "inject=renameat:signal=SIGTERM:when=1", "--", program_path("latticor").string()},
              as_a_user)
            .wait();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    const std::vector<call> calls = calls_in(trace);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().name, "renameat");
    EXPECT_NE(calls.front().line.find("= 0"), std::string::npos) << calls.front().line;
    for (const call &c : calls)
        EXPECT_NE(c.name, "unlinkat") << c.line;
    EXPECT_EQ(slurp(where.work() / "6.in"), expected("latticor", "6.in"));
}

// A lookup that meets a change looks again: a readlink that finds no link
// there any more ("Invalid argument"), or a link gone, is no reason to
// fail, and the next look finds the link as it is.
TEST(LookAgain, AfterALinkThatChanged) {
    NEED_STRACE();
    for (const char *err : {"EINVAL", "ENOENT"}) {
        SCOPED_TRACE(err);
        scratch where;
        fs::create_directory(where.root() / "elsewhere");
        std::ofstream(where.root() / "elsewhere" / "6.in") << "other content\n";
        fs::create_symlink("../elsewhere/6.in", where.work() / "6.in");
        const run_result r = child(strace_path(), where,
                                   {"-qq", "-o", "/dev/null", "-e", "trace=readlinkat", "-e",
                                    std::string("inject=readlinkat:error=") + err + ":when=1", "--",
                                    program_path("latticor").string()},
                                   as_a_user)
                                 .wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(where.root() / "elsewhere" / "6.in"), expected("latticor", "6.in"));
        EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), "../elsewhere/6.in");
    }
}

// A system that says ENOENT for a link loop still meets our own walk's
// hop limit: the run ends, with "Too many levels of symbolic links".
TEST(HopLimit, EndsOurOwnWalk) {
    NEED_STRACE();
    scratch where;
    fs::create_symlink("6.in", where.work() / "6.in");
    const run_result r =
        child("timeout", where,
              {"20", strace_path(), "-qq", "-o", "/dev/null", "-e", "trace=newfstatat", "-e",
               "inject=newfstatat:error=ENOENT:when=1", "--", program_path("latticor").string()},
              as_a_user)
            .wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "latticor: cannot write 6.in: " + std::string(std::strerror(ELOOP)) + "\n");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

// A link end of 255 bytes of two-byte characters, at odd or even offsets:
// the temporary name, left where it can be neither renamed nor removed, is
// cut at a character's start, whatever the process number's length, and
// fits. Its first ten creations fail as taken, so room is kept for the
// attempt.
struct long_end {
    const char *name;
    std::string end;
};

std::ostream &operator<<(std::ostream &os, const long_end &c) {
    return os << c.name;
}

// Whether text is valid UTF-8 of at most two bytes a character.
bool two_byte_utf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
            continue;
        if ((c & 0xE0) != 0xC0 || i + 1 == text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            return false;
        i++;
    }
    return true;
}

std::string e_acute(int times) {
    std::string out;
    for (int i = 0; i < times; i++)
        out += "\xC3\xA9";
    return out;
}

class LongTemporaryNames : public testing::TestWithParam<long_end> {};

TEST_P(LongTemporaryNames, AreCutAtACharactersStart) {
    NEED_STRACE();
    const std::string &end = GetParam().end;
    ASSERT_EQ(end.size(), 255u);
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the first ten names taken" : "the first name free");
        scratch where;
        const fs::path dir = where.root() / "elsewhere";
        fs::create_directory(dir);
        std::ofstream(dir / end) << "other content\n";
        fs::create_symlink("../elsewhere/" + end, where.work() / "6.in");
        std::vector<std::string> args = {"-qq", "-o", "/dev/null"};
        if (taken)
            args.insert(args.end(),
                        {"-e", "trace=openat", "-e", "inject=openat:error=EEXIST:when=3..12"});
        else
            args.insert(args.end(),
                        {"-e", "trace=renameat,unlinkat", "-e", "inject=renameat:error=EPERM", "-e",
                         "inject=unlinkat:error=EPERM"});
        args.insert(args.end(), {"--", program_path("latticor").string()});
        const run_result r = child(strace_path(), where, args, as_a_user).wait();
        if (taken) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(slurp(dir / end), expected("latticor", "6.in"));
            EXPECT_EQ(names_in(dir), std::set<std::string>{end});
            continue;
        }
        EXPECT_EQ(r.status, 1);
        std::set<std::string> left = names_in(dir);
        left.erase(end);
        ASSERT_EQ(left.size(), 1u) << r.err;
        const std::string temp = *left.begin();
        const std::string pid = temp.substr(temp.rfind('.'));
        const std::string own = temp.substr(1, temp.size() - 1 - pid.size());
        EXPECT_LE(temp.size(), 255u - 3) << "no room for an attempt";
        EXPECT_GE(temp.size(), 255u - 4) << "cut more than one byte short";
        EXPECT_TRUE(two_byte_utf8(own)) << own;
        EXPECT_EQ(end.compare(0, own.size(), own), 0) << own;
        EXPECT_NE(r.err.find(temp + " is left)"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(All, LongTemporaryNames,
                         testing::Values(long_end{"even_offsets", e_acute(127) + "x"},
                                         long_end{"odd_offsets", "x" + e_acute(127)}),
                         [](const testing::TestParamInfo<long_end> &info) {
                             return std::string(info.param.name);
                         });

// Every call of a check of a right set failed in turn, with each error: a
// check that could not be made is never taken for a difference. A call
// of the check's own work (entering the folder, the pipe, writing standard
// output, reading either side) must end it with status
// 2 and one line that gives the reason; any other may go unnoticed, or do
// the same. Nothing is written anywhere.
TEST_P(Faults, EveryCheckCallFailedIsTroubleNotADifference) {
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
        const run_result r = child(strace_path(), where,
                                   {"-qq", "-o", file.string(), "--", program_path(p.name).string(),
                                    "--check", "board"},
                                   as_a_user)
                                 .wait();
        ASSERT_EQ(r.status, 0) << r.err;
        calls = calls_in(file);
    }
    static const std::regex own(
        R"re(^(chdir\(|pipe2\(|dup2\(\d+, 1\)|write\(1,|read\(|ioctl\(\d+, FIONREAD|newfstatat\(AT_FDCWD, "|openat\(AT_FDCWD, "[^"]*", O_RDONLY))re");
    std::map<std::string, int> seen;
    struct run_case {
        std::string inject;
        bool own;
        int number;
    };
    std::vector<run_case> runs;
    for (const call &c : calls) {
        const int when = ++seen[c.name];
        if (start_up.count(c.name) != 0)
            continue;
        for (const auto &[err, number] : errors)
            runs.push_back({c.name + ":error=" + err + ":when=" + std::to_string(when),
                            std::regex_search(c.line, own), number});
    }
    ASSERT_GT(runs.size(), 0u);
    std::vector<std::string> wrong(runs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < runs.size();) {
            const run_case &in = runs[i];
            scratch where;
            const fs::path board = where.work() / "board";
            fs::create_directory(board);
            for (const std::string &name : p.files)
                std::ofstream(board / name, std::ios::binary) << expected(p.name, name);
            const std::string call = in.inject.substr(0, in.inject.find(':'));
            const fs::path trace = where.root() / "trace";
            const run_result r = child(strace_path(), where,
                                       {"-qq", "-o", trace.string(), "-e", "trace=openat," + call,
                                        "-e", "inject=" + in.inject, "--",
                                        program_path(p.name).string(), "--check", "board"},
                                       as_a_user)
                                     .wait();
            std::string why;
            const std::string reason = std::string(std::strerror(in.number)) + "\n";
            const bool reported =
                r.status == 2 && std::count(r.err.begin(), r.err.end(), '\n') == 1 &&
                r.err.rfind(std::string(p.name) + ": cannot ", 0) == 0 &&
                r.err.size() > reason.size() &&
                r.err.compare(r.err.size() - reason.size(), reason.size(), reason) == 0;
            // A read that is interrupted is made again.
            const bool retried = call == "read" && in.number == EINTR;
            const bool unnoticed = r.status == 0 && r.err.empty();
            if (in.own && !retried && !reported)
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
            if (!why.empty())
                wrong[i] = in.inject + ": status " + std::to_string(r.status) + " with \"" + r.err +
                           "\": " + why;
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

INSTANTIATE_TEST_SUITE_P(All, Faults, testing::ValuesIn(programs), name_of);

} // namespace
