// Runs each program as a user would, in a fresh empty folder, and checks
// exactly what it wrote, printed and returned.
#include "harness.h"

#include <fstream>

namespace {

void expect_test_set(const program &p, const scratch &where, const run_result &result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>(p.files.begin(), p.files.end()));
    for (const std::string &file : p.files)
        EXPECT_EQ(slurp(where.work() / file), expected(p.name, file)) << file;
}

class Program : public testing::TestWithParam<program> {};

TEST_P(Program, WritesItsTestSetSilently) {
    scratch where;
    run_result result = run(GetParam().name, where);
    expect_test_set(GetParam(), where, result);
}

TEST_P(Program, RewritesFilesLeftFromBefore) {
    scratch where;
    for (const std::string &file : GetParam().files)
        std::ofstream(where.work() / file) << std::string(70000, 'x') << '\n';
    run_result result = run(GetParam().name, where);
    expect_test_set(GetParam(), where, result);
}

INSTANTIATE_TEST_SUITE_P(All, Program, testing::ValuesIn(programs), name_of);

} // namespace
