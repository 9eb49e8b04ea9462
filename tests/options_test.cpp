// The options and the folder operand: what each answers, refuses or writes
// where.
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// The first option decides: -h, -?, /? and --help print the usage,
// --version the version and --list the files, on standard output; any
// other option, or a second word, is refused on standard error, and so is
// --list with anything else. None of them writes a file.
enum class answer { help, version, list, refused, extra, bad_eol, no_eol, list_alone };

struct option_case {
    const char *program;
    std::vector<std::string> args;
    answer expect;
    const char *refused = ""; // the argument named in the refusal
};

std::ostream &operator<<(std::ostream &os, const option_case &c) {
    os << c.program;
    for (const std::string &arg : c.args)
        os << ' ' << arg;
    return os;
}

class Options : public testing::TestWithParam<option_case> {};

TEST_P(Options, AnswerAndWriteNothing) {
    const option_case &c = GetParam();
    scratch where;
    // Folders of those names, so that a word taken for one would be written.
    for (const char *folder : {"folder", "more"})
        fs::create_directory(where.work() / folder);
    run_result result = run(c.program, where, c.args);
    switch (c.expect) {
    case answer::version:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::string(c.program) + " (testsets) " TESTSET_VERSION + line_end());
        break;
    case answer::list: {
        std::string files;
        for (const std::string &file : find(c.program).files)
            files += file + line_end();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, files);
        break;
    }
    case answer::list_alone:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(c.program) + ": --list takes nothing more" + line_end() +
                                  usage(c.program));
        break;
    case answer::help:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind(usage(c.program), 0), 0u) << result.out;
        // It names the files the program writes, each option, and where
        // the manual is.
        EXPECT_NE(result.out.find(find(c.program).files.front()), std::string::npos) << result.out;
        for (const char *option : {"--check", "--eol=lf, --eol=crlf", "--version", "--list"})
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        // This platform's own line end, and /? where it asks for help.
        EXPECT_NE(result.out.find(windows() ? "text (\\r\\n)" : "text (\\n)"), std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("/?") != std::string::npos, windows()) << result.out;
        EXPECT_NE(result.out.find(windows()
                                      ? std::string("share\\doc\\testsets\\") + c.program + ".html"
                                      : std::string("manual page ") + c.program + "(1)"),
                  std::string::npos)
            << result.out;
        break;
    case answer::refused:
    case answer::extra:
    case answer::bad_eol:
    case answer::no_eol:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(c.program) + ": " +
                                  (c.expect == answer::extra     ? "extra operand '"
                                   : c.expect == answer::bad_eol ? "--eol takes lf or crlf, not '"
                                   : c.expect == answer::no_eol  ? "--eol takes lf or crlf"
                                                                 : "unknown option '") +
                                  c.refused + (c.expect == answer::no_eol ? "" : "'") + line_end() +
                                  usage(c.program));
        break;
    }
    EXPECT_EQ(names_in(where.work()), (std::set<std::string>{"folder", "more"}));
    EXPECT_TRUE(names_in(where.work() / "folder").empty());
    EXPECT_TRUE(names_in(where.work() / "more").empty());
}

