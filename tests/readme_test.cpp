// The README's examples for CI, taken from README.md as they stand and run
// against a right set, a wrong one, a missing program and one that ends as
// Ctrl-C ends a run: the sh one natively, the batch file under Wine's cmd.
#include "harness.h"

#include <fstream>

namespace {

// The first block fenced as lang whose text holds marker.
std::string readme_block(const std::string &lang, const std::string &marker) {
    std::ifstream in(README_PATH);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line == "```" + lang) {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            if (block.find(marker) != std::string::npos)
                return block;
            inside = false;
        } else if (inside) {
            block += line + "\n";
        }
    }
    ADD_FAILURE() << "README.md has no ```" << lang << " block with " << marker;
    return "";
}

// How the programs stand for a row: each right, one set wrong, one
// program missing, one ending as Ctrl-C does.
enum class state { right, wrong_set, missing, ended, wrong_and_ended };

struct example_case {
    const char *name;
    state is;
    int status; // what the example exits with
};

const example_case example_cases[] = {
    {"right_sets", state::right, 0},
    {"a_wrong_set", state::wrong_set, 1},
    {"a_missing_program", state::missing, 2},
    {"a_program_ended_as_by_ctrl_c", state::ended, 2},
    {"a_wrong_set_and_an_ended_program", state::wrong_and_ended, 2},
};

std::ostream &operator<<(std::ostream &os, const example_case &c) {
    return os << c.name;
}

// bin/ with the programs, or what stands in for them, and sets/<program>
// with the sets as this build writes them.
void lay_out(const scratch &where, state is, const std::string &exe) {
    fs::create_directory(where.work() / "bin");
    for (const program &p : programs) {
        const fs::path in_bin = where.work() / "bin" / (std::string(p.name) + exe);
        const bool ended = (is == state::ended || is == state::wrong_and_ended) &&
                           p.name == std::string(programs[0].name);
        if (!(is == state::missing && &p == &programs[std::size(programs) - 1])) {
            if (ended && windows())
                fs::copy_file(program_path("ended"), in_bin);
            else if (ended)
                std::ofstream(in_bin) << "#!/bin/sh\nkill -INT $$\n";
            else
                fs::copy_file(program_path(p.name), in_bin);
            fs::permissions(in_bin, fs::perms::owner_all);
        }
        const fs::path set = where.work() / "sets" / p.name;
        fs::create_directories(set);
        for (const std::string &file : p.files)
            std::ofstream(set / file, std::ios::binary) << expected(p.name, file);
    }
    if (is == state::wrong_set || is == state::wrong_and_ended) {
        const program &p = programs[std::size(programs) - 1];
        std::ofstream(where.work() / "sets" / p.name / p.files.front(), std::ios::binary)
            << "1 2 3" << line_end();
    }
}

// The CI examples check every program of the list: a program added to
// the list and not to them would go unchecked.
TEST(ReadmeExamples, NameEveryProgram) {
    for (const auto &[lang, marker] :
         {std::pair{"sh", "worst=0"}, std::pair{"powershell", "$worst = 0"},
          std::pair{"bat", "set worst=0"}}) {
        const std::string block = readme_block(lang, marker);
        for (const program &p : programs)
            EXPECT_NE(block.find(p.name), std::string::npos)
                << "the README's " << lang << " example does not check " << p.name;
    }
}

class ReadmeExample : public testing::TestWithParam<example_case> {};

TEST_P(ReadmeExample, ShFailsOnAnyFailure) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the sh example runs this build's own programs; the batch file is Wine's";
    const example_case &row = GetParam();
    scratch where;
    lay_out(where, row.is, "");
    const std::string bin = (where.work() / "bin").string();
    const run_result r = child(tool, "sh", where, {"-c", readme_block("sh", "worst=0")}, [&bin] {
                             as_a_user();
                             setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
                         }).wait();
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_P(ReadmeExample, BatchFileUnderWineCmdFailsOnAnyFailure) {
    if (!windows())
        GTEST_SKIP() << "the batch file runs the Windows programs, under Wine";
    const example_case &row = GetParam();
    scratch where;
    lay_out(where, row.is, ".exe");
    std::string batch;
    for (const char c : readme_block("bat", "exit /b %worst%"))
        batch += c == '\n' ? "\r\n" : std::string(1, c);
    std::ofstream(where.work() / "check.bat", std::ios::binary) << batch;
    const run_result r = child(fs::path("cmd"), where, {"/c", "check.bat"}).wait();
    EXPECT_EQ(r.status, row.status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(All, ReadmeExample, testing::ValuesIn(example_cases),
                         row_name<example_case>);

} // namespace
