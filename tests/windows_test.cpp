// What only the Windows programs meet, run under Wine: the temporary file
// made only where no file stands, a pipe written in place with the Windows
// line end, and a check that leaves the Windows temporary folder alone.
#include "harness.h"

#include <fstream>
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

} // namespace
