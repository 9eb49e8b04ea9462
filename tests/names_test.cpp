// Names as the reports show them: as a shell takes them back, inside the
// folder operand, however long; and temporary names cut to fit.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <gnu/libc-version.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

// Every report is one line that shows the name as the user finds it,
// inside the folder operand, quoted as a shell takes it back: what GNU ls
// shows with --quoting-style=shell-escape, written out here, and compared
// with ls itself where it is there. A folder of each name holds a folder
// at 6.in, which the run cannot write.
struct report_case {
    const char *name;
    std::string folder; // the operand
    std::string shown;  // the name in the report: folder/6.in
    bool on_windows;    // a name that Windows takes
};

const report_case report_cases[] = {
    {"plain", "board", "board/6.in", true},
    // Joined with no second slash (Windows's are in its own suite).
    {"trailing_slash", "board/", "board/6.in", false},
    {"trailing_space", "board ", "'board /6.in'", false},
    {"newline", "a\nb", "'a'$'\\n''b/6.in'", false},
    {"backslash_n", "a\\nb", "'a\\nb/6.in'", false},
    {"tab", "a\tb", "'a'$'\\t''b/6.in'", false},
    {"single_quote", "it's", "\"it's/6.in\"", true},
    {"colon_space", "x: y", "'x: y/6.in'", false},
    {"dollar", "$HOME", "'$HOME/6.in'", true},
    {"leading_dash", "-dir", "-dir/6.in", true},
    {"del", "del\x7f", "'del'$'\\177''/6.in'", false},
    {"control_a", "a\001b", "'a'$'\\001''b/6.in'", false},
    {"escape", "\033[31mred", "''$'\\033''[31mred/6.in'", false},
    {"invalid_byte", "\xff", "''$'\\377''/6.in'", false},
    {"accented",
     "donn\xc3\xa9"
     "es",
     "donn\xc3\xa9"
     "es/6.in",
     true},
    {"snowman", "\xe2\x98\x83", "\xe2\x98\x83/6.in", true},
    // What ls leaves bare, and a leading ~ or # that it quotes.
    {"comma", "a,b", "a,b/6.in", true},
    {"braces", "a{b}", "a{b}/6.in", true},
    {"leading_tilde", "~x", "'~x/6.in'", true},
    {"leading_hash", "#x", "'#x/6.in'", true},
    // An escaped piece that meets a quote: the quote's '\'' ends it.
    {"newline_quote", "\n'", "''$'\\n'\\''/6.in'", false},
    {"newline_quote_in_text", "a\n'b", "'a'$'\\n'\\''b/6.in'", false},
    {"quoted_newline", "x'\n'", "'x'\\'''$'\\n'\\''/6.in'", false},
    {"quoted_del", "'\x7f'", "''\\'''$'\\177'\\''/6.in'", false},
    // A leading ~ or # in double quotes, which leave it as it is.
    {"tilde_quote", "~'x", "\"~'x/6.in\"", false},
    {"vertical_tab", "a\vb", "'a'$'\\v''b/6.in'", false},
    // Code points that no terminal is to be sent: a C1 control, the line
    // separator, and noncharacters, whichever Unicode version is read.
    {"c1_control", "\xc2\x85", "''$'\\302\\205''/6.in'", false},
    {"line_separator", "\xe2\x80\xa8", "''$'\\342\\200\\250''/6.in'", false},
    {"noncharacter_fffe", "\xef\xbf\xbe", "''$'\\357\\277\\276''/6.in'", false},
    {"last_code_point", "\xf4\x8f\xbf\xbf", "''$'\\364\\217\\277\\277''/6.in'", false},
};

std::ostream &operator<<(std::ostream &os, const report_case &c) {
    return os << c.name;
}

// What a command of this system (not the programs' launcher) prints in
// dir, without its last line end, or empty where it fails.
std::string printed(const fs::path &dir, std::vector<std::string> words) {
    int out[2];
    if (pipe(out) != 0)
        return "";
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LC_ALL", "C.UTF-8", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.empty() || said.back() != '\n')
        return "";
    said.pop_back();
    return said;
}

