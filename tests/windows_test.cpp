// What only the Windows programs meet, run under Wine: folders of any
// script, the temporary file made only where no file stands, a file held
// open by another program, a pipe written in place with the Windows line
// end, a check that leaves the Windows temporary folder alone, Ctrl-C on
// the console, and a start with no standard handles.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

#define NEED_WINDOWS()                                                                             \
    do {                                                                                           \
        if (!windows())                                                                            \
            GTEST_SKIP() << "a test of the Windows programs";                                      \
    } while (0)

// Wine gives a program a console only on a terminal, which script(1) gives.
#define NEED_SCRIPT()                                                                              \
    do {                                                                                           \
        if (std::system("script -V >/dev/null 2>&1") != 0) {                                       \
            if (!setting("CI", "").empty())                                                        \
                FAIL() << "script(1) is missing, and CI must run this test";                       \
            GTEST_SKIP() << "script(1) is missing: the console is not tested";                     \
        }                                                                                          \
    } while (0)

// A path as a Windows program under Wine takes it: Z: is the root.
std::string on_z(const fs::path &path) {
    std::string out = "Z:" + fs::absolute(path).string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// A word for sh, quoted.
std::string sh_word(const std::string &word) {
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct console_run {
    std::string status; // the exit status, as 0xXXXXXXXX
    std::string out, err;
};

// The program run in where.work() by interrupt.exe, on a console of its
// own, which script(1) gives Wine: the options of interrupt.cpp say when
// Ctrl-C is pressed.
console_run on_a_console(const scratch &where, const std::vector<std::string> &options,
                         const std::string &program, const std::vector<std::string> &args = {}) {
    const fs::path results = where.root() / "result";
    std::string command = "exec " + setting("TESTSET_LAUNCHER", "") + " " +
                          sh_word(program_path("interrupt").string());
    for (const std::string &word : options)
        command += " " + sh_word(word);
    command += " " + sh_word(on_z(results)) + " " + sh_word(on_z(program_path(program)));
    for (const std::string &word : args)
        command += " " + sh_word(word);
    // A run that never ends fails the test, in time.
    const run_result r =
        child(tool, "timeout", where, {"240", "script", "-qec", command, "/dev/null"}).wait();
    console_run done;
    done.status = slurp(results.string() + ".status");
    if (!done.status.empty() && done.status.back() == '\n')
        done.status.pop_back();
    // The status file is written last: with it, the helper has done all it
    // does. Its own end is not looked at: under load, Wine kills (137) or
    // crashes (139) now and then a process that takes over a second to
    // exit, which says nothing of the program it ran.
    EXPECT_TRUE(done.status.size() == 10 && done.status.rfind("0x", 0) == 0)
        << "interrupt.exe gave no status, and exited " << r.status << ": " << command << "\n"
        << r.out << r.err;
    done.out = slurp(results.string() + ".out");
    done.err = slurp(results.string() + ".err");
    for (const char *kind : {".status", ".out", ".err"})
        fs::remove(results.string() + kind);
    return done;
}

// What the C runtime of Windows gives a program that Ctrl-C ended.
const std::string control_c_exit = "0xC000013A";

// The program's temporary names for file, as FindFirstFile takes them.
std::string temporary(const std::string &file) {
    return "." + file + ".*";
}

class WindowsConsole : public testing::TestWithParam<program> {};

// Ctrl-C while the rename waits for another program to let go of the
// file: the temporary file is removed, the old file stays, and the run
// ends as Windows ends a program on Ctrl-C, never with 0. It ends at
// once, between two tries: the name let go half a second after the press,
// well within the retries' second, is never replaced.
TEST_P(WindowsConsole, CtrlCWhileTheRenameWaitsLeavesTheOldFiles) {
    NEED_WINDOWS();
    NEED_SCRIPT();
    const program &p = GetParam();
    const std::string &first = p.files.front();
    for (const bool let_go : {false, true}) {
        SCOPED_TRACE(let_go ? "let go 500 ms after the press" : "held to the end");
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        std::vector<std::string> options = {"--hold", first, "--when", temporary(first)};
        if (let_go)
            options.insert(options.end(), {"--let-go", "500"});
        const console_run r = on_a_console(where, options, p.name);
        EXPECT_EQ(r.status, control_c_exit) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(where.work()), std::set<std::string>(p.files.begin(), p.files.end()));
        for (const auto &[file, text] : before)
            EXPECT_EQ(slurp(where.work() / file), text) << file;
    }
}

// Ctrl-C at a moment drawn at random, from the start to after the last
// file: before a file is made, while it is written, during its rename,
// between files. Every file is old, or whole and new, nothing else stands
// in the folder, and only a run that wrote every file may exit 0.
TEST_P(WindowsConsole, CtrlCAtAnyMomentLeavesWholeFilesOnly) {
    NEED_WINDOWS();
    NEED_SCRIPT();
    const program &p = GetParam();
    const std::set<std::string> names(p.files.begin(), p.files.end());
    std::mt19937 draw(static_cast<unsigned>(p.files.size()));
    std::vector<std::vector<std::string>> moments;
    for (int i = 0; i < 20; i++) {
        // One in five from the start, the others from the first temporary
        // file: a whole set is written in a few milliseconds.
        const bool from_start = i % 5 == 0;
        const long us = std::uniform_int_distribution<long>(0, from_start ? 300000 : 15000)(draw);
        moments.push_back({"--after", std::to_string(us)});
        if (!from_start)
            moments.back().insert(moments.back().end(), {"--when", temporary(p.files.front())});
    }
    std::vector<std::string> wrong(moments.size());
    std::vector<std::thread> runs;
    for (std::size_t at = 0; at < 4; at++)
        runs.emplace_back([&, at] {
            for (std::size_t i = at; i < moments.size(); i += 4) {
                scratch where;
                const std::map<std::string, std::string> before = fill_other(p, where);
                const console_run r = on_a_console(where, moments[i], p.name);
                std::ostringstream why;
                if (names_in(where.work()) != names)
                    why << "the folder holds more than the test names; ";
                bool all_new = true;
                for (const auto &[file, text] : before) {
                    const std::string now = slurp(where.work() / file);
                    all_new = all_new && now == expected(p.name, file);
                    if (now != text && now != expected(p.name, file))
                        why << file << " is torn; ";
                }
                if (r.status != control_c_exit && !(r.status == "0x00000000" && all_new))
                    why << "status " << r.status << (all_new ? "" : " with old files") << "; ";
                if (!r.out.empty() || !r.err.empty())
                    why << "printed \"" << r.out << r.err << "\"; ";
                if (!why.str().empty())
                    wrong[i] = "Ctrl-C " + moments[i][1] + " us after " +
                               (moments[i].size() > 2 ? "the first temporary file" : "the start") +
                               ": " + why.str();
            }
        });
    for (std::thread &t : runs)
        t.join();
    for (const std::string &why : wrong)
        EXPECT_EQ(why, "");
}

// Started with no standard handles at all, as a scheduler or a service may
// start it, a program writes its set as it would on a console.
TEST_P(WindowsConsole, DetachedWithNoStandardHandlesWritesTheSet) {
    NEED_WINDOWS();
    const program &p = GetParam();
    scratch where;
    fill_other(p, where);
    const console_run r = on_a_console(where, {"--detached"}, p.name);
    EXPECT_EQ(r.status, "0x00000000");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>(p.files.begin(), p.files.end()));
    for (const std::string &file : p.files)
        EXPECT_EQ(slurp(where.work() / file), expected(p.name, file)) << file;
}

