// The main of programs_test: the programs are looked for first, and a
// missing one is said once, by its path, instead of in every test.
#include "harness.h"

#include <cstdio>
#include <cstring>

// The first program that is not there, or an empty path.
static fs::path missing_program() {
    for (const program &p : programs) {
        const fs::path path = program_path(p.name);
        if (!fs::is_regular_file(path))
            return path;
    }
    return {};
}

namespace {

// A program that is not there is said once, by its path, and no test runs.
class programs_there : public testing::Environment {
  public:
    void SetUp() override {
        const fs::path path = missing_program();
        ASSERT_TRUE(path.empty()) << "no program at " << path.string();
    }
};

} // namespace

// --programs-there: only that check, for CTest to run before the tests.
int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--programs-there") == 0) {
        const fs::path path = missing_program();
        if (path.empty())
            return 0;
        std::fprintf(stderr, "no program at %s\n", path.string().c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new programs_there);
    return RUN_ALL_TESTS();
}
