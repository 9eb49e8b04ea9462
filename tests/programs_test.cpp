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

// --eol names the line end on every platform: "\n" exactly as the expected
// files hold it, or "\r\n", the original programs' bytes. Over old files
// and into a fresh folder alike.
TEST_P(Program, WritesTheLineEndAsked) {
    const program &p = GetParam();
    for (const bool crlf : {false, true}) {
        for (const bool over_old : {false, true}) {
            SCOPED_TRACE(std::string(crlf ? "--eol=crlf" : "--eol=lf") +
                         (over_old ? ", over old files" : ""));
            scratch where;
            if (over_old)
                for (const std::string &file : p.files)
                    std::ofstream(where.work() / file) << "old\n";
            const run_result r = run(p.name, where, {crlf ? "--eol=crlf" : "--eol=lf"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(names_in(where.work()),
                      std::set<std::string>(p.files.begin(), p.files.end()));
            for (const std::string &file : p.files)
                EXPECT_EQ(slurp(where.work() / file), expected(p.name, file, crlf ? "\r\n" : "\n"))
                    << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Program, testing::ValuesIn(programs), name_of);

} // namespace