INSTANTIATE_TEST_SUITE_P(All, WindowsConsole, testing::ValuesIn(programs), name_of);

// A report longer than a console line's buffer, of a folder of 17,000
// characters that does not exist, reaches the console whole. The console
// wraps it at 80 columns, each wrap a "\r\r\n", which is taken out.
TEST(Windows, LongReportReachesTheConsoleWhole) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    NEED_SCRIPT();
    scratch where;
    const std::string folder = std::string(17000, 'x') + "end";
    const std::string command = "exec " + setting("TESTSET_LAUNCHER", "") + " " +
                                sh_word(on_z(program_path(lone_6in()))) + " " + folder;
    const run_result r =
        child(tool, "timeout", where, {"60", "script", "-qec", command, "/dev/null"}).wait();
    EXPECT_EQ(r.status, 1) << "60 s and no end, where 124";
    std::string shown = r.out;
    for (std::size_t at; (at = shown.find("\r\r\n")) != std::string::npos;)
        shown.erase(at, 3);
    const std::string line =
        lone_6in() + ": cannot write into " + folder + ": " + std::strerror(ENOENT);
    EXPECT_NE(shown.find(line), std::string::npos) << r.out.substr(0, 300);
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{});
}

// A device's name where the folder goes, in any of the forms Windows takes
// for it, is refused for what it is, and nothing is written; a name that
// only looks like one is a folder like any other.
TEST(Windows, DeviceAsTheFolderIsRefused) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    // Each name, and as a report shows it where it quotes it.
    for (const auto &[name, shown] : std::initializer_list<std::pair<const char *, const char *>>{
             {"NUL", "NUL"},
             {"nul", "nul"},
             {"COM1", "COM1"},
             {"COM1:", "COM1:"},
             {"AUX", "AUX"},
             {"CON", "CON"},
             {"LPT1", "LPT1"},
             {"NUL:", "NUL:"},
             {"NUL.txt", "NUL.txt"},
             {"\\\\.\\NUL", "\\\\.\\NUL"},
             // A trailing separator, the console's own names, a drive.
             {"NUL\\", "NUL\\"},
             {"NUL/", "NUL/"},
             {"COM1\\", "COM1\\"},
             {"CONIN$", "'CONIN$'"},
             {"CONOUT$", "'CONOUT$'"},
             {"Z:NUL", "Z:NUL"},
             {"c:nul.txt", "c:nul.txt"},
             {"Z:COM1", "Z:COM1"},
             {"Z:aux:", "Z:aux:"},
             {"Z:CON", "Z:CON"},
             {"C:CONOUT$", "'C:CONOUT$'"},
             // What a path after \\?\ reaches may be a device all the same.
             {"\\\\?\\GLOBALROOT\\Device\\Null", "'\\\\?\\GLOBALROOT\\Device\\Null'"},
         }) {
        SCOPED_TRACE(name);
        for (const bool check : {false, true}) {
            scratch where;
            const run_result r = run(lone_6in(), where,
                                     check ? std::vector<std::string>{"--check", name}
                                           : std::vector<std::string>{name});
            EXPECT_EQ(r.status, check ? 2 : 1);
            EXPECT_EQ(r.err, std::string(lone_6in() + ": ") +
                                 (check ? "cannot check " : "cannot write into ") + shown +
                                 ": it names a device, not a folder" + line_end());
            EXPECT_EQ(names_in(where.work()), std::set<std::string>{});
        }
    }
    // A drive in the device namespace is a drive: its folder is a folder.
    {
        scratch where;
        fs::create_directory(where.work() / "board");
        const std::string folder = "\\\\.\\" + on_z(where.work() / "board");
        const run_result r = run(lone_6in(), where, {folder});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(where.work() / "board" / "6.in"), expected(lone_6in(), "6.in"));
    }
    for (const char *name : {"COM0", "nulx"}) {
        SCOPED_TRACE(name);
        scratch where;
        const run_result r = run(lone_6in(), where, {name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(lone_6in() + ": cannot write into ") + name + ": " +
                             std::strerror(ENOENT) + line_end());
    }
}