// What ls shows for path in dir, or empty where ls cannot say.
std::string ls_shows(const fs::path &dir, const std::string &path) {
    return printed(dir, {"ls", "-d", "--quoting-style=shell-escape", "--", path});
}

class Reports : public testing::TestWithParam<report_case> {};

TEST_P(Reports, ShowTheNameAsAShellTakesItBack) {
    NEED_LONE_6IN();
    const report_case &c = GetParam();
    if (windows() && !c.on_windows)
        GTEST_SKIP() << "Windows takes no such name";
    scratch where;
    fs::create_directories(where.work() / c.folder / "6.in");
    const std::set<std::string> names = names_in(where.work());

    const run_result result = run(lone_6in(), where, {"--", c.folder});

    // A folder operand without a separator is joined with the platform's.
    std::string shown = c.shown;
    if (windows())
        shown.replace(shown.rfind("/6.in"), 1, "\\");
    EXPECT_EQ(result.err,
              lone_6in() + ": cannot write " + shown + ": " + std::strerror(EISDIR) + line_end());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names_in(where.work()), names);
    const std::string ls =
        ls_shows(where.work(), c.folder + (c.folder.back() == '/' ? "" : "/") + "6.in");
    if (!ls.empty()) {
        EXPECT_EQ(c.shown, ls) << "the expectation is not what ls shows";
    }
    // The name alone, where it ends the report: a folder of that name that
    // is not there, shown as ls shows the one that is.
    if (windows())
        return;
    scratch elsewhere;
    const run_result missing = run(lone_6in(), elsewhere, {"--", c.folder});
    const std::string alone = ls_shows(where.work(), c.folder);
    if (!alone.empty()) {
        EXPECT_EQ(missing.err, lone_6in() + ": cannot write into " + alone + ": " +
                                   std::strerror(ENOENT) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(All, Reports, testing::ValuesIn(report_cases), row_name<report_case>);

// Names drawn from a fixed seed, of the characters that quoting turns on,
// each report compared with what ls shows; every name that differs is
// printed. ls makes a second pass over a name in which a quote comes
// before a character that it escapes, and gives another form there (one
// that, for a name that starts with such a character, does not paste
// back): those names are held to pasting back in bash instead.
TEST(Reports, DrawnNamesAsLsShows) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "Windows takes no such names";
    scratch where, elsewhere;
    if (ls_shows(where.root(), "work").empty())
        GTEST_SKIP() << "no GNU ls to compare with";
    const std::vector<std::string> pieces = {"\n",
                                             "'",
                                             "\"",
                                             "~",
                                             "#",
                                             " ",
                                             "\t",
                                             "\v",
                                             "\x7f",
                                             "\x01",
                                             "\x1b",
                                             "a",
                                             "Z",
                                             "9",
                                             "$",
                                             "`",
                                             "\\",
                                             "!",
                                             "&",
                                             "*",
                                             "?",
                                             "[",
                                             "]",
                                             "{",
                                             "}",
                                             ",",
                                             "=",
                                             "^",
                                             "%",
                                             "+",
                                             "-",
                                             ".",
                                             ":",
                                             "@",
                                             "_",
                                             ";",
                                             "<",
                                             ">",
                                             "|",
                                             "(",
                                             ")",
                                             "\xc3\xa9",
                                             "\xe2\x98\x83",
                                             "\xc2\xa0",
                                             "\xe2\x80\x8b",
                                             "\xe2\x80\xa8",
                                             "\xc2\x85",
                                             "\xef\xbf\xbe",
                                             "\xff",
                                             "\xc3",
                                             "\xe2\x98"};
    std::mt19937 draw(20261220);
    std::set<std::string> names;
    while (names.size() < 300) {
        std::string name;
        for (int n = 1 + static_cast<int>(draw() % 5); n > 0; n--)
            name += pieces[draw() % pieces.size()];
        if (name != "." && name != "..")
            names.insert(name);
    }
    std::string wrong;
    for (const std::string &name : names) {
        fs::create_directories(where.work() / name / "6.in");
        const run_result r = run(lone_6in(), where, {"--", name});
        const std::string start = lone_6in() + ": cannot write ",
                          end = ": " + std::string(std::strerror(EISDIR)) + "\n";
        if (r.err.rfind(start, 0) != 0 || r.err.size() < start.size() + end.size() ||
            !ends_with(r.err, end)) {
            wrong += "no such report: " + r.err;
            continue;
        }
        const std::string shown =
            r.err.substr(start.size(), r.err.size() - start.size() - end.size());
        std::size_t quote = name.find('\''), escaped = std::string::npos;
        for (std::size_t i = 0; i < name.size(); i++)
            if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == '\x7f' ||
                static_cast<unsigned char>(name[i]) >= 0x80)
                escaped = std::min(escaped, i);
        if (quote != std::string::npos && escaped != std::string::npos && quote < escaped) {
            const std::string back =
                printed(where.work(), {"bash", "-c", "printf '%s\\n' " + shown});
            if (back != name + "/6.in")
                wrong += shown + " pastes back as " + back + "\n";
        } else if (const std::string ls = ls_shows(where.work(), name + "/6.in"); ls != shown) {
            wrong += shown + " where ls shows " + ls + "\n";
        }
        // The name alone, where it ends the report.
        const run_result missing = run(lone_6in(), elsewhere, {"--", name});
        const std::string alone = lone_6in() + ": cannot write into " +
                                  ls_shows(where.work(), name) + ": " + std::strerror(ENOENT) +
                                  "\n";
        if (!(quote != std::string::npos && escaped != std::string::npos && quote < escaped) &&
            missing.err != alone)
            wrong += missing.err + " where ls shows " + alone;
        fs::remove_all(where.work() / name);
    }
    EXPECT_EQ(wrong, "");
}

