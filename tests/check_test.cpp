// --check against a stored set: silent and 0 where every file holds these
// values with either line end, else a line for each file that is not, and
// the folder exactly as it was.
#include "harness.h"

#include <fstream>
#include <grp.h>
#include <sys/stat.h>

namespace {

// What the stored set in "board" holds before the check.
enum class stored {
    own,        // the files as this build writes them
    other_end,  // with the line end that this build does not write
    mixed_ends, // every other line with the other line end
    digit,      // a digit of line 3 of the first file changed
    missing,    // the last file removed
    cut_end,    // the last line end of the first file cut
    added,      // a line added to the first file
    folder,     // a folder in place of the last file
    unreadable, // the first file readable by its owner alone, checked by another
    no_folder,  // no folder at all
    several,    // digit and missing at once: each file is checked
};

struct check_case {
    const char *name;
    stored how;
};

const check_case check_cases[] = {
    {"own", stored::own},
    {"other_line_end", stored::other_end},
    {"mixed_line_ends", stored::mixed_ends},
    {"digit_changed", stored::digit},
    {"file_missing", stored::missing},
    {"last_line_end_cut", stored::cut_end},
    {"line_added", stored::added},
    {"folder_at_a_name", stored::folder},
    {"unreadable", stored::unreadable},
    {"no_folder", stored::no_folder},
    {"several_at_once", stored::several},
};

// The files with the line end that this build does not write, on every
// line, or on every other one.
std::string other_ends(const std::string &text, bool every_other) {
    std::string out;
    bool other = true;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r')
            continue;
        if (text[i] == '\n') {
            out += (other != windows()) ? "\r\n" : "\n";
            other = every_other ? !other : true;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::size_t lines_of(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Check : public testing::TestWithParam<std::tuple<program, check_case>> {};

TEST_P(Check, SaysWhatDiffersAndWritesNothing) {
    const program &p = std::get<0>(GetParam());
    const stored how = std::get<1>(GetParam()).how;
    if (how == stored::unreadable && windows())
        GTEST_SKIP() << "no Unix modes for Windows programs";
    if (how == stored::several && p.files.size() == 1)
        GTEST_SKIP() << "one file: nothing more than file_missing";
    scratch where;
    const fs::path board = where.work() / "board";
    const std::string first = p.files.front(), last = p.files.back();
    const std::string sep = windows() ? "\\" : "/";
    const std::string prefix = std::string(p.name) + ": board" + sep;
    std::string want; // the lines on standard error
    if (how != stored::no_folder) {
        fs::create_directory(board);
        for (const std::string &file : p.files) {
            const std::string text = expected(p.name, file);
            std::ofstream(board / file, std::ios::binary)
                << (how == stored::other_end    ? other_ends(text, false)
                    : how == stored::mixed_ends ? other_ends(text, true)
                                                : text);
        }
    }
    const std::string text = expected(p.name, first);
    if (how == stored::digit || how == stored::several) {
        std::string changed = text;
        std::size_t at = 0;
        for (int line = 1; line < 3; line++)
            at = changed.find('\n', at) + 1;
        changed[at] = changed[at] == '9' ? '8' : static_cast<char>(changed[at] + 1);
        std::ofstream(board / first, std::ios::binary) << changed;
        want += prefix + first + " differs from line 3" + line_end();
    }
    if (how == stored::missing || how == stored::several) {
        fs::remove(board / last);
        want += prefix + last + " is missing" + line_end();
    }
    if (how == stored::cut_end) {
        std::ofstream(board / first, std::ios::binary) << text.substr(0, text.rfind(line_end()));
        want = prefix + first + " differs from line " + std::to_string(lines_of(text)) + line_end();
    }
    if (how == stored::added) {
        std::ofstream(board / first, std::ios::binary) << text << "1" << line_end();
        want = prefix + first + " differs from line " + std::to_string(lines_of(text) + 1) +
               line_end();
    }
    if (how == stored::folder) {
        fs::remove(board / last);
        fs::create_directory(board / last);
        want = prefix + last + " is not a regular file" + line_end();
    }
    if (how == stored::unreadable) {
        fs::permissions(where.root(), static_cast<fs::perms>(0755));
        fs::permissions(where.work(), static_cast<fs::perms>(0755));
        fs::permissions(board / first, static_cast<fs::perms>(0600));
        want = std::string(p.name) + ": cannot read board/" + first + ": " + std::strerror(EACCES) +
               line_end();
    }
    if (how == stored::no_folder)
        want = std::string(p.name) + ": cannot check board: " + std::strerror(ENOENT) + line_end();
    std::map<std::string, std::string> before;
    if (fs::is_directory(board))
        for (const std::string &name : names_in(board))
            before[name] = fs::is_regular_file(board / name) ? slurp(board / name) : "(folder)";

    // Root reads any file, so the check runs as nobody then, from a copy
    // that nobody may run wherever the build is.
    const bool drop = how == stored::unreadable && geteuid() == 0;
    fs::path program = program_path(p.name);
    if (drop) {
        fs::copy_file(program, where.root() / program.filename());
        program = where.root() / program.filename();
    }
    const run_result result =
        child(program, where, {"--check", "board"}, [drop] {
            if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(125);
        }).wait();

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, want);
    EXPECT_EQ(result.status, want.empty() ? 0 : 1);
    EXPECT_EQ(names_in(where.work()),
              how == stored::no_folder ? std::set<std::string>{} : std::set<std::string>{"board"});
    std::map<std::string, std::string> after;
    if (fs::is_directory(board))
        for (const std::string &name : names_in(board))
            after[name] = fs::is_regular_file(board / name) ? slurp(board / name) : "(folder)";
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    All, Check, testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(check_cases)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The options around --check keep their rules: --help still answers, an
// unknown option is still refused, and "--" ends the options.
TEST(Check, GoesWithTheOtherOptions) {
    scratch where;
    fs::create_directory(where.work() / "-dir");
    for (const std::string &file : find("latticor").files)
        std::ofstream(where.work() / "-dir" / file, std::ios::binary) << expected("latticor", file);
    const run_result ended = run("latticor", where, {"--check", "--", "-dir"});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    const run_result help = run("latticor", where, {"--check", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: latticor ", 0), 0u) << help.out;
    const run_result refused = run("latticor", where, {"--check", "--bogus"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("latticor: unknown option '--bogus'", 0), 0u) << refused.err;
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"-dir"});
}

// With standard error closed, a difference cannot be said, and the run
// still ends with 1.
TEST(Check, UnsaidDifferenceStillFails) {
    scratch where;
    const run_result result = run("latticor", where, {"--check"}, [] { close(2); });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(names_in(where.work()).empty());
}

} // namespace