// After \\?\ Windows takes every name as it is: a folder whose name is a
// device word there is a folder, written into and checked.
TEST(Windows, DeviceWordAfterTheLongPrefixIsAFolder) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    for (const char *name : {"nul", "con.txt", "COM1", "CONOUT$"}) {
        SCOPED_TRACE(name);
        scratch where;
        fs::create_directory(where.work() / name);
        const std::string folder = "\\\\?\\" + on_z(where.work() / name);
        const run_result w = run(lone_6in(), where, {folder});
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(slurp(where.work() / name / "6.in"), expected(lone_6in(), "6.in"));
        const run_result c = run(lone_6in(), where, {"--check", folder});
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.err, "");
    }
}

// The testsets command gives each program its folder exactly as typed:
// a space and a name outside the code page, a trailing backslash, a drive.
TEST(Windows, CommandGivesEachProgramItsFolderAsTyped) {
    NEED_WINDOWS();
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "on Z:, with a trailing backslash" : "relative");
        scratch where;
        const std::string name = "a b \u2603";
        const std::string folder = absolute ? on_z(where.work() / name) + "\\" : name;
        const run_result r = run("testsets", where, {folder});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const program &p : programs)
            for (const std::string &file : p.files) {
                EXPECT_TRUE(slurp(where.work() / name / p.name / file) == expected(p.name, file))
                    << p.name << "/" << file;
            }
        const run_result c = run("testsets", where, {"--check", folder});
        EXPECT_EQ(c.status, 0) << c.err;
    }
}