// A code point in UTF-8.
std::string utf8(std::uint32_t code) {
    std::string out;
    if (code < 0x80)
        return std::string(1, static_cast<char>(code));
    const int tail = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    out += static_cast<char>((tail == 1 ? 0xC0 : tail == 2 ? 0xE0 : 0xF0) | (code >> (6 * tail)));
    for (int i = tail - 1; i >= 0; i--)
        out += static_cast<char>(0x80 | ((code >> (6 * i)) & 0x3F));
    return out;
}

// The first and the last code point of every range that the C library's
// iswprint rejects in C.UTF-8 (DEL and the C1 controls among them), asked
// of every code point here, and each one's printable neighbour: every such name is shown as ls
// shows it, so that none goes raw to a terminal and none is escaped that need not be. The ranges
// are glibc 2.36's, which the reports follow.
TEST(Reports, EdgesOfTheUnprintableRangesAsLsShows) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "Windows takes no such names";
    if (std::string(gnu_get_libc_version()) != "2.36")
        GTEST_SKIP() << "the reports follow glibc 2.36, and this is " << gnu_get_libc_version();
    scratch where, elsewhere;
    if (ls_shows(where.root(), "work").empty())
        GTEST_SKIP() << "no GNU ls to compare with";
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::vector<std::uint32_t> edges;
    bool was = true; // a space
    for (std::uint32_t code = 0x20, last = 0x20; code <= 0x10FFFF; code++) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        const bool printable = std::iswprint(static_cast<wint_t>(code)) != 0;
        if (printable != was)
            edges.insert(edges.end(), {last, code});
        was = printable;
        last = code;
    }
    edges.push_back(0x10FFFF);
    std::setlocale(LC_CTYPE, locale.c_str());
    ASSERT_GT(edges.size(), 1000u) << "iswprint rejects too few code points in C.UTF-8";
    std::vector<std::string> names, words = {"ls", "-dU", "--quoting-style=shell-escape", "--"};
    for (const std::uint32_t code : edges) {
        names.push_back(utf8(code));
        fs::create_directory(where.work() / names.back());
        words.push_back(names.back());
    }
    std::vector<std::string> shown;
    std::istringstream lines(printed(where.work(), words));
    for (std::string line; std::getline(lines, line);)
        shown.push_back(line);
    ASSERT_EQ(shown.size(), names.size()) << "ls showed another number of names";
    in_parallel(names.size(), [&](std::size_t i) {
        const run_result r = run(lone_6in(), elsewhere, {"--", names[i]});
        const std::string want =
            lone_6in() + ": cannot write into " + shown[i] + ": " + std::strerror(ENOENT) + "\n";
        return r.err == want ? "" : r.err + " where ls shows " + want;
    });
}

