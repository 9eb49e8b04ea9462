// The README's examples for CI, taken from README.md as they stand and run
// against a right set, a wrong one, a missing program and one that ends as
// Ctrl-C ends a run: the sh one natively, the batch file under Wine's cmd.
#include "harness.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

// The first block fenced as lang whose text holds marker.
std::string readme_block(const std::string &lang, const std::string &marker) {
    std::ifstream in(README_PATH);
    std::string block;
    // In a fenced block, and whether it is fenced as lang.
    bool inside = false, wanted = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line.rfind("```", 0) == 0) {
            inside = true;
            wanted = line == "```" + lang;
            block.clear();
        } else if (inside && line == "```") {
            if (wanted && block.find(marker) != std::string::npos)
                return block;
            inside = false;
        } else if (inside) {
            block += line + "\n";
        }
    }
    ADD_FAILURE() << "README.md has no ```" << lang << " block with " << marker;
    return "";
}

// How the programs stand for a row: each right, one set wrong or two, a
// checkout whose line ends git changed, one program missing, one ending
// as Ctrl-C does.
enum class state { right, wrong_set, two_wrong_sets, converted, missing, ended, wrong_and_ended };

struct example_case {
    const char *name;
    state is;
    int status; // what the example exits with
};

const example_case example_cases[] = {
    {"right_sets", state::right, 0},
    {"a_wrong_set", state::wrong_set, 1},
    {"two_wrong_sets", state::two_wrong_sets, 1},
    {"a_converted_checkout", state::converted, 1},
    {"a_missing_program", state::missing, 2},
    {"a_program_ended_as_by_ctrl_c", state::ended, 2},
    {"a_wrong_set_and_an_ended_program", state::wrong_and_ended, 2},
};

// The programs whose sets a row makes wrong: the last, and for two the
// one before it too.
std::vector<const program *> wrong_in(state is) {
    const std::size_t n = std::size(programs);
    if (is == state::wrong_set || is == state::wrong_and_ended)
        return {&programs[n - 1]};
    if (is == state::two_wrong_sets && n > 1)
        return {&programs[n - 2], &programs[n - 1]};
    return {};
}

std::ostream &operator<<(std::ostream &os, const example_case &c) {
    return os << c.name;
}

// bin/ with the programs, or what stands in for them, and sets/<program>
// with the sets as stored from Linux, each line ended in "\n", or as a
// checkout that git converted leaves them, in "\r\n".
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
            std::ofstream(set / file, std::ios::binary)
                << expected(p.name, file, is == state::converted ? "\r\n" : "\n");
    }
    for (const program *p : wrong_in(is))
        std::ofstream(where.work() / "sets" / p->name / p->files.front(), std::ios::binary)
            << "1 2 3\n";
}

// The shells a CI runner runs a step under.
struct shell {
    const char *name;
    std::vector<std::string> command;
};

const shell shells[] = {
    {"sh", {"sh", "-c"}},
    {"sh_e", {"sh", "-e", "-c"}},
    {"bash_eo_pipefail", {"bash", "--noprofile", "--norc", "-eo", "pipefail", "-c"}},
};

std::ostream &operator<<(std::ostream &os, const shell &sh) {
    return os << sh.name;
}

// script under sh, as a CI step runs it, with bin/ first on PATH.
run_result in_a_step(const shell &sh, const scratch &where, const std::string &script) {
    const std::string bin = (where.work() / "bin").string();
    std::vector<std::string> args(sh.command.begin() + 1, sh.command.end());
    args.push_back(script);
    return child(tool, sh.command.front(), where, args,
                 [&bin] {
                     as_a_user();
                     setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
                 })
        .wait();
}

// The status of a row, and each wrong set reported by its program.
void expect_reported(const example_case &row, const run_result &r) {
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, "");
    for (const program *p : wrong_in(row.is))
        EXPECT_NE(r.err.find(std::string(p->name) + ": sets/" + p->name + "/" + p->files.front() +
                             " differs"),
                  std::string::npos)
            << p->name << " is not reported: " << r.err;
}

class ReadmeExample : public testing::TestWithParam<example_case> {};
class ReadmeShExample : public testing::TestWithParam<std::tuple<example_case, shell>> {};