// What attrib says of a file's attributes: the letters before its path.
std::string attributes_of(const scratch &where, const std::string &file) {
    const run_result r =
        child(tool, setting("TESTSET_LAUNCHER", ""), where, {"attrib", file}).wait();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string letters;
    for (const char c :
         r.out.substr(0, r.out.find(':') == std::string::npos ? 0 : r.out.find(':') - 1))
        if (c != ' ')
            letters += c;
    return letters;
}

// A replaced file keeps its attributes, as a replaced file keeps its mode
// on Unix; a new one gets the folder's defaults.
TEST(Windows, ReplacedFileKeepsItsAttributes) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    for (const std::vector<std::string> &set :
         std::vector<std::vector<std::string>>{{"+h"}, {"+s"}, {"+h", "+s"}}) {
        std::string want = "A";
        for (const std::string &flag : set)
            want += static_cast<char>(std::toupper(static_cast<unsigned char>(flag[1])));
        SCOPED_TRACE(want);
        scratch where;
        const std::map<std::string, std::string> before = fill_other(find(lone_6in()), where);
        // One at a time: Wine's attrib takes only the last of several.
        for (const std::string &flag : set)
            ASSERT_EQ(child(tool, setting("TESTSET_LAUNCHER", ""), where, {"attrib", flag, "6.in"})
                          .wait()
                          .status,
                      0);
        std::string shown = attributes_of(where, "6.in");
        std::sort(shown.begin(), shown.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(shown, want) << "attrib did not set them";
        const run_result r = run(lone_6in(), where);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(where.work() / "6.in"), expected(lone_6in(), "6.in"));
        shown = attributes_of(where, "6.in");
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, want);
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    }
    scratch where;
    ASSERT_EQ(run(lone_6in(), where).status, 0);
    EXPECT_EQ(attributes_of(where, "6.in"), "A");
}

// Ctrl-C that the caller ignores, and passed on as ignored, as start /b
// does, stays ignored: the run writes every file, though the press came
// while it waited to rename the first.
TEST(Windows, CtrlCIgnoredByTheCallerStaysIgnored) {
    NEED_WINDOWS();
    NEED_SCRIPT();
    // A program of several files, so that all are written after the press.
    NEED_SEVERAL_FILES();
    const program &p = find(of_several_files());
    const std::string first = p.files.front();
    scratch where;
    fill_other(p, where);
    const console_run r = on_a_console(
        where, {"--ignored", "--hold", first, "--when", temporary(first), "--let-go", "100"},
        p.name);
    EXPECT_EQ(r.status, "0x00000000") << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>(p.files.begin(), p.files.end()));
    for (const std::string &file : p.files)
        EXPECT_EQ(slurp(where.work() / file), expected(p.name, file)) << file;
}

// Ctrl-C where another program holds the temporary file without delete
// sharing, while the rename waits: it cannot be removed, and one line
// names it.
TEST(Windows, CtrlCWhereTheFileCannotBeRemovedSaysSo) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    NEED_SCRIPT();
    scratch where;
    fs::create_directory(where.work() / "board");
    std::ofstream(where.work() / "board" / "6.in") << "other content\n";
    const console_run r = on_a_console(
        where, {"--hold", "board\\6.in", "--when", "board\\" + temporary("6.in"), "--hold-found"},
        lone_6in(), {"board"});
    EXPECT_EQ(r.status, control_c_exit);
    std::set<std::string> names = names_in(where.work() / "board");
    ASSERT_EQ(names.size(), 2u) << r.err;
    names.erase("6.in");
    const std::string left = *names.begin();
    EXPECT_EQ(r.err, lone_6in() + ": cannot write board\\6.in: ended by a signal (board\\" + left +
                         " is left)" + line_end());
    EXPECT_EQ(slurp(where.work() / "board" / "6.in"), "other content\n");
}