// The names that no folder holds: the empty one, and an option.
// A report longer than a pipe of one page, to a standard error that the
// caller made non-blocking (a pipe it shares) or left blocking, read by a
// slow reader: the line arrives whole and once, 20 of 20 times, however
// the writes are cut, and the descriptor is left as the caller made it.
TEST(Reports, LongLineReachesAPipeOfOnePageWholeAndOnce) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "standard error is Wine's to write under Wine";
    const std::string folder(20000, 'x');
    const std::string want =
        lone_6in() + ": cannot write into " + folder + ": " + std::strerror(ENAMETOOLONG) + "\n";
    for (const bool non_blocking : {true, false}) {
        SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
        for (int round = 0; round < 20; round++) {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
            std::atomic<bool> ended{false};
            std::string got;
            // Slow, and bounded: once the run has ended, what is left.
            std::thread reader([&] {
                char piece[700];
                for (;;) {
                    pollfd ready = {ends[0], POLLIN, 0};
                    if (poll(&ready, 1, 50) <= 0) {
                        if (ended)
                            return;
                        continue;
                    }
                    const ssize_t n = read(ends[0], piece, sizeof piece);
                    if (n <= 0)
                        return;
                    got.append(piece, static_cast<std::size_t>(n));
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            scratch where;
            const run_result r = child(program_path(lone_6in()), where, {folder}, [&] {
                                     as_a_user();
                                     if (dup2(ends[1], 2) < 0 ||
                                         (non_blocking && fcntl(2, F_SETFL, O_NONBLOCK) != 0))
                                         _exit(125);
                                 }).wait();
            ended = true;
            reader.join();
            const int flags = fcntl(ends[1], F_GETFL);
            close(ends[0]);
            close(ends[1]);
            ASSERT_EQ(r.status, 1) << "round " << round;
            ASSERT_EQ(got, want) << "round " << round;
            ASSERT_EQ((flags & O_NONBLOCK) != 0, non_blocking) << "round " << round;
        }
    }
}

TEST(Reports, EmptyNameAndOptionAreQuoted) {
    NEED_LONE_6IN();
    scratch where;
    const run_result empty = run(lone_6in(), where, {""});
    EXPECT_EQ(empty.err, lone_6in() + ": cannot write into '': " +
                             std::string(std::strerror(ENOENT)) + line_end());
    EXPECT_EQ(empty.status, 1);
    const run_result option = run(lone_6in(), where, {"--a\nb"});
    EXPECT_EQ(option.err,
              lone_6in() + ": unknown option '--a'$'\\n''b'" + line_end() + usage(lone_6in()));
    EXPECT_EQ(option.status, 2);
    EXPECT_TRUE(names_in(where.work()).empty());
}

// A folder operand of any length the system takes works as cd into it
// and running there does, and a failure inside it is still one whole line
// that ends in the file's name and the reason: 2,650 bytes of plain names,
// and 2,613 of control characters, whose shown form is four times longer.
struct long_folder {
    const char *name;
    char letter;
};

std::ostream &operator<<(std::ostream &os, const long_folder &f) {
    return os << f.name;
}

class LongFolders : public testing::TestWithParam<long_folder> {};

TEST_P(LongFolders, WorkAndFailInOneLine) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "Windows programs take folders of 260 characters at most";
    scratch where;
    std::string folder;
    for (int i = 0; i < 13; i++)
        folder += (i > 0 ? "/" : "") + std::string(200, GetParam().letter);
    if (GetParam().letter == 'd')
        folder += "/" + std::string(2650 - folder.size() - 1, 'd');
    fs::create_directories(where.work() / folder);

    const run_result written = run(lone_6in(), where, {folder});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(slurp(where.work() / folder / "6.in"), expected(lone_6in(), "6.in"));

    fs::remove(where.work() / folder / "6.in");
    fs::create_directory(where.work() / folder / "6.in");
    const run_result failed = run(lone_6in(), where, {folder});
    // The quoted name ends in its closing quote.
    const std::string end =
        std::string(GetParam().letter == 'd' ? "6.in: " : "6.in': ") + std::strerror(EISDIR) + "\n";
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_EQ(failed.err.rfind(lone_6in() + ": cannot write ", 0), 0u) << failed.err;
    ASSERT_GT(failed.err.size(), end.size() + folder.size());
    EXPECT_EQ(failed.err.substr(failed.err.size() - end.size()), end);
}

INSTANTIATE_TEST_SUITE_P(All, LongFolders,
                         testing::Values(long_folder{"plain_2650_bytes", 'd'},
                                         long_folder{"control_characters", '\001'}),
                         row_name<long_folder>);

// A link end of 255 bytes of two-byte characters, at odd or even offsets:
// the temporary name, left where it can be neither renamed nor removed, is
// cut at a character's start, whatever the process number's length, and
// fits. Its first ten creations fail as taken, so room is kept for the
// attempt.
struct long_end {
    const char *name;
    std::string end;
};

std::ostream &operator<<(std::ostream &os, const long_end &c) {
    return os << c.name;
}

// Whether text is valid UTF-8 of at most two bytes a character.
bool two_byte_utf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
            continue;
        if ((c & 0xE0) != 0xC0 || i + 1 == text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            return false;
        i++;
    }
    return true;
}