std::vector<option_case> option_cases() {
    // Any program of the list: the options are the same for each.
    const auto any = [](std::size_t i) { return programs[i % std::size(programs)].name; };
    std::vector<option_case> cases;
    for (const program &p : programs) {
        cases.push_back({p.name, {"--help"}, answer::help});
        cases.push_back({p.name, {"--version"}, answer::version});
        cases.push_back({p.name, {"--list"}, answer::list});
    }
    // --list alone: with a folder or another option, it is refused.
    cases.push_back({any(1), {"--list", "folder"}, answer::list_alone});
    cases.push_back({any(2), {"folder", "--list"}, answer::list_alone});
    cases.push_back({any(3), {"--check", "--list"}, answer::list_alone});
    cases.push_back({any(0), {"--help", "--list"}, answer::help});
    for (const char *help : {"-h", "-?"})
        cases.push_back({any(2), {help}, answer::help});
    // A Windows habit; elsewhere a path (see Folder).
    if (windows())
        cases.push_back({any(2), {"/?"}, answer::help});
    // Refused rather than taken for a plain run, which would replace files.
    cases.push_back({any(3), {"--hlep"}, answer::refused, "--hlep"});
    cases.push_back({any(0), {"-x"}, answer::refused, "-x"});
    cases.push_back({any(1), {"-"}, answer::refused, "-"});
    // The first option decides, before or after a folder; all after it is
    // not looked at.
    cases.push_back({any(2), {"--verbose", "--help"}, answer::refused, "--verbose"});
    cases.push_back({any(2), {"--help", "--bogus"}, answer::help});
    cases.push_back({any(3), {"folder", "--version"}, answer::version});
    cases.push_back({any(1), {"folder", "more", "--help"}, answer::help});
    // One folder at most, options ended or not.
    cases.push_back({any(0), {"folder", "more"}, answer::extra, "more"});
    cases.push_back({any(2), {"folder", "--", "more"}, answer::extra, "more"});
    cases.push_back({any(3), {"--", "folder", "--help"}, answer::extra, "--help"});
    // A line end that is neither, written or checked; --eol=lf goes with
    // the others.
    cases.push_back({any(2), {"--eol=cr"}, answer::bad_eol, "cr"});
    cases.push_back({any(1), {"--check", "--eol="}, answer::bad_eol, ""});
    cases.push_back({any(0), {"--eol=LF"}, answer::bad_eol, "LF"});
    cases.push_back({any(2), {"--eol=crlfx"}, answer::bad_eol, "crlfx"});
    cases.push_back({any(0), {"--eol=lff"}, answer::bad_eol, "lff"});
    // The value as the next word, as getopt_long takes it: none is refused.
    cases.push_back({any(3), {"--eol"}, answer::no_eol});
    cases.push_back({any(3), {"--eol", "cr", "folder"}, answer::bad_eol, "cr"});
    cases.push_back({any(2), {"--eol=lf", "--help"}, answer::help});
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
            else if (ch == '-' && arg == "--")
                name += "end";
            else if (ch == '=')
                name += "_is_";
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(All, Options, testing::ValuesIn(option_cases()), option_name);

// A folder given on the command line gets the files, exactly as if the
// program ran there; the current folder is left as it is either way.
struct folder_case {
    const char *name;
    std::vector<std::string> args; // ABS stands for the absolute folder
    const char *into;              // where the files go, or null for a refusal
    int status;
    const char *why = "";        // the reason given for status 1, on every platform
    const char *end = "";        // the line end written, or empty for the platform's
    bool posix = false;          // a row for POSIX alone
    const char *shown = nullptr; // the folder as a report quotes it, where it does
};

const folder_case folder_cases[] = {
    {"relative", {"board"}, "work/board", 0},
    {"absolute", {"ABS"}, "abs", 0},
    {"dash_name", {"--", "-dir"}, "work/-dir", 0},
    {"nested", {"board/inner"}, "work/board/inner", 0},
    {"missing", {"missing"}, nullptr, 1, "No such file or directory"},
    {"a_file", {"plain.txt"}, nullptr, 1, "Not a directory"},
    {"two", {"board", "plain.txt"}, nullptr, 2},
    // After "--", an option's form is a folder's name.
    {"eol_after_the_end_of_options", {"--", "--eol=lf"}, "work/--eol=lf", 0},
    {"eol_value_as_the_next_word", {"--eol", "lf", "board"}, "work/board", 0, "", "\n"},
    {"eol_value_as_the_next_word_crlf", {"board", "--eol", "crlf"}, "work/board", 0, "", "\r\n"},
    {"last_eol_counts", {"--eol=lf", "board", "--eol=crlf"}, "work/board", 0, "", "\r\n"},
    {"last_eol_counts_lf", {"--eol", "crlf", "--eol=lf", "board"}, "work/board", 0, "", "\n"},
    {"slash_question_is_a_path", {"/?"}, nullptr, 1, "No such file or directory", "", true, "'/?'"},
};

std::ostream &operator<<(std::ostream &os, const folder_case &c) {
    return os << c.name;
}

class Folder : public testing::TestWithParam<folder_case> {};

TEST_P(Folder, GetsTheFilesOrIsRefused) {
    const folder_case &c = GetParam();
    if (c.posix && windows())
        GTEST_SKIP() << "on Windows this word asks for help";
    const program &p = programs[0];
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    for (const char *dir : {"work/board/inner", "work/-dir", "work/--eol=lf", "abs"})
        fs::create_directories(where.root() / dir);
    std::ofstream(where.work() / "plain.txt") << "a file\n";
    std::vector<std::string> args = c.args;
    for (std::string &arg : args)
        if (arg == "ABS")
            arg = (where.root() / "abs").string();

    const run_result result = run(p.name, where, args);

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 1) {
        EXPECT_EQ(result.err, std::string(p.name) + ": cannot write into " +
                                  (c.shown != nullptr ? c.shown : args.back()) + ": " + c.why +
                                  line_end());
    } else if (c.status == 2) {
        EXPECT_EQ(result.err, std::string(p.name) + ": extra operand '" + args.back() + "'" +
                                  line_end() + usage(p.name));
    } else {
        EXPECT_EQ(result.err, "");
    }
    for (const char *dir :
         {"work/board", "work/board/inner", "work/-dir", "work/--eol=lf", "abs"}) {
        std::set<std::string> files;
        if (c.into != nullptr && c.into == std::string(dir))
            files.insert(p.files.begin(), p.files.end());
        if (dir == std::string("work/board"))
            files.insert("inner");
        EXPECT_EQ(names_in(where.root() / dir), files) << dir;
    }
    if (c.into != nullptr) {
        for (const std::string &file : p.files)
            EXPECT_EQ(slurp(where.root() / c.into / file),
                      *c.end != '\0' ? expected(p.name, file, c.end) : expected(p.name, file))
                << file;
    }
    std::set<std::string> names(p.files.begin(), p.files.end());
    names.insert({"board", "-dir", "--eol=lf", "plain.txt"});
    EXPECT_EQ(names_in(where.work()), names);
    for (const auto &[file, text] : before)
        EXPECT_EQ(slurp(where.work() / file), text) << file;
}