// Wine's process numbers are small and few: another run's file planted at
// every one of them is never written over, and the run still writes.
TEST(Windows, StaleTemporaryFilesAreNeverOverwritten) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    scratch where;
    for (int pid = 1; pid <= 4096; pid++)
        std::ofstream(where.work() / (".6.in." + std::to_string(pid))) << "stale\n";
    const run_result r = run(lone_6in(), where);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(where.work() / "6.in"), expected(lone_6in(), "6.in"));
    int kept = 0;
    for (int pid = 1; pid <= 4096; pid++)
        kept += slurp(where.work() / (".6.in." + std::to_string(pid))) == "stale\n";
    EXPECT_EQ(kept, 4096);
    EXPECT_EQ(names_in(where.work()).size(), 4097u);
}

// A named pipe at the test name is written in place, in text mode.
TEST(Windows, PipeInPlaceGetsTheWindowsLineEnd) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    scratch where;
    const fs::path name = where.work() / "6.in";
    ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] {
        std::ifstream in(name, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    });
    const run_result r = run(lone_6in(), where);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, expected(lone_6in(), "6.in"));
    EXPECT_NE(got.find("\r\n"), std::string::npos);
}

// Everything under the prefix's temporary folders, with its size.
std::map<std::string, std::uintmax_t> temporary_files() {
    const fs::path prefix = setting("WINEPREFIX", (setting("HOME", "/root") + "/.wine").c_str());
    std::map<std::string, std::uintmax_t> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(prefix / "drive_c", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (path.find("/Temp") != std::string::npos || path.find("/temp") != std::string::npos)
            found[path] = it->is_regular_file(ec) ? it->file_size(ec) : 0;
    }
    return found;
}

// A check makes nothing in %TEMP%, for a right set as for a wrong one.
TEST(Windows, CheckLeavesTheTemporaryFolderAlone) {
    NEED_WINDOWS();
    const std::map<std::string, std::uintmax_t> before = temporary_files();
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "a right set" : "a wrong set");
        scratch where;
        const program &p = programs[std::size(programs) - 1];
        ASSERT_EQ(run(p.name, where).status, 0);
        if (!right)
            std::ofstream(where.work() / p.files.back()) << "1\n";
        const run_result r = run(p.name, where, {"--check"});
        EXPECT_EQ(r.status, right ? 0 : 1) << r.err;
    }
    EXPECT_EQ(temporary_files(), before);
}

