// Running out of memory cannot be provoked in a run of the programs: their
// few allocations fit in the heap that the C library sets up before main.
// So the output is driven here directly, and an allocation made to fail.
#include "output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;

static std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Ends the run as any failure does: one line, exit status 1, the test name
// as it was and no temporary file.
TEST(OutOfMemory, IsReportedAndLeavesNoTemporaryFile) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer ends a run that runs out of memory itself";
#endif
    const fs::path dir = fs::temp_directory_path() / ("output_test-" + std::to_string(std::rand()));
    fs::create_directories(dir);
    std::ofstream(dir / "6.in") << "other content\n";

    EXPECT_EXIT(
        {
            fs::current_path(dir);
            testset::output out("latticor");
            out.open("6.in");
            // Called, not a new-expression, so that it cannot be left out.
            void *volatile bytes = ::operator new(std::size_t(1) << 46);
            static_cast<void>(bytes);
        },
        testing::ExitedWithCode(1), "^latticor: out of memory\n$");

    EXPECT_EQ(names_in(dir), std::set<std::string>{"6.in"});
    std::ifstream in(dir / "6.in");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "other content\n");
    fs::remove_all(dir);
}
