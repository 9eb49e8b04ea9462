// Runs each program as a user would, in a fresh empty folder, and checks
// exactly what it wrote, printed and returned; and its options.
#include "harness.h"

#include <cctype>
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
// The first option decides: -h, -?, /? and --help print the usage and
// --version the version, on standard output; any other option is refused
// on standard error. Neither writes a file. Words that are not options are
// ignored, and so is all after the first option or "--".
enum class answer { help, version, refused, test_set };

struct option_case {
    const char *program;
    std::vector<std::string> args;
    answer expect;
    const char *refused = ""; // the option named in the refusal
};

std::ostream &operator<<(std::ostream &os, const option_case &c) {
    os << c.program;
    for (const std::string &arg : c.args)
        os << ' ' << arg;
    return os;
}

class Options : public testing::TestWithParam<option_case> {};

TEST_P(Options, AnswerOrAreIgnored) {
    const option_case &c = GetParam();
    scratch where;
    run_result result = run(c.program, where, c.args);
    const std::string usage = std::string("usage: ") + c.program + " [-h | --help | --version]";
    switch (c.expect) {
    case answer::test_set:
        expect_test_set(find(c.program), where, result);
        return;
    case answer::version:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::string(c.program) + " (testsets) " TESTSET_VERSION + line_end());
        break;
    case answer::help:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind(usage + line_end(), 0), 0u) << result.out;
        // It names the files the program writes.
        EXPECT_NE(result.out.find(find(c.program).files.front()), std::string::npos) << result.out;
        break;
    case answer::refused:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(c.program) + ": unknown option '" + c.refused + "'" +
                                  line_end() + usage + line_end());
        break;
    }
    EXPECT_TRUE(names_in(where.work()).empty());
}

std::vector<option_case> option_cases() {
    std::vector<option_case> cases;
    for (const program &p : programs) {
        cases.push_back({p.name, {"--help"}, answer::help});
        cases.push_back({p.name, {"--version"}, answer::version});
    }
    for (const char *help : {"-h", "-?", "/?"})
        cases.push_back({"latticor", {help}, answer::help});
    // Refused rather than taken for a plain run, which would replace files.
    cases.push_back({"deckmire", {"--hlep"}, answer::refused, "--hlep"});
    cases.push_back({"scrivlet", {"-x"}, answer::refused, "-x"});
    cases.push_back({"tallomer", {"-"}, answer::refused, "-"});
    // The first option decides; words are ignored before it and all after.
    cases.push_back({"latticor", {"--verbose", "--help"}, answer::refused, "--verbose"});
    cases.push_back({"latticor", {"--help", "--bogus"}, answer::help});
    cases.push_back({"deckmire", {"folder", "--version"}, answer::version});
    cases.push_back({"scrivlet", {"folder", "more"}, answer::test_set});
    cases.push_back({"tallomer", {"--", "--help"}, answer::test_set});
    return cases;
}

// Test names of letters, digits and underscores only.
std::string option_name(const testing::TestParamInfo<option_case> &info) {
    std::string name = info.param.program;
    for (const std::string &arg : info.param.args) {
        name += '_';
        for (char ch : arg) {
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
            else if (ch == '/')
                name += "slash";
            else if (ch == '?')
                name += "q";
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(All, Options, testing::ValuesIn(option_cases()), option_name);

TEST(Options, FailedWriteOfTheAnswerIsReported) {
    scratch where;
    run_result result = run("scrivlet", where, {"--help"}, [] {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0)
            _exit(125);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scrivlet: cannot write standard output: " +
                              std::string(std::strerror(ENOSPC)) + line_end());
    EXPECT_TRUE(names_in(where.work()).empty());
}

} // namespace