// Memory that runs out while a file is written ends the run with one line
// and leaves the file as it was: the handler allocates nothing, or it would
// be called again from within until the stack is gone.
TEST(Windows, OutOfMemoryIsOneLineAndLeavesNothing) {
    NEED_WINDOWS();
    scratch where;
    fs::create_directory(where.work() / "board");
    std::ofstream(where.work() / "board" / "6.in", std::ios::binary) << "other content\n";
    const run_result r = run("starve", where, {"board"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "starve: out of memory" + line_end());
    EXPECT_EQ(names_in(where.work() / "board"), std::set<std::string>{"6.in"});
    EXPECT_EQ(slurp(where.work() / "board" / "6.in"), "other content\n");
}

// Memory that runs out at each allocation in turn, from the writing to the
// rename, the out-of-memory handler's own removal included while the
// rename holds off the console's events: one line and the old file, or the
// new file once no allocation is left to fail; never a run that waits for
// itself, which timeout ends. The name is too long for a short string, so
// that every path of it is made on the heap.
TEST(Windows, OutOfMemoryAtEachAllocationUpToTheRename) {
    NEED_WINDOWS();
    const std::string name = "a-name-too-long-for-a-short-string.in";
    std::vector<std::string> command = {"60", "env", "STARVE_NAME=" + name, "STARVE_FROM"};
    std::istringstream launcher(setting("TESTSET_LAUNCHER", ""));
    for (std::string word; launcher >> word;)
        command.push_back(word);
    command.push_back(program_path("starve").string());
    command.push_back("board");
    for (int from = 1;; from++) {
        SCOPED_TRACE("allocation " + std::to_string(from));
        ASSERT_LT(from, 100) << "every allocation failed";
        scratch where;
        fs::create_directory(where.work() / "board");
        std::ofstream(where.work() / "board" / name, std::ios::binary) << "other content\n";
        command[3] = "STARVE_FROM=" + std::to_string(from);
        const run_result r = child(tool, "timeout", where, command).wait();
        EXPECT_EQ(names_in(where.work() / "board"), std::set<std::string>{name});
        if (r.status == 0) {
            EXPECT_EQ(slurp(where.work() / "board" / name), "half a file" + line_end());
            break;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "starve: out of memory" + line_end());
        EXPECT_EQ(slurp(where.work() / "board" / name), "other content\n");
    }
}

// On a console, a name outside the ANSI code page shows as it is: here a
// pseudo-terminal that script(1) gives the program under Wine, in a UTF-8
// locale, where bytes written as they are would show as other characters.
TEST(Windows, ConsoleShowsNamesOfAnyScript) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    NEED_SCRIPT();
    scratch where;
    const std::string command =
        "cd '" + where.work().string() + "' && LC_ALL=C.UTF-8 script -qec '" +
        setting("TESTSET_LAUNCHER", "") + " " + program_path(lone_6in()).string() +
        " \xe2\x98\x83nope' /dev/null 2>&1";
    FILE *pty = popen(command.c_str(), "r");
    ASSERT_NE(pty, nullptr);
    std::string shown;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pty)) > 0;)
        shown.append(buf, n);
    pclose(pty);
    const std::string line =
        lone_6in() + ": cannot write into \xe2\x98\x83nope: " + std::string(std::strerror(ENOENT));
    EXPECT_NE(shown.find(line), std::string::npos) << shown;
    EXPECT_EQ(shown.find(lone_6in() + ":"), shown.rfind(lone_6in() + ":"))
        << "more than one line: " << shown;
}

// Under Wine, the Windows programs reach folders of any script, report
// them in UTF-8 on a pipe, and join the folder with the separator it
// uses itself.
TEST(Windows, FoldersOfAnyNameAndEitherSeparator) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    for (const std::string name : {"\xe2\x98\x83", "\xe6\x97\xa5\xe6\x9c\xac",
                                   "\xc3\xbc"
                                   "ber"}) {
        SCOPED_TRACE(name);
        scratch where;
        fs::create_directory(where.work() / name);
        const run_result written = run(lone_6in(), where, {name});
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(slurp(where.work() / name / "6.in"), expected(lone_6in(), "6.in"));
        fs::remove(where.work() / name / "6.in");
        fs::create_directory(where.work() / name / "6.in");
        const run_result failed = run(lone_6in(), where, {name});
        EXPECT_EQ(failed.err, lone_6in() + ": cannot write " + name +
                                  "\\6.in: " + std::strerror(EISDIR) + line_end());
    }
    scratch where;
    fs::create_directories(where.work() / "wstore" / "lat" / "6.in");
    for (const std::string folder : {"wstore/lat", "wstore\\lat", "wstore/lat/"}) {
        const run_result r = run(lone_6in(), where, {folder});
        const std::string sep = folder.find('\\') != std::string::npos ? "\\" : "/";
        const std::string joined = folder.back() == '/' ? folder : folder + sep;
        EXPECT_EQ(r.err, lone_6in() + ": cannot write " + joined +
                             "6.in: " + std::strerror(EISDIR) + line_end());
    }
    // A drive's current folder (Wine's Z: holds the current folder), and a
    // folder in it, named as typed: Z:6.in is not Z:\6.in.
    fs::create_directories(where.work() / "6.in");
    fs::create_directories(where.work() / "board" / "6.in");
    for (const auto &[folder, shown] :
         {std::pair{"Z:", "Z:6.in"}, std::pair{"Z:board", "Z:board\\6.in"}}) {
        const run_result r = run(lone_6in(), where, {folder});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(lone_6in() + ": cannot write ") + shown + ": " +
                             std::strerror(EISDIR) + line_end());
    }
}