// The README's check of every set with the testsets command, the CI step,
// as it stands under every shell: the same statuses as the loop's.
TEST_P(ReadmeShExample, CommandFailsOnAnyFailureUnderEveryShell) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the sh example runs this build's own programs";
    const auto &[row, sh] = GetParam();
    scratch where;
    lay_out(where, row.is, "");
    fs::copy_file(program_path("testsets"), where.work() / "bin" / "testsets");
    const std::string both = readme_block("sh", "testsets --check");
    const std::string::size_type step = both.find("testsets --check");
    ASSERT_NE(step, std::string::npos);
    const run_result r = in_a_step(sh, where, both.substr(step));
    expect_reported(row, r);
    if (row.is == state::missing) {
        EXPECT_NE(r.err.find("testsets: cannot run "), std::string::npos) << r.err;
    }
    if (row.is == state::ended || row.is == state::wrong_and_ended) {
        EXPECT_NE(r.err.find(std::string("testsets: ") + programs[0].name + " was ended by SIGINT"),
                  std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ReadmeShExample,
                         testing::Combine(testing::ValuesIn(example_cases),
                                          testing::ValuesIn(shells)),
                         (pair_name<example_case, shell>));

// The command's batch file, as it stands, from the folder that holds bin\:
// the statuses of the loop's.
TEST_P(ReadmeExample, CommandBatchFileUnderWineCmdFailsOnAnyFailure) {
    if (!windows())
        GTEST_SKIP() << "the batch file runs the Windows programs, under Wine";
    const example_case &row = GetParam();
    scratch where;
    lay_out(where, row.is, ".exe");
    fs::copy_file(program_path("testsets"), where.work() / "bin" / "testsets.exe");
    std::string batch;
    for (const char c : readme_block("bat", "testsets.exe --check"))
        batch += c == '\n' ? "\r\n" : std::string(1, c);
    std::ofstream(where.work() / "check.bat", std::ios::binary) << batch;
    const run_result r = child(fs::path("cmd"), where, {"/c", "check.bat"}).wait();
    EXPECT_EQ(r.status, row.status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(All, ReadmeExample, testing::ValuesIn(example_cases),
                         row_name<example_case>);

// Each fault that a check reports of a stored set in git, made to
// latticor's, whose set the README's mend names; a name that is not a
// regular file is removed first, as the README says.
struct fault {
    const char *name;
    std::function<void(const fs::path &file)> make;
    bool not_a_file = false;
};

std::ostream &operator<<(std::ostream &os, const fault &f) {
    return os << f.name;
}

const fault faults[] = {
    {"a_value_changed",
     [](const fs::path &file) { std::ofstream(file, std::ios::binary) << "30 30 1\n1 1\n"; }},
    {"missing", [](const fs::path &file) { fs::remove(file); }},
    {"converted_to_crlf",
     [](const fs::path &file) {
         std::ofstream(file, std::ios::binary) << expected("latticor", "6.in", "\r\n");
     }},
    {"a_byte_order_mark",
     [](const fs::path &file) {
         std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF" << slurp(file);
     }},
    {"an_extra_line",
     [](const fs::path &file) {
         std::ofstream(file, std::ios::app | std::ios::binary) << "1 1\n";
     }},
    {"a_link_to_nowhere",
     [](const fs::path &file) {
         fs::remove(file);
         fs::create_symlink("nowhere", file);
     }},
    {"a_temporary_file_left",
     [](const fs::path &file) {
         std::ofstream(file.parent_path() / ".6.in.4711", std::ios::binary) << "30 30\n";
     }},
    // As a run names its file where the first name was taken.
    {"a_later_attempts_temporary_file_left",
     [](const fs::path &file) {
         std::ofstream(file.parent_path() / ".6.in.4711.3", std::ios::binary) << "30 30\n";
     }},
    {"a_directory",
     [](const fs::path &file) {
         fs::remove(file);
         fs::create_directory(file);
         std::ofstream(file / "x") << "x\n";
     },
     true},
    {"a_named_pipe",
     [](const fs::path &file) {
         fs::remove(file);
         mkfifo(file.c_str(), 0644);
     },
     true},
};

class ReadmeMend : public testing::TestWithParam<fault> {};

TEST_P(ReadmeMend, ClearsTheFaultTheCheckReports) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the README's mend runs this build's own programs, under sh";
    if (!in_list("latticor"))
        GTEST_SKIP() << "the README's mend names latticor, which the list does not hold";
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is missing: the mend's git add is not run";
    const fault &f = GetParam();
    scratch where;
    // Every set stored, and the command beside the programs, as installed.
    lay_out(where, state::right, "");
    const fs::path bin = where.work() / "bin", set = where.work() / "sets" / "latticor";
    fs::copy_file(program_path("testsets"), bin / "testsets");
    const auto sh = [&](const std::string &script) {
        return child(tool, "sh", where, {"-e", "-c", script},
                     [&bin] {
                         as_a_user();
                         setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
                     })
            .wait();
    };
    const run_result stored = sh(
        "git init -q && git add sets && git -c user.name=t -c user.email=t@invalid commit -qm set");
    ASSERT_EQ(stored.status, 0) << stored.err;
    f.make(set / "6.in");
    const run_result found = sh("latticor --check --eol=lf sets/latticor");
    ASSERT_NE(found.status, 0) << "the check found nothing wrong";
    std::string mend = readme_block("sh", "git add sets");
    if (f.not_a_file)
        mend = readme_block("sh", "rm -r sets/latticor/6.in") + mend;
    const run_result mended = sh(mend);
    EXPECT_EQ(mended.status, 0) << "after \"" << found.err << "\": " << mended.err;
    const run_result checked = sh("testsets --check --eol=lf sets");
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    // What stands in sets/ is what git has been given.
    EXPECT_EQ(sh("git diff --quiet -- sets && test -z \"$(git ls-files --others -- sets)\"").status,
              0)
        << "the mend is not added to git";
    EXPECT_EQ(slurp(set / "6.in"), expected("latticor", "6.in", "\n"));
}

INSTANTIATE_TEST_SUITE_P(All, ReadmeMend, testing::ValuesIn(faults), row_name<fault>);

} // namespace

namespace {

// The README's .gitattributes lines after a `* text=auto`, as it says to
// put them: a checkout with core.autocrlf=true gives a stored set and a CI
// step's script back byte for byte, and the script runs under bash.
TEST(ReadmeAttributes, KeepSetsAndScriptsAsStored) {
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is missing: the attributes are not tried";
    std::string attributes;
    std::istringstream block(readme_block("", "*.sh text eol=lf"));
    for (std::string line; std::getline(block, line);)
        attributes += line + "\n";
    scratch where;
    const fs::path repo = where.work() / "repo";
    fs::create_directories(repo / "sets");
    std::ofstream(repo / ".gitattributes") << "* text=auto\n" << attributes;
    const std::string set = "1 2\r\n3 4\n";
    std::ofstream(repo / "sets" / "1.in", std::ios::binary) << set;
    const std::string script = "for f in sets/*.in; do\n    test -f \"$f\"\ndone\necho ran\n";
    std::ofstream(repo / "check.sh", std::ios::binary) << script;
    const auto sh = [&](const std::string &command) {
        return child(tool, "sh", where, {"-e", "-c", command}).wait();
    };
    ASSERT_EQ(sh("cd repo && git init -q && git add . && "
                 "git -c user.name=t -c user.email=t@invalid commit -qm set")
                  .status,
              0);
    ASSERT_EQ(sh("git -c core.autocrlf=true clone -q repo copy").status, 0);
    EXPECT_EQ(slurp(where.work() / "copy" / "sets" / "1.in"), set);
    EXPECT_EQ(slurp(where.work() / "copy" / "check.sh"), script);
    const run_result ran = sh("cd copy && bash --noprofile --norc -eo pipefail check.sh");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "ran\n");
}

} // namespace

namespace {

// The README's links to standard output, made from --list, as it stands
// but for the pager: the whole set comes out, in its order.
TEST(ReadmeStdout, LinksFromTheListGiveTheSet) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the links run this build's own programs, under sh";
    const std::string block = readme_block("sh", "ln -s /dev/stdout");
    const std::string::size_type program_at = block.find("$(") + 2;
    const std::string name = block.substr(program_at, block.find(' ', program_at) - program_at);
    NEED_PROGRAM(name);
    scratch where;
    fs::create_directory(where.work() / "bin");
    fs::copy_file(program_path(name), where.work() / "bin" / name);
    std::string script = block;
    const std::string::size_type pager = script.find("| less");
    ASSERT_NE(pager, std::string::npos);
    script.replace(pager, 6, "| cat");
    const run_result r = in_a_step(shells[0], where, script);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string whole;
    for (const std::string &file : find(name).files)
        whole += expected(name, file);
    EXPECT_TRUE(r.out == whole) << r.out.size() << " bytes, not the set's " << whole.size();
}

} // namespace
