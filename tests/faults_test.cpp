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
#include <cstdlib>
#include <fstream>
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
           const std::function<void()> &in_child = as_a_user) {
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

std::vector<call> trace_of(const program &p, names kind = names::files,
                           const std::function<void()> &in_child = as_a_user) {
    scratch trace_dir;
    const fs::path file = trace_dir.root() / "trace";
    traced t(p, {"-s", "4096", "-o", file.string()}, kind, in_child);
    EXPECT_EQ(unsound(p, t.where, t.before, t.result), "");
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
        R"re(^(write\(1,|close\(1\)|fchmod\(1,|dup[23]\(\d+, 1[,)]|rename\(|faccessat2?\(AT_FDCWD, "|newfstatat\(AT_FDCWD, "|readlink\("[^/]|openat\(.*O_CREAT\|O_EXCL))re");
    return std::regex_search(c.line, own);
}

// A test name opened to write, which must never happen to a regular file:
// it is only ever replaced by a rename.
std::string opened_to_write(const program &p, const fs::path &trace) {
    static const std::regex open_re(R"re(^openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+))re");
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
    for (const call &c : calls) {
        const int when = ++seen[c.name];
        if (start_up.count(c.name) != 0 && !(c.name == "readlink" && own_work(c)))
            continue;
        if (!only.empty() && only.count(c.name) == 0)
            continue;
        for (const auto &[err, number] : errors) {
            injection in{c.name, std::string("error=") + err + ":when=" + std::to_string(when), 0,
                         "", false};
            if (own_work(c)) {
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
        return c.name == "rename";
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
        return c.name == "readlink" && own_work(c);
    })) << "no link was followed";
    expect_all_sound(p, failing_each(calls, {"newfstatat", "readlink", "faccessat2"}),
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
    traced t(p, {"-o", "/dev/null", "-e", "trace=rename,unlink", "-e", "inject=rename:error=EPERM",
                 "-e", "inject=unlink:error=EPERM"});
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
    const std::pair<std::string, int> moments[] = {{"write", 1}, {"write", writes}, {"rename", 1}};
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
                EXPECT_EQ(c.name, "rename") << c.line;
            }
        }
    }
    EXPECT_EQ(made.size(), p.files.size());
    for (const auto &[temp, times] : made)
        EXPECT_EQ(times, 1) << temp;
}

INSTANTIATE_TEST_SUITE_P(All, Faults, testing::ValuesIn(programs), name_of);

} // namespace