// Windows refuses for a moment to replace a file that another program holds
// open: the rename is tried again for a second, then the run fails with
// the reason Windows gave, and the old file stays.
TEST(Windows, HeldFileIsReplacedOnceLetGoOrRefused) {
    NEED_LONE_6IN();
    NEED_WINDOWS();
    const program &p = find(lone_6in());
    for (const bool brief : {true, false}) {
        SCOPED_TRACE(brief ? "held for a moment" : "held for longer than the retries");
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const fs::path ready = where.root() / "ready";
        child holder(program_path("hold"), where, {"6.in", brief ? "500" : "8000", ready.string()});
        for (int i = 0; i < 3000 && !fs::exists(ready); i++)
            usleep(10000);
        ASSERT_TRUE(fs::exists(ready)) << "hold never held 6.in";
        const run_result result = run(p.name, where);
        const run_result held = holder.wait();

        EXPECT_EQ(held.status, 0) << held.err;
        EXPECT_EQ(result.out, "");
        if (brief) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(slurp(where.work() / "6.in"), expected(p.name, "6.in"));
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, lone_6in() + ": cannot write 6.in: " +
                                      std::string(std::strerror(EACCES)) + line_end());
            EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
        }
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    }
}

// A moment of a run under Wine: hold.exe holds the first file of the
// list's first program in folder f, so that the rename waits; once the
// temporary file is there, act() changes things, and the hold lets go.
run_result acting_while_the_rename_waits(const scratch &where, const std::function<void()> &act,
                                         bool &acted) {
    const program &p = programs[0];
    const std::string first = p.files.front();
    const fs::path f = where.work() / "f", ready = where.root() / "ready", go = where.root() / "go";
    child holder(program_path("hold"), where, {"f\\" + first, "until:" + on_z(go), on_z(ready)});
    for (int i = 0; i < 3000 && !fs::exists(ready); i++)
        usleep(10000);
    acted = false;
    if (!fs::exists(ready)) {
        ADD_FAILURE() << "hold never held f\\" << first;
        holder.wait();
        return {};
    }
    child c(program_path(p.name), where, {"f"});
    const std::string temporary = "." + first + ".";
    for (int i = 0; i < 3000 && !acted; i++) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(f, ec))
            acted = acted || entry.path().filename().string().rfind(temporary, 0) == 0;
        if (!acted)
            usleep(10000);
    }
    if (acted)
        act();
    std::ofstream(go) << "go\n";
    const run_result r = c.wait();
    holder.wait();
    return r;
}

// The run's first program's files in folder f of where, other content in
// each, for acting_while_the_rename_waits().
fs::path set_in_f(const program &p, const scratch &where) {
    const fs::path f = where.work() / "f";
    fs::create_directory(f);
    for (const std::string &file : p.files)
        std::ofstream(f / file) << "other content\n";
    return f;
}

// The temporary file is named by its path on Windows: a folder moved or
// replaced while the rename waits takes the file with it, and the run
// says that it may be left, where it was made. The old file stays.
TEST(Windows, FolderMovedWhileTheRenameWaitsIsSaid) {
    NEED_WINDOWS();
    const program &p = programs[0];
    const std::string first = p.files.front();
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "moved");
        // The rename's tries last a second: a machine so loaded that the
        // folder moves only after them sees the run refused for the held
        // file, with nothing left, and the run is made again, a few times.
        bool moved_in_time = false;
        for (int attempt = 0; attempt < 5 && !moved_in_time; attempt++) {
            scratch where;
            const fs::path f = where.work() / "f", g = where.work() / "g";
            fs::create_directory(f);
            for (const std::string &file : p.files)
                std::ofstream(f / file) << "other content\n";
            bool acted = false;
            const run_result r = acting_while_the_rename_waits(
                where,
                [&] {
                    fs::rename(f, g);
                    if (replaced)
                        fs::create_directory(f);
                },
                acted);
            ASSERT_TRUE(acted) << "no temporary file was made";
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(slurp(g / first), "other content\n");
            const std::string held = std::string(p.name) + ": cannot write f\\" + first + ": " +
                                     std::strerror(EACCES) + line_end();
            if (r.err == held &&
                names_in(g) == std::set<std::string>(p.files.begin(), p.files.end()))
                continue;
            moved_in_time = true;
            const std::string start = std::string(p.name) + ": cannot write f\\" + first + ": " +
                                      std::strerror(ENOENT) + " (f\\." + first + ".";
            EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
            EXPECT_TRUE(ends_with(r.err, " may be left)" + line_end())) << r.err;
            if (replaced) {
                EXPECT_EQ(names_in(f), std::set<std::string>{});
            }
        }
        EXPECT_TRUE(moved_in_time) << "the folder never moved while the rename waited";
    }
}

