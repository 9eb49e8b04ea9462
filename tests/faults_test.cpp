// Every system call of every program failed in turn, at each of its
// occurrences, with each of ten error numbers; and the signals that end a
// run, delivered while it writes. strace does the failing. Each run is in a
// fresh folder whose test names hold other content, and must leave it
// sound: every test name with its new file or its old content, and nothing
// else there.
//
// The runs are many and short, so they go in parallel.
#include "harness.h"
#include "trace.h"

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

class Faults : public testing::TestWithParam<program> {};

TEST_P(Faults, EverySystemCallFailedLeavesTheFolderSound) {
    NEED_STRACE();
    const program &p = GetParam();
    const std::vector<call> calls = trace_of(p);
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "renameat";
    })) << "no file was renamed into place";
    EXPECT_EQ(unknown_calls(calls), "") << "say which of them are the program's own work";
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
         "inject=openat:delay_enter=2000000:when=1", "--", program_path("latticor").string()},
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
         "inject=renameat,rename:delay_enter=2000000:when=1", "--",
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
    EXPECT_EQ(unknown_calls(calls), "") << "say which of them are the check's own work";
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
    in_parallel(runs.size(), [&](std::size_t i) {
        const run_case &in = runs[i];
        scratch where;
        const fs::path board = where.work() / "board";
        fs::create_directory(board);
        for (const std::string &name : p.files)
            std::ofstream(board / name, std::ios::binary) << expected(p.name, name);
        const std::string call = in.inject.substr(0, in.inject.find(':'));
        const fs::path trace = where.root() / "trace";
        const run_result r =
            child(strace_path(), where,
                  {"-qq", "-o", trace.string(), "-e", "trace=openat," + call, "-e",
                   "inject=" + in.inject, "--", program_path(p.name).string(), "--check", "board"},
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
        if (why.empty())
            return why;
        return in.inject + ": status " + std::to_string(r.status) + " with \"" + r.err +
               "\": " + why;
    });
}

INSTANTIATE_TEST_SUITE_P(All, Faults, testing::ValuesIn(programs), name_of);

} // namespace