std::string e_acute(int times) {
    std::string out;
    for (int i = 0; i < times; i++)
        out += "\xC3\xA9";
    return out;
}

class LongTemporaryNames : public testing::TestWithParam<long_end> {};

TEST_P(LongTemporaryNames, TracedAreCutAtACharactersStart) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const std::string &end = GetParam().end;
    ASSERT_EQ(end.size(), 255u);
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the first ten names taken" : "the first name free");
        scratch where;
        const fs::path dir = where.root() / "elsewhere";
        fs::create_directory(dir);
        std::ofstream(dir / end) << "other content\n";
        fs::create_symlink("../elsewhere/" + end, where.work() / "6.in");
        std::vector<std::string> args = {"-qq", "-o", "/dev/null"};
        if (taken)
            args.insert(args.end(),
                        {"-e", "trace=openat", "-e", "inject=openat:error=EEXIST:when=3..12"});
        else
            args.insert(args.end(),
                        {"-e", "trace=renameat,unlinkat", "-e", "inject=renameat:error=EPERM", "-e",
                         "inject=unlinkat:error=EPERM"});
        args.insert(args.end(), {"--", program_path(lone_6in()).string()});
        const run_result r = child(tool, strace_path(), where, args, as_a_user).wait();
        if (taken) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(slurp(dir / end), expected(lone_6in(), "6.in"));
            EXPECT_EQ(names_in(dir), std::set<std::string>{end});
            continue;
        }
        EXPECT_EQ(r.status, 1);
        std::set<std::string> left = names_in(dir);
        left.erase(end);
        ASSERT_EQ(left.size(), 1u) << r.err;
        const std::string temp = *left.begin();
        const std::string pid = temp.substr(temp.rfind('.'));
        const std::string own = temp.substr(1, temp.size() - 1 - pid.size());
        EXPECT_LE(temp.size(), 255u - 3) << "no room for an attempt";
        EXPECT_GE(temp.size(), 255u - 4) << "cut more than one byte short";
        EXPECT_TRUE(two_byte_utf8(own)) << own;
        EXPECT_EQ(end.compare(0, own.size(), own), 0) << own;
        EXPECT_NE(r.err.find(temp + " is left)"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(All, LongTemporaryNames,
                         testing::Values(long_end{"even_offsets", e_acute(127) + "x"},
                                         long_end{"odd_offsets", "x" + e_acute(127)}),
                         row_name<long_end>);

} // namespace