// A folder put at the file's name while the rename waits is refused as the
// look refuses one: "Is a directory", and the temporary file goes.
TEST(Windows, FolderPutAtTheNameWhileTheRenameWaitsIsADirectory) {
    NEED_WINDOWS();
    const program &p = programs[0];
    const std::string first = p.files.front();
    scratch where;
    const fs::path f = set_in_f(p, where);
    bool acted = false;
    const run_result r = acting_while_the_rename_waits(
        where,
        [&] {
            fs::remove(f / first);
            fs::create_directory(f / first);
        },
        acted);
    ASSERT_TRUE(acted) << "no temporary file was made";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": cannot write f\\" + first + ": " +
                         std::strerror(EISDIR) + line_end());
    EXPECT_TRUE(fs::is_directory(f / first));
    EXPECT_EQ(names_in(f), std::set<std::string>(p.files.begin(), p.files.end()));
}

// A file made read-only while the rename waits is refused at the next try,
// as the first look would refuse it: the old bytes and the attribute stay.
TEST(Windows, FileMadeReadOnlyWhileTheRenameWaitsIsRefused) {
    NEED_WINDOWS();
    const program &p = programs[0];
    const std::string first = p.files.front();
    scratch where;
    const fs::path f = set_in_f(p, where);
    bool acted = false;
    // Wine shows a file that no one may write as read-only.
    const run_result r = acting_while_the_rename_waits(
        where, [&] { fs::permissions(f / first, static_cast<fs::perms>(0444)); }, acted);
    ASSERT_TRUE(acted) << "no temporary file was made";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": cannot write f\\" + first + ": " +
                         std::strerror(EACCES) + line_end());
    EXPECT_EQ(slurp(f / first), "other content\n");
    EXPECT_EQ(attributes_of(where, "f\\" + first).find('R') != std::string::npos, true);
    EXPECT_EQ(names_in(f), std::set<std::string>(p.files.begin(), p.files.end()));
}

// The pages as HTML, which a Windows user opens without man: a reference
// to a page of the set leads to that page's file beside it, and no link
// leads to a page that the package does not hold.
TEST(Windows, ManualPagesLinkToOneAnotherOnly) {
    NEED_WINDOWS();
    const fs::path doc = program_path(programs[0].name).parent_path() / "doc";
    if (!fs::exists(doc))
        GTEST_SKIP() << "this build made no HTML pages (mandoc was not found)";
    // A page of section 1 is NAME.html, of another NAME.SECTION.html.
    std::set<std::string> pages = {"testsets", "testsets.7"};
    for (const program &p : programs)
        pages.insert(p.name);
    EXPECT_EQ(names_in(doc).size(), pages.size());
    const std::regex link(R"re(<a class="Xr"( href="([^"]*)")?>([a-z]+)\((\d)\)</a>)re");
    for (const std::string &page : pages) {
        SCOPED_TRACE(page);
        const std::string html = slurp(doc / (page + ".html"));
        ASSERT_FALSE(html.empty());
        int within = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) {
            const std::string href = (*it)[2], section = (*it)[4];
            const std::string name = (*it)[3].str() + (section == "1" ? "" : "." + section);
            if (pages.count(name) != 0) {
                EXPECT_EQ(href, name + ".html");
                within++;
            } else {
                EXPECT_EQ(href, "") << name << " is not in the package";
            }
        }
        EXPECT_GT(within, 0) << "no page of the set is referred to";
    }
}

} // namespace
