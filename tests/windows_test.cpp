// What only the Windows programs meet, run under Wine: folders of any
// script, the temporary file made only where no file stands, a file held
// open by another program, a pipe written in place with the Windows line
// end, and a check that leaves the Windows temporary folder alone.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

#define NEED_WINDOWS()                                                                             \
    do {                                                                                           \
        if (!windows())                                                                            \
            GTEST_SKIP() << "a test of the Windows programs";                                      \
    } while (0)

// Wine's process numbers are small and few: another run's file planted at
// every one of them is never written over, and the run still writes.
TEST(Windows, StaleTemporaryFilesAreNeverOverwritten) {
    NEED_WINDOWS();
    scratch where;
    for (int pid = 1; pid <= 4096; pid++)
        std::ofstream(where.work() / (".6.in." + std::to_string(pid))) << "stale\n";
    const run_result r = run("latticor", where);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(where.work() / "6.in"), expected("latticor", "6.in"));
    int kept = 0;
    for (int pid = 1; pid <= 4096; pid++)
        kept += slurp(where.work() / (".6.in." + std::to_string(pid))) == "stale\n";
    EXPECT_EQ(kept, 4096);
    EXPECT_EQ(names_in(where.work()).size(), 4097u);
}

// A named pipe at the test name is written in place, in text mode.
TEST(Windows, PipeInPlaceGetsTheWindowsLineEnd) {
    NEED_WINDOWS();
    scratch where;
    const fs::path name = where.work() / "6.in";
    ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] {
        std::ifstream in(name, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    });
    const run_result r = run("latticor", where);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, expected("latticor", "6.in"));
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
        ASSERT_EQ(run("deckmire", where).status, 0);
        if (!right)
            std::ofstream(where.work() / "8.in") << "1\n";
        const run_result r = run("deckmire", where, {"--check"});
        EXPECT_EQ(r.status, right ? 0 : 1) << r.err;
    }
    EXPECT_EQ(temporary_files(), before);
}

// Memory that runs out while a file is written ends the run with one line
// and leaves the file as it was: the handler allocates nothing, or it would
// be called again from within until the stack is gone.
TEST(Windows, OutOfMemoryIsOneLineAndLeavesNothing) {
    if (!windows())
        GTEST_SKIP() << "a test of the Windows programs";
    scratch where;
    fs::create_directory(where.work() / "board");
    std::ofstream(where.work() / "board" / "6.in", std::ios::binary) << "other content\n";
    const run_result r = run("starve", where, {"board"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "starve: out of memory" + line_end());
    EXPECT_EQ(names_in(where.work() / "board"), std::set<std::string>{"6.in"});
    EXPECT_EQ(slurp(where.work() / "board" / "6.in"), "other content\n");
}

// On a console, a name outside the ANSI code page shows as it is: here a
// pseudo-terminal that script(1) gives the program under Wine, in a UTF-8
// locale, where bytes written as they are would show as other characters.
TEST(Windows, ConsoleShowsNamesOfAnyScript) {
    if (!windows())
        GTEST_SKIP() << "a test of the Windows programs";
    if (std::system("script -V >/dev/null 2>&1") != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "script(1) is missing, and CI must run this test";
        GTEST_SKIP() << "script(1) is missing: the console is not tested";
    }
    scratch where;
    const std::string command =
        "cd '" + where.work().string() + "' && LC_ALL=C.UTF-8 script -qec '" +
        setting("TESTSET_LAUNCHER", "") + " " + program_path("latticor").string() +
        " \xe2\x98\x83nope' /dev/null 2>&1";
    FILE *pty = popen(command.c_str(), "r");
    ASSERT_NE(pty, nullptr);
    std::string shown;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pty)) > 0;)
        shown.append(buf, n);
    pclose(pty);
    const std::string line =
        "latticor: cannot write into \xe2\x98\x83nope: " + std::string(std::strerror(ENOENT));
    EXPECT_NE(shown.find(line), std::string::npos) << shown;
    EXPECT_EQ(shown.find("latticor:"), shown.rfind("latticor:")) << "more than one line: " << shown;
}

// Under Wine, the Windows programs reach folders of any script, report
// them in UTF-8 on a pipe, and join the folder with the separator it
// uses itself.
TEST(Windows, FoldersOfAnyNameAndEitherSeparator) {
    if (!windows())
        GTEST_SKIP() << "a test of the Windows programs";
    for (const std::string name : {"\xe2\x98\x83", "\xe6\x97\xa5\xe6\x9c\xac",
                                   "\xc3\xbc"
                                   "ber"}) {
        SCOPED_TRACE(name);
        scratch where;
        fs::create_directory(where.work() / name);
        const run_result written = run("latticor", where, {name});
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(slurp(where.work() / name / "6.in"), expected("latticor", "6.in"));
        fs::remove(where.work() / name / "6.in");
        fs::create_directory(where.work() / name / "6.in");
        const run_result failed = run("latticor", where, {name});
        EXPECT_EQ(failed.err, "latticor: cannot write " + name +
                                  "\\6.in: " + std::strerror(EISDIR) + line_end());
    }
    scratch where;
    fs::create_directories(where.work() / "wstore" / "lat" / "6.in");
    for (const std::string folder : {"wstore/lat", "wstore\\lat", "wstore/lat/"}) {
        const run_result r = run("latticor", where, {folder});
        const std::string sep = folder.find('\\') != std::string::npos ? "\\" : "/";
        const std::string joined = folder.back() == '/' ? folder : folder + sep;
        EXPECT_EQ(r.err, "latticor: cannot write " + joined + "6.in: " + std::strerror(EISDIR) +
                             line_end());
    }
    // A drive's current folder (Wine's Z: holds the current folder), and a
    // folder in it, named as typed: Z:6.in is not Z:\6.in.
    fs::create_directories(where.work() / "6.in");
    fs::create_directories(where.work() / "board" / "6.in");
    for (const auto &[folder, shown] :
         {std::pair{"Z:", "Z:6.in"}, std::pair{"Z:board", "Z:board\\6.in"}}) {
        const run_result r = run("latticor", where, {folder});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("latticor: cannot write ") + shown + ": " +
                             std::strerror(EISDIR) + line_end());
    }
}

// Windows refuses for a moment to replace a file that another program holds
// open: the rename is tried again for a second, then the run fails with
// the reason Windows gave, and the old file stays.
TEST(Windows, HeldFileIsReplacedOnceLetGoOrRefused) {
    if (!windows())
        GTEST_SKIP() << "only Windows refuses to replace a file held open";
    const program &p = find("latticor");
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
            EXPECT_EQ(result.err, "latticor: cannot write 6.in: " +
                                      std::string(std::strerror(EACCES)) + line_end());
            EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
        }
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    }
}

} // namespace