INSTANTIATE_TEST_SUITE_P(All, Folder, testing::ValuesIn(folder_cases), row_name<folder_case>);

TEST(Options, FailedWriteOfTheAnswerIsReported) {
    scratch where;
    run_result result = run(programs[0].name, where, {"--help"}, [] {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0)
            _exit(125);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(programs[0].name) + ": cannot write standard output: " +
                              std::string(std::strerror(ENOSPC)) + line_end());
    EXPECT_TRUE(names_in(where.work()).empty());
}

// A pipe whose reader has gone, SIGPIPE ignored as a shell's caller may
// leave it: the reason is "Broken pipe", on Windows as elsewhere.
TEST(Options, HelpToAPipeWithNoReaderIsReported) {
    scratch where;
    const run_result result = run(programs[0].name, where, {"--help"}, [] {
        int ends[2];
        if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 1) < 0 ||
            signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            _exit(125);
        close(ends[1]);
    });
    // Under Wine, once in a while under load, a process of Wine's that
    // shares these handles crashes on the dead pipe and says so first, in
    // a line of its own ("wine: Unhandled page fault ..."): Wine's line,
    // not the program's, which is left out.
    std::string said = result.err;
    while (windows() && said.rfind("wine: ", 0) == 0 && said.find('\n') != std::string::npos)
        said.erase(0, said.find('\n') + 1);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(said, std::string(programs[0].name) + ": cannot write standard output: " +
                        std::string(std::strerror(EPIPE)) + line_end())
        << result.err;
    EXPECT_TRUE(names_in(where.work()).empty());
}

// A terminal whose other end is gone fails the write of --help with EIO,
// which /dev/full never gives.
TEST(Options, HelpToAGoneTerminalIsReported) {
    if (!setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the launcher writes to the terminal too";
    scratch where;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    // The program writes only once every copy of the master is closed: the
    // child's at once, the test's before it lets the child go on.
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    child c(program_path(programs[0].name), where, {"--help"}, [master, slave, go] {
        const int tty = open(slave.c_str(), O_WRONLY | O_NOCTTY);
        if (tty < 0 || dup2(tty, 1) < 0)
            _exit(125);
        close(master);
        close(tty);
        close(go[1]);
        char ch;
        if (read(go[0], &ch, 1) != 0)
            _exit(125);
    });
    close(master);
    close(go[0]);
    close(go[1]);
    const run_result result = c.wait();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(programs[0].name) + ": cannot write standard output: " +
                              std::string(std::strerror(EIO)) + line_end());
    EXPECT_TRUE(names_in(where.work()).empty());
}

} // namespace
