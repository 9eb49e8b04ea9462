// --check against a stored set: silent and 0 where every file holds these
// values with either line end, else a line for each file that is not, and
// the folder exactly as it was; and nothing written anywhere.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

namespace {

// What a check says of each program's first file with its last digit
// changed, as digit_changed stores it: written out here, so that a fault
// in the cut cannot hide in a copy of it. A program that has no row here
// fails the check table's digit_changed row alone, which prints the row to
// add.
const std::map<std::string, std::string> digit_changed_report = {
    {"scrivlet", R"(line 1, column 2: expected "10", found "11")"},
    {"tallomer", R"(line 10, column 4: expected "86 8", found "86 9")"},
    {"latticor", R"(line 73, column 4: expected "1 27", found "1 28")"},
    {"deckmire", R"(line 28, column 1: expected "7", found "8")"},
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

// The lines of a file without their ends.
std::vector<std::string> lines_in(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find('\r')));
    return lines;
}

// The file's last digit changed: every program's first file has one.
std::string digit_changed(std::string text) {
    const std::size_t at = text.find_last_of("0123456789");
    text.at(at) = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
    return text;
}

// A wrong set of any program, and what a check says of it: a short line
// added at the end of the first file, which no cut changes.
std::string line_added(const std::string &text) {
    return text + "1 1" + line_end();
}

std::string line_added_report(const std::string &text) {
    return "line " + std::to_string(std::count(text.begin(), text.end(), '\n') + 1) +
           ", column 1: expected the end of the file, found an extra line \"1 1\"";
}

// What each name in a folder holds, its first 4 KiB where it is a file.
std::map<std::string, std::string> held_in(const fs::path &dir) {
    std::map<std::string, std::string> held;
    if (!fs::is_directory(dir))
        return held;
    for (const std::string &name : names_in(dir)) {
        std::string head(4096, '\0');
        std::ifstream in(dir / name, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        held[name] = fs::is_symlink(dir / name)     ? "(link) " + head
                     : fs::is_directory(dir / name) ? "(folder)"
                                                    : head;
    }
    return held;
}

// What a row of the table has to hand: the program, its first and last
// files, the stored set in "board", made as this build writes it, and the
// lines on standard error that the check must give.
struct set_up {
    const program &p;
    const scratch &where;
    fs::path board;
    std::string first, last;
    std::string prefix;             // what a line about a file starts with: "program: board/"
    std::string prefix_path;        // the folder in it: "board/"
    std::string text;               // the first file as written
    std::vector<std::string> lines; // its lines
    std::string want;
    std::set<std::string> top;   // what the scratch folder holds, before and after
    bool report_missing = false; // digit_changed_report has no row for the program

    void store(const std::string &file, const std::string &bytes) const {
        std::ofstream(board / file, std::ios::binary) << bytes;
    }
};

// How much of a line a report shows, and of that how much before the
// first character that differs.
const std::size_t report_width = 24, shown_before = 8;

// A line short enough to be shown whole, as a report quotes it: each
// program's first line is.
std::string shown_whole(const std::string &line) {
    EXPECT_LE(line.size(), report_width) << "a report would cut " << line;
    return "\"" + line + "\"";
}

// A line of a program's first file changed one character past where a
// report starts to show it, as the check must say it: written out, so
// that a fault in the cut cannot hide in a copy of it. Only scrivlet has
// lines longer than a report shows.
const std::map<std::string, std::string> cut_one_in = {
    {"scrivlet", "line 2, column 10: expected \"...tptttykduyvxjbzhqup kxxv...\", "
                 "found \"...tptttykdayvxjbzhqup kxxv...\""},
};

// This build's line end, or the other one, as a report shows it.
std::string shown_end(bool own) {
    return own == windows() ? "\"\\r\\n\"" : "\"\\n\"";
}

// The changes that rows share, each with its line.
void digit(set_up &s) {
    s.store(s.first, digit_changed(s.text));
    const auto it = digit_changed_report.find(s.p.name);
    s.report_missing = it == digit_changed_report.end();
    s.want +=
        s.prefix + s.first + " differs from " + (s.report_missing ? "" : it->second) + line_end();
}

void added(set_up &s) {
    s.store(s.first, line_added(s.text));
    s.want += s.prefix + s.first + " differs from " + line_added_report(s.text) + line_end();
}

void missing(set_up &s) {
    fs::remove(s.board / s.last);
    s.want += s.prefix + s.last + " is missing" + line_end();
}

void unreadable(set_up &s, const std::string &file) {
    fs::permissions(s.where.root(), static_cast<fs::perms>(0755));
    fs::permissions(s.where.work(), static_cast<fs::perms>(0755));
    fs::permissions(s.board / file, static_cast<fs::perms>(0600));
    s.want += std::string(s.p.name) + ": cannot read board/" + file + ": " + std::strerror(EACCES) +
              line_end();
}

void with_other_ends(set_up &s, bool every_other) {
    for (const std::string &file : s.p.files)
        s.store(file, other_ends(expected(s.p.name, file), every_other));
}

// One file with the other end throughout, named alone as the one that
// differs from the set.
void other_end_in(set_up &s, const std::string &file) {
    s.store(file, other_ends(expected(s.p.name, file), false));
    s.want += s.prefix + file + " differs from line 1, column " +
              std::to_string(lines_in(expected(s.p.name, file)).at(0).size() + 1) +
              ": it ends in " + shown_end(false) + ", where the set ends in " + shown_end(true) +
              line_end();
}

// The first file stored as first, which tells nothing of its line end,
// and says so in the line that ends with says; of the rest, one more
// with the other end than with this build's, or as many (an odd number
// of files), so that the first taken for one of this build's end would
// turn the vote. Those that end otherwise than the vote are named.
void close_vote(set_up &s, const std::string &first, const std::string &says) {
    s.store(s.first, first);
    s.want = s.prefix + s.first + " differs from line 1, column " + says + line_end();
    const std::size_t rest = s.p.files.size() - 1, other = (rest + 1) / 2;
    const bool other_wins = other > rest - other;
    for (std::size_t i = 1; i < s.p.files.size(); i++) {
        const std::string &file = s.p.files[i];
        const bool has_other = i <= other;
        if (has_other)
            s.store(file, other_ends(expected(s.p.name, file), false));
        if (has_other != other_wins)
            s.want += s.prefix + file + " differs from line 1, column " +
                      std::to_string(lines_in(expected(s.p.name, file)).at(0).size() + 1) +
                      ": it ends in " + shown_end(!has_other) + ", where the set ends in " +
                      shown_end(!other_wins) + line_end();
    }
}

// What a row needs beside the set: Unix modes (the check runs as nobody),
// Unix links, more than one file, a small address space, no folder, a long
// line, or more than one line.
enum needs : unsigned {
    modes = 1,
    links = 2,
    several_files = 4,
    small_space = 8,
    no_board = 16,
    long_line = 32,     // a line in the first file longer than a report shows
    several_lines = 64, // two lines at least in every file
};

// The line end that a row asks for with --eol: none, this build's own, or
// the other one.
enum class asks { nothing, own_end, other_end };

// A row: how the stored set differs, what the check must say of it (in
// make), and how it must end.
struct check_case {
    const char *name;
    int status;
    std::function<void(set_up &)> make;
    unsigned needs = 0;
    asks eol = asks::nothing;
};

// Each file named as ending in this build's end or the other, where
// --eol asks for the other.
void each_ends_otherwise(set_up &s, bool own) {
    for (const std::string &file : s.p.files)
        s.want += s.prefix + file + " differs from line 1, column " +
                  std::to_string(lines_in(expected(s.p.name, file)).at(0).size() + 1) +
                  ": it ends in " + shown_end(own) + ", where --eol asks for " + shown_end(!own) +
                  line_end();
}

// What a run that was ended by force leaves beside a test name.
void left_behind(set_up &s, const std::string &name) {
    s.store(name, "half a file");
    s.want +=
        s.prefix + name + " is a temporary file left by an interrupted run: remove it" + line_end();
}

std::ostream &operator<<(std::ostream &os, const check_case &c) {
    return os << c.name;
}

const check_case check_cases[] = {
    {"right_set_as_this_build_writes_it", 0, [](set_up &) {}},
    {"other_line_end", 0, [](set_up &s) { with_other_ends(s, false); }},
    // Line 1 of each file with the other end, line 2 with this build's:
    // each file's line 1 decides for the file.
    {"mixed_line_ends", 1,
     [](set_up &s) {
         with_other_ends(s, true);
         for (const std::string &file : s.p.files) {
             const std::string line_2 = lines_in(expected(s.p.name, file)).at(1);
             s.want += s.prefix + file + " differs from line 2, column " +
                       std::to_string(line_2.size() + 1) + ": it ends in " + shown_end(true) +
                       ", where line 1 ends in " + shown_end(false) + line_end();
         }
     },
     several_lines},
    // One file of the set with the other end throughout, as a pattern in
    // .gitattributes that matches only some files leaves it: the others
    // decide, and it alone is named, the first file as well as the last.
    {"last_file_with_the_other_line_end", 1, [](set_up &s) { other_end_in(s, s.last); },
     several_files},
    {"first_file_with_the_other_line_end", 1, [](set_up &s) { other_end_in(s, s.first); },
     several_files},
    // Half the files with the other end: on a tie this build's own decides,
    // and the others are named. With an odd number of files they are fewer
    // than half, named all the same.
    {"half_with_the_other_line_end", 1,
     [](set_up &s) {
         for (std::size_t i = 0; i < s.p.files.size() / 2; i++)
             other_end_in(s, s.p.files[i]);
     },
     several_files},
    // A first line that is itself wrong is said for itself, and the file
    // is not said to end otherwise than the set.
    {"first_line_in_cr_cr_lf", 1,
     [](set_up &s) {
         s.store(s.first, s.lines[0] + "\r\r\n" + s.text.substr(s.text.find('\n') + 1));
         s.want = s.prefix + s.first + " differs from line 1, column " +
                  std::to_string(s.lines[0].size() + 1) + ": expected " + shown_whole(s.lines[0]) +
                  ", found " + shown_whole(s.lines[0] + "\\r") + line_end();
     }},
    // A first file that tells nothing of its line end, where one more
    // file of this build's end would turn the vote of the rest.
    {"empty_first_file_in_a_close_vote", 1,
     [](set_up &s) {
         close_vote(s, "",
                    "1: expected " + shown_whole(s.lines[0]) + ", found the end of the file");
     },
     several_files},
    {"first_line_cut_before_its_end_in_a_close_vote", 1,
     [](set_up &s) {
         const std::string line = shown_whole(s.lines[0]);
         close_vote(s, s.lines[0],
                    std::to_string(s.lines[0].size() + 1) + ": expected " + line + ", found " +
                        line + " without a line end");
     },
     several_files},
    {"first_line_wrong_in_a_close_vote", 1,
     [](set_up &s) {
         close_vote(s, s.lines[0] + "x" + line_end(),
                    std::to_string(s.lines[0].size() + 1) + ": expected " +
                        shown_whole(s.lines[0]) + ", found " + shown_whole(s.lines[0] + "x"));
     },
     several_files},
    // --eol asks every file for one line end.
    {"eol_asks_for_the_other_end", 1, [](set_up &s) { each_ends_otherwise(s, true); }, 0,
     asks::other_end},
    {"eol_asks_for_own_of_a_set_with_the_other_end", 1,
     [](set_up &s) {
         with_other_ends(s, false);
         each_ends_otherwise(s, false);
     },
     0, asks::own_end},
    {"eol_asks_for_the_other_end_of_a_set_with_it", 0, [](set_up &s) { with_other_ends(s, false); },
     0, asks::other_end},
    {"eol_asks_for_own", 0, [](set_up &) {}, 0, asks::own_end},
    // A temporary file of this system's beside a test name, as a run ended
    // by force leaves it, is no part of a set; other names are let be.
    {"temporary_file_left", 1, [](set_up &s) { left_behind(s, "." + s.first + ".4711"); }},
    {"temporary_file_of_a_later_attempt_left", 1,
     [](set_up &s) { left_behind(s, "." + s.last + ".123.4"); }},
    {"temporary_file_left_beside_a_changed_file", 1,
     [](set_up &s) {
         added(s);
         left_behind(s, "." + s.first + ".9");
     }},
    {"other_names_beside_the_set", 0,
     [](set_up &s) {
         for (const std::string &name : std::vector<std::string>{
                  "notes.txt", "11.in", "." + s.first + ".swp", "." + s.first + ".12x",
                  "." + s.first + ".1.2.3", "." + s.first + "."})
             s.store(name, "other");
     }},
    {"digit_changed", 1, digit},
    {"cut_one_character_in", 1,
     [](set_up &s) {
         std::size_t number = 0;
         while (s.lines[number].size() <= report_width)
             number++;
         const std::size_t from = shown_before + 1;
         std::vector<std::string> lines = s.lines;
         lines[number][from] = lines[number][from] == 'a' ? 'b' : 'a';
         std::string changed;
         for (const std::string &line : lines)
             changed += line + line_end();
         s.store(s.first, changed);
         const auto it = cut_one_in.find(s.p.name);
         ASSERT_NE(it, cut_one_in.end()) << "write out what the check says in cut_one_in";
         s.want = s.prefix + s.first + " differs from " + it->second + line_end();
     },
     long_line},
    {"file_missing", 1, missing},
    {"line_added", 1,
     [](set_up &s) {
         s.store(s.first, s.text + "1 1" + line_end());
         s.want = s.prefix + s.first + " differs from line " + std::to_string(s.lines.size() + 1) +
                  ", column 1: expected the end of the file, found an extra line \"1 1\"" +
                  line_end();
     }},
    {"folder_at_a_name", 1,
     [](set_up &s) {
         fs::remove(s.board / s.last);
         fs::create_directory(s.board / s.last);
         s.want = s.prefix + s.last + " is a directory" + line_end();
     }},
    {"link_to_a_device", 1,
     [](set_up &s) {
         fs::remove(s.board / s.last);
         fs::create_symlink("/dev/null", s.board / s.last);
         s.want = s.prefix + s.last + " is not a regular file" + line_end();
     }},
    // There for ls, and missing for a reader: where it leads is said.
    {"link_to_nowhere", 1,
     [](set_up &s) {
         fs::remove(s.board / s.last);
         fs::create_symlink("nowhere", s.board / s.last);
         s.want = s.prefix + s.last + " is missing: it links to 'nowhere'" + line_end();
     },
     links},
    {"link_to_the_right_file", 0,
     [](set_up &s) {
         fs::create_directory(s.where.work() / "elsewhere");
         s.top.insert("elsewhere");
         fs::rename(s.board / s.first, s.where.work() / "elsewhere" / s.first);
         fs::create_symlink("../elsewhere/" + s.first, s.board / s.first);
     }},
    {"link_loop", 2,
     [](set_up &s) {
         fs::remove(s.board / s.first);
         fs::create_symlink(s.first, s.board / s.first);
         s.want = std::string(s.p.name) + ": cannot read board/" + s.first + ": " +
                  std::strerror(ELOOP) + line_end();
     },
     links},
    // Zeros from where the file has no more lines: 24 of them shown, and no
    // word of a line end, which only the end of 4 GiB would tell: the read
    // looks no further than 64 KiB on.
    {"sparse_4_GiB", 1,
     [](set_up &s) {
         fs::resize_file(s.board / s.first, std::uintmax_t(4) << 30);
         std::string zeros;
         for (int i = 0; i < 24; i++)
             zeros += "\\x00";
         s.want = s.prefix + s.first + " differs from line " + std::to_string(s.lines.size() + 1) +
                  ", column 1: expected the end of the file, found an extra line \"" + zeros +
                  "...\"" + line_end();
     },
     small_space},
    {"unreadable", 2, [](set_up &s) { unreadable(s, s.first); }, modes},
    {"unreadable_and_changed", 2,
     [](set_up &s) {
         added(s);
         unreadable(s, s.last);
     },
     modes | several_files},
    {"no_folder", 2,
     [](set_up &s) {
         s.want =
             std::string(s.p.name) + ": cannot check board: " + std::strerror(ENOENT) + line_end();
     },
     no_board},
    // Each file is checked.
    {"several_at_once", 1,
     [](set_up &s) {
         added(s);
         missing(s);
     },
     several_files},
};

class Check : public testing::TestWithParam<std::tuple<program, check_case>> {};

TEST_P(Check, SaysWhatDiffersAndWritesNothing) {
    const program &p = std::get<0>(GetParam());
    const check_case &row = std::get<1>(GetParam());
    if ((row.needs & modes) != 0 && windows())
        GTEST_SKIP() << "no Unix modes for Windows programs";
    if ((row.needs & links) != 0 && windows())
        GTEST_SKIP() << "a Windows program sees a Unix link as what it names";
#ifdef TESTSET_SANITIZED
    if ((row.needs & small_space) != 0)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    scratch where;
    const fs::path board = where.work() / "board";
    if ((row.needs & no_board) == 0) {
        fs::create_directory(board);
        for (const std::string &file : p.files)
            std::ofstream(board / file, std::ios::binary) << expected(p.name, file);
    }
    const std::string first = p.files.front(), text = expected(p.name, first);
    const std::set<std::string> top =
        (row.needs & no_board) != 0 ? std::set<std::string>{} : std::set<std::string>{"board"};
    set_up s{p,
             where,
             board,
             first,
             p.files.back(),
             std::string(p.name) + ": board" + (windows() ? "\\" : "/"),
             std::string("board") + (windows() ? "\\" : "/"),
             text,
             lines_in(text),
             "",
             top};
    row.make(s);
    const std::string want = s.want; // the lines on standard error
    const std::map<std::string, std::string> before = held_in(board);

    // Root reads any file, so the check runs as nobody then.
    const bool drop = (row.needs & modes) != 0 && geteuid() == 0;
    const fs::path program =
        drop ? runnable_by_anyone(program_path(p.name), where) : program_path(p.name);
    // qemu and Wine need more room than the limit for themselves.
    const bool small = (row.needs & small_space) != 0 && setting("TESTSET_LAUNCHER", "").empty();
    std::vector<std::string> args = {"--check", "board"};
    if (row.eol != asks::nothing)
        args.push_back((row.eol == asks::own_end) != windows() ? "--eol=lf" : "--eol=crlf");
    const run_result result = child(program, where, args, [drop, small] {
                                  if (drop)
                                      drop_to();
                                  // Far less than the file: it is read no further than needed.
                                  struct rlimit limit = {256 << 20, 256 << 20};
                                  if (small && setrlimit(RLIMIT_AS, &limit) != 0)
                                      _exit(125);
                              }).wait();

    EXPECT_EQ(result.out, "");
    if (s.report_missing) {
        const std::string said =
            result.err.substr(std::min(result.err.size(), want.size() - line_end().size()));
        ADD_FAILURE() << "add this row to digit_changed_report, once it is right:\n    {\""
                      << p.name << "\", R\"(" << said.substr(0, said.size() - line_end().size())
                      << ")\"},";
    } else {
        EXPECT_EQ(result.err, want);
    }
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(names_in(where.work()), s.top);
    EXPECT_EQ(held_in(board), before);
}

// The rows that mean something for each program: one of several files
// for a program that writes several, one of a long line for one whose
// first file has a line longer than a report shows, one of line 2 for one
// whose files all have it.
std::vector<std::tuple<program, check_case>> check_rows() {
    std::vector<std::tuple<program, check_case>> rows;
    for (const program &p : programs) {
        // Where an expected file is missing, the rows fail and say so.
        bool long_lines = true, several_lines_each = true;
        try {
            const std::vector<std::string> lines = lines_in(expected(p.name, p.files.front()));
            long_lines = std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
                return line.size() > report_width;
            });
            for (const std::string &file : p.files)
                several_lines_each =
                    several_lines_each && lines_in(expected(p.name, file)).size() > 1;
        } catch (const std::runtime_error &) {
        }
        for (const check_case &row : check_cases)
            if (((row.needs & several_files) == 0 || p.files.size() > 1) &&
                ((row.needs & long_line) == 0 || long_lines) &&
                ((row.needs & several_lines) == 0 || several_lines_each))
                rows.emplace_back(p, row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(All, Check, testing::ValuesIn(check_rows()),
                         (pair_name<program, check_case>));

// Where a check might have put a scratch file, made unusable in the
// child: the system's temporary folder read-only, full or closed to the
// user (each in a mount namespace of the child's own), TMPDIR naming
// nothing, or no file size at all. A check needs none of it.
struct scratch_case {
    const char *name;
    const char *tmp_options; // a tmpfs mounted over /tmp with these, or null
    bool read_only;
    bool fill;  // the tmpfs filled up
    bool other; // run as nobody
    bool no_tmpdir;
    bool no_file_size;
};

const scratch_case scratch_cases[] = {
    {"tmp_read_only", "size=1m", true, false, false, false, false},
    {"tmp_full", "size=64k", false, true, false, false, false},
    {"tmp_closed_to_the_user", "mode=0700", false, false, true, false, false},
    {"tmpdir_naming_nothing", nullptr, false, false, false, true, false},
    {"file_size_limit_of_0", nullptr, false, false, false, false, true},
};

std::ostream &operator<<(std::ostream &os, const scratch_case &c) {
    return os << c.name;
}

// board/ in a scratch folder that any user may enter, holding p's files
// with each line ended in end, or as this build writes them where end is
// empty.
fs::path board_for_anyone(const program &p, const scratch &where, const std::string &end) {
    fs::permissions(where.root(), static_cast<fs::perms>(0755));
    fs::permissions(where.work(), static_cast<fs::perms>(0755));
    const fs::path board = where.work() / "board";
    fs::create_directory(board);
    for (const std::string &file : p.files)
        std::ofstream(board / file, std::ios::binary)
            << (end.empty() ? expected(p.name, file) : expected(p.name, file, end));
    return board;
}

class Scratch : public testing::TestWithParam<std::tuple<program, scratch_case>> {};

TEST_P(Scratch, CheckNeedsNone) {
    const program &p = std::get<0>(GetParam());
    const scratch_case &row = std::get<1>(GetParam());
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the limits are set on this build's own programs";
    if (row.tmp_options != nullptr && geteuid() != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "a mount namespace needs root, and CI must run this test";
        GTEST_SKIP() << "a mount namespace needs root: the /tmp cases are skipped";
    }
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "a right set" : "a wrong set");
        scratch where;
        const fs::path board = board_for_anyone(p, where, "");
        const std::string first = p.files.front();
        if (!right)
            std::ofstream(board / first, std::ios::binary) << line_added(expected(p.name, first));
        const std::map<std::string, std::string> before = held_in(board);
        const std::string program = program_path(p.name).string();
        const run_result r =
            child(program, where, {"--check", "board"}, [&row, &program] {
                // Opened before /tmp is covered, where a copy might be.
                const int exe = open(program.c_str(), O_PATH | O_CLOEXEC);
                if (row.tmp_options != nullptr) {
                    if (exe < 0 || unshare(CLONE_NEWNS) != 0 ||
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("tmpfs", "/tmp", "tmpfs", row.read_only ? MS_RDONLY : 0,
                              row.tmp_options) != 0)
                        _exit(125);
                    const int fd = row.fill ? open("/tmp/fill", O_WRONLY | O_CREAT, 0600) : -1;
                    static char block[4096];
                    while (fd >= 0 && write(fd, block, sizeof block) > 0) {
                    }
                    if (row.fill && (fd < 0 || errno != ENOSPC))
                        _exit(125);
                }
                if (row.other)
                    drop_to();
                if (row.no_tmpdir)
                    setenv("TMPDIR", "/nonexistent/tmp", 1);
                struct rlimit none = {0, 0};
                if (row.no_file_size && setrlimit(RLIMIT_FSIZE, &none) != 0)
                    _exit(125);
                char check[] = "--check", folder[] = "board";
                char *argv[] = {const_cast<char *>(program.c_str()), check, folder, nullptr};
                syscall(SYS_execveat, exe, "", argv, environ, AT_EMPTY_PATH);
                _exit(126);
            }).wait();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, right ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, right ? ""
                               : std::string(p.name) + ": board/" + first + " differs from " +
                                     line_added_report(expected(p.name, first)) + "\n");
        EXPECT_EQ(held_in(board), before);
    }
}

INSTANTIATE_TEST_SUITE_P(All, Scratch,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(scratch_cases)),
                         (pair_name<program, scratch_case>));

// A folder that can be entered but not listed: what the check found of
// the files (here a line end that is not the set's) is said first, then
// that the folder cannot be listed, status 2.
TEST(Check, InAFolderItCannotListSaysWhatItFoundFirst) {
    if (windows())
        GTEST_SKIP() << "a folder that can be entered but not listed is POSIX's";
    const auto many = std::find_if(std::begin(programs), std::end(programs),
                                   [](const program &p) { return p.files.size() > 2; });
    if (many == std::end(programs))
        GTEST_SKIP() << "no program of the list writes more than two files";
    const program &p = *many;
    scratch where;
    const fs::path board = board_for_anyone(p, where, "\n");
    const std::string odd = p.files[1];
    std::ofstream(board / odd, std::ios::binary) << expected(p.name, odd, "\r\n");
    fs::permissions(board, static_cast<fs::perms>(0311));
    const fs::path program = runnable_by_anyone(program_path(p.name), where);
    const run_result r = child(program, where, {"--check", "board"}, [] {
                             if (geteuid() == 0)
                                 drop_to();
                         }).wait();
    fs::permissions(board, static_cast<fs::perms>(0755));
    const std::string line_end_of_odd = expected(p.name, odd, "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(p.name) + ": board/" + odd + " differs from line 1, column " +
                         std::to_string(line_end_of_odd.find('\n') + 1) +
                         ": it ends in \"\\r\\n\", where the set ends in \"\\n\"\n" + p.name +
                         ": cannot check board: " + std::strerror(EACCES) + "\n");
}

// The options around --check keep their rules: --help still answers, an
// unknown option is still refused, and "--" ends the options.
TEST(Check, GoesWithTheOtherOptions) {
    NEED_LONE_6IN();
    scratch where;
    fs::create_directory(where.work() / "-dir");
    for (const std::string &file : find(lone_6in()).files)
        std::ofstream(where.work() / "-dir" / file, std::ios::binary) << expected(lone_6in(), file);
    const run_result ended = run(lone_6in(), where, {"--check", "--", "-dir"});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    // After "--", --check is a folder: written into, then checked.
    fs::create_directory(where.work() / "--check");
    const run_result written = run(lone_6in(), where, {"--", "--check"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(slurp(where.work() / "--check" / "6.in"), expected(lone_6in(), "6.in"));
    const run_result checked = run(lone_6in(), where, {"--check", "--", "--check"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    const run_result help = run(lone_6in(), where, {"--check", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: " + lone_6in() + " ", 0), 0u) << help.out;
    const run_result refused = run(lone_6in(), where, {"--check", "--bogus"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind(lone_6in() + ": unknown option '--bogus'", 0), 0u) << refused.err;
    EXPECT_EQ(names_in(where.work()), (std::set<std::string>{"-dir", "--check"}));
}

// One line of a stored 6.in of latticor's changed, and the exact report
// after lone_6in() + ": board/6.in differs from ": where the first byte
// differs, and every byte shown as it is. {end} and {other} stand for this
// build's line end and the other one, as stored and as the report shows
// them. The file's lines 1 to 3 are "30 30 72", "10 3" and "15 18", and it
// has 73.
std::string repeated(const std::string &text, int times) {
    std::string all;
    while (times-- > 0)
        all += text;
    return all;
}

const std::string bom = "\xEF\xBB\xBF", nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B";

const struct {
    const char *name;
    int number;       // the line changed, or 74 for one added after the last
    std::string text; // its bytes as stored, with {end} or {other} for its end
    std::string says;
} line_cases[] = {
    // Bytes a terminal shows as nothing, or as a space.
    {"byte_order_mark", 1, bom + "30 30 72{end}",
     R"(line 1, column 1: expected "30 30 72", found "\xEF\xBB\xBF30 30 72")"},
    {"no_break_space", 1, "30" + nbsp + "30 72{end}",
     R"(line 1, column 3: expected "30 30 72", found "30\xC2\xA030 72")"},
    {"zero_width_space", 2, "10 3" + zwsp + "{end}",
     R"(line 2, column 5: expected "10 3", found "10 3\xE2\x80\x8B")"},
    {"nul", 3, "15" + std::string(1, '\0') + "18{end}",
     R"(line 3, column 3: expected "15 18", found "15\x0018")"},
    // A ^Z, which a Windows reader in text mode would take for the end:
    // shown as every other byte is, so that no digit after it joins it.
    {"ctrl_z", 1,
     "\x1a"
     "30 30 72{end}",
     R"(line 1, column 1: expected "30 30 72", found "\x1A30 30 72")"},
    {"tab", 3, "15\t18{end}", R"(line 3, column 3: expected "15 18", found "15\t18")"},
    // What a report escapes itself, so that none of it reads as an escape.
    {"backslash", 3, "15\\x4118{end}", R"(line 3, column 3: expected "15 18", found "15\\x4118")"},
    {"quote", 3, "15\"18{end}", R"(line 3, column 3: expected "15 18", found "15\"18")"},
    {"del", 3,
     "15\x7f"
     "18{end}",
     R"(line 3, column 3: expected "15 18", found "15\x7F18")"},
    {"non_ascii_past_the_cut", 2, "10 3" + repeated("\xC3\xA9", 20) + "{end}",
     R"(line 2, column 5: expected "10 3", found "10 3\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...")"},
    // A character more at a line's end, an empty line before the first,
    // and the last line's end cut off.
    {"char_added_at_line_end", 2, "10 37{end}",
     R"(line 2, column 5: expected "10 3", found "10 37")"},
    {"empty_first_line", 1, "{end}30 30 72{end}",
     R"(line 1, column 1: expected "30 30 72", found "")"},
    {"last_line_end_cut", 73, "1 27",
     R"(line 73, column 5: expected "1 27", found "1 27" without a line end)"},
    // The first and the last byte of a line.
    {"first_byte", 3, "25 18{end}", R"(line 3, column 1: expected "15 18", found "25 18")"},
    {"last_byte", 3, "15 19{end}", R"(line 3, column 5: expected "15 18", found "15 19")"},
    // Long lines, each with its end: cut for the report, and never taken
    // for the end of the file.
    {"long_extra_line", 74, std::string(500, '0') + "{end}",
     R"(line 74, column 1: expected the end of the file, found an extra line "000000000000000000000000...")"},
    {"long_line_3", 3, "15 18" + std::string(995, '0') + "{end}",
     R"(line 3, column 6: expected "15 18", found "15 180000000000000000000...")"},
    // Longer than the first read of the file: its end is found by the
    // read that looks on for it.
    {"line_3_of_20000_bytes", 3, "15 18" + std::string(19995, '0') + "{end}",
     R"(line 3, column 6: expected "15 18", found "15 180000000000000000000...")"},
    // One line end throughout.
    {"other_end_on_line_3", 3, "15 18{other}",
     R"(line 3, column 6: it ends in {other}, where line 1 ends in {end})"},
    {"cr_cr_lf", 3, "15 18\r\r\n", R"(line 3, column 6: expected "15 18", found "15 18\r")"},
    // The last line longer and unended: "without a line end" wherever the
    // read that looks for its end stops, 26 bytes past the line as made.
    {"unended_one_short_of_the_read", 73, "1 27" + std::string(25, 'x'),
     R"(line 73, column 5: expected "1 27", found "1 27xxxxxxxxxxxxxxxxxxxx..." without a line end)"},
    {"unended_at_the_read", 73, "1 27" + std::string(26, 'x'),
     R"(line 73, column 5: expected "1 27", found "1 27xxxxxxxxxxxxxxxxxxxx..." without a line end)"},
    {"unended_past_the_read", 73, "1 27" + std::string(27, 'x'),
     R"(line 73, column 5: expected "1 27", found "1 27xxxxxxxxxxxxxxxxxxxx..." without a line end)"},
    // Past the first read of the file, and within the 64 KiB that the
    // look for its end reads on.
    {"unended_last_line_of_30000_bytes", 73, "1 27" + std::string(29996, 'x'),
     R"(line 73, column 5: expected "1 27", found "1 27xxxxxxxxxxxxxxxxxxxx..." without a line end)"},
};

// {end} and {other} in text as this build stores them, or, quoted, as a
// report shows them.
std::string ends_in(std::string text, bool shown) {
    const std::string own = windows() ? "\r\n" : "\n", other = windows() ? "\n" : "\r\n";
    const auto as = [shown](const std::string &end) {
        return shown ? "\"" + std::string(end.size() == 2 ? "\\r\\n" : "\\n") + "\"" : end;
    };
    for (const auto &[key, end] : {std::pair{"{end}", own}, std::pair{"{other}", other}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, std::strlen(key), as(end));
    return text;
}

class CheckLine : public testing::TestWithParam<std::size_t> {};

TEST_P(CheckLine, ShowsWhereAndWhatDiffers) {
    NEED_PROGRAM("latticor");
    const auto &row = line_cases[GetParam()];
    scratch where;
    fs::create_directory(where.work() / "board");
    const std::string text = expected("latticor", "6.in");
    std::string stored;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); number++) {
        const std::size_t next = text.find('\n', at) + 1;
        stored += number == row.number ? ends_in(row.text, false) : text.substr(at, next - at);
        at = next;
    }
    if (row.number == 74)
        stored += ends_in(row.text, false);
    std::ofstream(where.work() / "board" / "6.in", std::ios::binary) << stored;
    const run_result r = run("latticor", where, {"--check", "board"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("latticor: board") + (windows() ? "\\" : "/") +
                         "6.in differs from " + ends_in(row.says, true) + line_end());
    EXPECT_EQ(slurp(where.work() / "board" / "6.in"), stored);
}

INSTANTIATE_TEST_SUITE_P(All, CheckLine, testing::Range<std::size_t>(0, std::size(line_cases)),
                         [](const auto &info) { return line_cases[info.param].name; });

// A stored file replaced by a named pipe between the look and the open is
// "not a regular file", and the check never waits on the pipe: its open
// does not block, and what it opened is looked at again. Should it wait,
// a writer that comes and goes lets it on, to a wrong answer.
TEST(Check, TracedPipeAfterTheLookIsNotARegularFile) {
    NEED_LONE_6IN();
    NEED_STRACE();
    scratch where;
    const fs::path board = where.work() / "board", stored = board / "6.in";
    fs::create_directory(board);
    std::ofstream(stored, std::ios::binary) << expected(lone_6in(), "6.in");
    const fs::path trace = where.root() / "trace";
    std::atomic<bool> swapped{false}, met_a_reader{false};
    const std::string opening = "openat(AT_FDCWD, \"6.in\", O_RDONLY";
    std::thread writer([&] {
        for (int i = 0; i < 3000 && !swapped; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The open over, as the trace says, nothing waits on the pipe; one
        // still unfinished long after its delay waits.
        for (int i = 0; i < 200; i++) {
            std::ifstream in(trace);
            for (std::string line; std::getline(in, line);)
                if (line.rfind(opening, 0) == 0 && line.find(") = ") != std::string::npos)
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Without a reader that waits, this open fails.
        const int fd = open(stored.c_str(), O_WRONLY | O_NONBLOCK);
        met_a_reader = fd >= 0;
        if (fd >= 0)
            close(fd);
    });
    bool acted;
    const run_result r = acting_on(
        where,
        {"-qq", "-o", trace.string(), "-e", "trace=openat", "-e",
         "inject=openat:delay_enter=2000000:when=1", "--", program_path(lone_6in()).string(),
         "--check", "board"},
        trace, opening,
        [&] {
            fs::remove(stored);
            mkfifo(stored.c_str(), 0644);
            swapped = true;
        },
        acted);
    swapped = true;
    writer.join();
    ASSERT_TRUE(acted) << "6.in was never opened: " << slurp(trace);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lone_6in() + ": board/6.in is not a regular file\n");
    EXPECT_TRUE(fs::is_fifo(stored));
    EXPECT_FALSE(met_a_reader) << "the check waited on the pipe";
}

// With standard error closed, a difference cannot be said, and the run
// still ends with 1.
TEST(Check, UnsaidDifferenceStillFails) {
    NEED_LONE_6IN();
    scratch where;
    const run_result result = run(lone_6in(), where, {"--check"}, [] { close(2); });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(names_in(where.work()).empty());
}

class CheckOfAProgram : public testing::TestWithParam<program> {};

// --check writes nothing in the folder, whatever it finds there: no name
// opened to write, made, renamed or removed, and every descriptor closed.
TEST_P(CheckOfAProgram, TracedWritesNothingAnywhere) {
    NEED_STRACE();
    const program &p = GetParam();
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own files" : "other content");
        scratch trace_dir;
        const fs::path file = trace_dir.root() / "trace";
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        if (own) {
            ASSERT_EQ(run(p.name, where).status, 0);
        }
        std::map<std::string, std::string> stored;
        for (const std::string &name : p.files)
            stored[name] = slurp(where.work() / name);
        const run_result r = child(tool, strace_path(), where,
                                   {"-qq", "-s", "4096", "-o", file.string(), "--",
                                    program_path(p.name).string(), "--check"},
                                   as_a_user)
                                 .wait();
        EXPECT_EQ(r.status, own ? 0 : 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
                  own ? 0 : static_cast<long>(p.files.size()))
            << r.err;
        const std::vector<call> calls = calls_in(file);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(descriptors_left(calls), "");
        static const std::regex changes(
            R"re(^(rename|renameat2?|unlink|unlinkat|mkdir|mkdirat|rmdir|link|linkat|symlink|symlinkat|chmod|fchmodat|truncate|mknod|mknodat|utimensat|creat)$)re");
        static const std::regex named(R"re("([^"]*)")re");
        const std::string work = where.work().string();
        for (const call &c : calls) {
            std::smatch m;
            const bool in_folder = std::regex_search(c.line, m, named) &&
                                   (m[1].str()[0] != '/' || m[1].str().rfind(work, 0) == 0);
            const bool writes = c.line.find("O_WRONLY") != std::string::npos ||
                                c.line.find("O_RDWR") != std::string::npos ||
                                c.line.find("O_CREAT") != std::string::npos;
            // Nothing made anywhere, not even a file of no name.
            EXPECT_FALSE((in_folder && std::regex_match(c.name, changes)) ||
                         (c.name == "openat" && writes) || c.name == "memfd_create" ||
                         c.line.find("O_TMPFILE") != std::string::npos)
                << c.line;
        }
        EXPECT_EQ(names_in(where.work()), std::set<std::string>(p.files.begin(), p.files.end()));
        for (const std::string &name : p.files)
            EXPECT_EQ(slurp(where.work() / name), stored[name]) << name;
    }
}

// A stored set in where's "board": the program's own files, one with a
// digit changed, or none; and the report that each gets.
enum class set_kind { right, wrong, empty };

std::string store_set(const program &p, const scratch &where, set_kind kind) {
    const fs::path board = where.work() / "board";
    fs::create_directory(board);
    const std::string prefix = std::string(p.name) + ": board" + (windows() ? "\\" : "/");
    if (kind == set_kind::empty) {
        std::string said;
        for (const std::string &file : p.files)
            said += prefix + file + " is missing" + line_end();
        return said;
    }
    for (const std::string &file : p.files)
        std::ofstream(board / file, std::ios::binary) << expected(p.name, file);
    if (kind == set_kind::right)
        return "";
    const std::string first = p.files.front();
    std::ofstream(board / first, std::ios::binary) << line_added(expected(p.name, first));
    return prefix + first + " differs from " + line_added_report(expected(p.name, first)) +
           line_end();
}

// The standard streams as a caller may leave them.
const struct {
    const char *name;
    void (*set)();
    bool err_open;
} stream_cases[] = {
    {"stdout_closed", [] { close(1); }, true},
    {"stdin_and_stdout_closed",
     [] {
         close(0);
         close(1);
     },
     true},
    {"stdout_full",
     [] {
         const int full = open("/dev/full", O_WRONLY);
         if (full < 0 || dup2(full, 1) < 0)
             _exit(125);
         close(full);
     },
     true},
    {"stderr_closed", [] { close(2); }, false},
};

class CheckStreams : public testing::TestWithParam<std::tuple<program, std::size_t>> {};

// A check's descriptors never take the place of a standard one: with any
// of them closed, or standard output full, it gives the status and the
// lines that it gives with all three open.
TEST_P(CheckStreams, GiveTheAnswerOfAllOpen) {
    const program &p = std::get<0>(GetParam());
    const auto &row = stream_cases[std::get<1>(GetParam())];
    for (const set_kind kind : {set_kind::right, set_kind::wrong, set_kind::empty}) {
        SCOPED_TRACE(kind == set_kind::right   ? "a right set"
                     : kind == set_kind::wrong ? "a wrong set"
                                               : "an empty folder");
        scratch where;
        const std::string want = store_set(p, where, kind);
        const std::map<std::string, std::string> before = held_in(where.work() / "board");
        const run_result open = run(p.name, where, {"--check", "board"});
        const run_result r = run(p.name, where, {"--check", "board"}, row.set);
        EXPECT_EQ(open.err, want);
        EXPECT_EQ(r.status, open.status);
        EXPECT_EQ(r.status, kind == set_kind::right ? 0 : 1);
        if (row.err_open) {
            EXPECT_EQ(r.err, open.err);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(held_in(where.work() / "board"), before);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CheckStreams,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::Range<std::size_t>(0, std::size(stream_cases))),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    stream_cases[std::get<1>(info.param)].name;
                         });

// Any stack limit: 32 KiB (no large buffer on the stack), 32 GiB (more
// than the system maps for a thread's stack), and 256 MiB under an address
// space of 256 MiB, as a judge may set both. A run writes its files, and
// checks a right and a wrong set, as with the default.
TEST_P(CheckOfAProgram, AnyStackLimitIsEnough) {
    const program &p = GetParam();
    if (!setting("TESTSET_LAUNCHER", "").empty() || windows())
        GTEST_SKIP() << "the limit is set on this build's own programs";
    const struct {
        const char *name;
        rlim_t stack, space; // space 0: as it is
    } limits[] = {
        {"a stack of 32 KiB", rlim_t(32) << 10, 0},
        {"a stack of 32 GiB", rlim_t(32) << 30, 0},
        {"a stack of 256 MiB in as much address space", rlim_t(256) << 20, rlim_t(256) << 20},
    };
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit.name);
#ifdef TESTSET_SANITIZED
        if (limit.stack < (rlim_t(1) << 20) || limit.space != 0) {
            std::cout << "skipped under the sanitizers, which need more: " << limit.name << "\n";
            continue;
        }
#endif
        const auto limited = [&limit] {
            struct rlimit stack = {limit.stack, limit.stack}, space = {limit.space, limit.space};
            if (setrlimit(RLIMIT_STACK, &stack) != 0 ||
                (limit.space != 0 && setrlimit(RLIMIT_AS, &space) != 0))
                _exit(125);
        };
        scratch written;
        const run_result w = run(p.name, written, {}, limited);
        EXPECT_EQ(w.status, 0) << w.err;
        for (const std::string &file : p.files)
            EXPECT_EQ(slurp(written.work() / file), expected(p.name, file)) << file;
        for (const set_kind kind : {set_kind::right, set_kind::wrong}) {
            scratch where;
            const std::string want = store_set(p, where, kind);
            const run_result r = run(p.name, where, {"--check", "board"}, limited);
            EXPECT_EQ(r.status, kind == set_kind::right ? 0 : 1) << r.err;
            EXPECT_EQ(r.err, want);
        }
    }
}

// In the child, as a user over the system's soft limit of pipe space: the
// user holds pipes grown to 1 MiB until a new one gets the smallest size,
// at most two pages, held open into the program, one end of each. Ends the
// child with 123 where the pipes do not get small. Root's pipes are never
// made small: root's child becomes a user of its own, whose pipes no other
// test's process gives back meanwhile.
void hold_small_pipes() {
    if (geteuid() == 0)
        drop_to(200000 + static_cast<uid_t>(getpid()));
    for (int held = 0; held < 4096; held++) {
        int ends[2];
        if (pipe(ends) != 0)
            _exit(124);
        const int size = fcntl(ends[1], F_GETPIPE_SZ);
        if (size < 0)
            _exit(124);
        if (size <= 8192) {
            close(ends[0]);
            close(ends[1]);
            return;
        }
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        close(ends[0]);
    }
    _exit(123);
}

#define NEED_SMALL_PIPES()                                                                         \
    do {                                                                                           \
        if (!setting("TESTSET_LAUNCHER", "").empty() || windows())                                 \
            GTEST_SKIP() << "the pipes are held for this build's own programs";                    \
        if (std::atol(slurp("/proc/sys/fs/pipe-user-pages-soft").c_str()) == 0)                    \
            GTEST_SKIP() << "no soft limit on pipe space here: pipes never shrink";                \
    } while (0)

// The stored set that writing with --eol=crlf replaces, in where's
// "board", open to any user.
void store_other(const program &p, const scratch &where) {
    const fs::path board = where.work() / "board";
    fs::create_directory(board);
    fs::permissions(where.work(), static_cast<fs::perms>(0755));
    fs::permissions(board, static_cast<fs::perms>(0777));
    for (const std::string &file : p.files) {
        std::ofstream(board / file, std::ios::binary) << "stored\n";
        fs::permissions(board / file, static_cast<fs::perms>(0666));
    }
}

// Whether writing with --eol=crlf left board as store_other() made it,
// or else as the program writes it.
void expect_board(const program &p, const scratch &where, bool written) {
    const fs::path board = where.work() / "board";
    EXPECT_EQ(names_in(board), std::set<std::string>(p.files.begin(), p.files.end()));
    for (const std::string &file : p.files)
        EXPECT_TRUE(slurp(board / file) ==
                    (written ? expected(p.name, file, "\r\n") : std::string("stored\n")))
            << file << " is not " << (written ? "the file written" : "as it was");
}

// A file larger than the smallest pipe, which needs a thread to drain it
// as it is written; a file of the list between one page and two would
// depend on the system.
const std::string *larger_than_small_pipes(const program &p) {
    for (const std::string &file : p.files) {
        const std::size_t size = expected(p.name, file).size();
        EXPECT_TRUE(size <= 4096 || size > 8192) << file << " fits one pipe but not another";
        if (size > 8192)
            return &file;
    }
    return nullptr;
}

// A user over the system's soft limit of pipe space gets the smallest
// pipes, two pages, less than scrivlet's 10.in: a check gives the right
// answer all the same, and so does writing with --eol=crlf. With no thread
// to be had as well, a file larger than such a pipe is the one thing said,
// in one line; the others are answered as with a thread.
TEST_P(CheckOfAProgram, SmallPipesAreEnough) {
    const program &p = GetParam();
    NEED_SMALL_PIPES();
    const bool drop = geteuid() == 0;
    const std::string *large = larger_than_small_pipes(p);
    for (const bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "with a thread" : "with no thread to be had");
        const auto small = [thread] {
            struct rlimit one = {1, 1};
#ifdef TESTSET_SANITIZED
            // LeakSanitizer's own thread at the end would meet the limit.
            if (!thread)
                setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
            if (!thread && setrlimit(RLIMIT_NPROC, &one) != 0)
                _exit(125);
            hold_small_pipes();
        };
        const auto too_large = [&](const char *what) {
            return std::string(p.name) + ": cannot " + what + " board/" + *large +
                   ": larger than a pipe holds without a thread\n";
        };
        for (const set_kind kind : {set_kind::right, set_kind::wrong}) {
            SCOPED_TRACE(kind == set_kind::right ? "a right set" : "a wrong set");
            scratch where;
            fs::permissions(where.work(), static_cast<fs::perms>(0755));
            const std::string want = store_set(p, where, kind);
            const fs::path program =
                drop ? runnable_by_anyone(program_path(p.name), where) : program_path(p.name);
            const run_result r = child(program, where, {"--check", "board"}, small).wait();
            ASSERT_LT(r.status, 123) << "the pipes did not get small: status " << r.status;
            if (!thread && large != nullptr) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
                          too_large("check"));
            } else {
                EXPECT_EQ(r.status, kind == set_kind::right ? 0 : 1) << r.err;
                EXPECT_EQ(r.err, want);
            }
        }
        SCOPED_TRACE("writing with --eol=crlf");
        scratch where;
        store_other(p, where);
        const fs::path program =
            drop ? runnable_by_anyone(program_path(p.name), where) : program_path(p.name);
        const run_result r = child(program, where, {"--eol=crlf", "board"}, small).wait();
        const bool fails = !thread && large != nullptr;
        EXPECT_EQ(r.status, fails ? 1 : 0);
        EXPECT_EQ(r.err, fails ? too_large("write") : "");
        // The files before the large one are written; the large one and
        // those after it are not.
        const fs::path board = where.work() / "board";
        EXPECT_EQ(names_in(board), std::set<std::string>(p.files.begin(), p.files.end()));
        bool reached = false;
        for (const std::string &file : p.files) {
            reached = reached || (fails && &file == large);
            EXPECT_TRUE(slurp(board / file) ==
                        (reached ? std::string("stored\n") : expected(p.name, file, "\r\n")))
                << file << (reached ? " is not as it was" : " is not the file written");
        }
    }
}

// How a run with no thread to be had answers: the main thread drains each
// file's pipe once it is written, and every file of these programs fits a
// pipe of the usual size. A check of a right set passes, one of a wrong
// set says what differs, and writing with --eol=crlf writes every file,
// as they do with a thread. run_it runs the program in where with args,
// kept from a thread.
using keeping_from_a_thread =
    std::function<run_result(const program &, const scratch &, const std::vector<std::string> &)>;

void answers_as_with_a_thread(const program &p, const keeping_from_a_thread &run_it) {
    for (const set_kind kind : {set_kind::right, set_kind::wrong}) {
        SCOPED_TRACE(kind == set_kind::right ? "a right set" : "a wrong set");
        scratch where;
        fs::permissions(where.work(), static_cast<fs::perms>(0755));
        const std::string want = store_set(p, where, kind);
        const run_result r = run_it(p, where, {"--check", "board"});
        EXPECT_EQ(r.status, kind == set_kind::right ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, want);
    }
    SCOPED_TRACE("writing with --eol=crlf");
    scratch where;
    store_other(p, where);
    const run_result r = run_it(p, where, {"--eol=crlf", "board"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_board(p, where, true);
}

// No thread where clone and clone3 are refused (a seccomp filter), or
// where no memory is left to map the thread's stack: the stack is the
// one mapping made for a stack, and it and every mapping after it fail.
TEST_P(CheckOfAProgram, TracedWithNoThreadAnswersAllTheSame) {
    NEED_STRACE();
    const program &p = GetParam();
    for (const bool no_memory : {false, true}) {
        SCOPED_TRACE(no_memory ? "no memory for the stack" : "clone and clone3 refused");
#ifdef TESTSET_SANITIZED
        if (no_memory) {
            std::cout << "skipped under the sanitizers, whose runtime needs the mappings: no "
                         "memory for the stack\n";
            continue;
        }
#endif
        answers_as_with_a_thread(p, [no_memory](const program &q, const scratch &where,
                                                const std::vector<std::string> &args) {
            std::vector<std::string> inject = {"-e", "inject=clone3:error=EPERM", "-e",
                                               "inject=clone:error=EPERM"};
            if (no_memory) {
                scratch log;
                const fs::path trace = log.root() / "trace";
                child(tool, strace_path(), where,
                      with_program({"-qq", "-o", trace.string(), "-e", "trace=mmap"}, q.name,
                                   {"", args, ""}),
                      as_a_user)
                    .wait();
                int mmaps = 0, stack = 0;
                for (const call &k : calls_in(trace))
                    if (k.name == "mmap" && ++mmaps > 0 && stack == 0 &&
                        k.line.find("MAP_STACK") != std::string::npos)
                        stack = mmaps;
                EXPECT_GT(stack, 0) << "no stack was mapped: " << slurp(trace);
                inject = {"-e", "inject=mmap:error=ENOMEM:when=" + std::to_string(stack) + "+"};
            }
            inject.insert(inject.begin(), {"-qq", "-o", "/dev/null"});
            // The earlier run changed nothing: a check writes nothing, and
            // the run to be traced writes the same.
            return child(tool, strace_path(), where, with_program(inject, q.name, {"", args, ""}),
                         as_a_user)
                .wait();
        });
    }
}

// Under a limit on its user's threads that leaves none for the run, or
// just one, a run answers as with a thread. The user is one of the test's
// own, whom no other process counts.
TEST_P(CheckOfAProgram, UnderAThreadLimitAnswersAllTheSame) {
    const program &p = GetParam();
    if (!setting("TESTSET_LAUNCHER", "").empty() || windows())
        GTEST_SKIP() << "the limit is set on this build's own programs";
    if (geteuid() != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "a user of the test's own needs root, and CI must run this test";
        GTEST_SKIP() << "a user of the test's own needs root: the thread limit is not tested";
    }
    const uid_t user = 100000 + static_cast<uid_t>(getpid());
    for (const rlim_t limit : {rlim_t(1), rlim_t(2)}) {
        SCOPED_TRACE("a limit of " + std::to_string(limit));
        answers_as_with_a_thread(p, [user, limit](const program &q, const scratch &where,
                                                  const std::vector<std::string> &args) {
            const fs::path program = runnable_by_anyone(program_path(q.name), where);
            return child(program, where, args,
                         [user, limit] {
#ifdef TESTSET_SANITIZED
                             // LeakSanitizer's own thread at the end would meet the limit.
                             setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
                             struct rlimit threads = {limit, limit};
                             if (setrlimit(RLIMIT_NPROC, &threads) != 0)
                                 _exit(125);
                             drop_to(user);
                         })
                .wait();
        });
    }
}

// A drain whose reads fail while the program still writes: the run says
// the drain's reason in one line, for the first file, and ends as a failure
// does, never by SIGPIPE; the stored files stay as they were. Reads that
// fail twice and then read again, and reads that fail for good; with pipes
// of the usual size, and with the smallest, which a large file fills.
TEST_P(CheckOfAProgram, TracedDrainThatCannotReadSaysWhy) {
    NEED_STRACE();
    const program &p = GetParam();
    const bool small_pipes_here =
        std::atol(slurp("/proc/sys/fs/pipe-user-pages-soft").c_str()) != 0;
    for (const bool small : {false, true}) {
        if (small && !small_pipes_here) {
            std::cout << "no soft limit on pipe space here: the rows of small pipes are skipped\n";
            continue;
        }
        for (const char *when : {"1..2", "1+"}) {
            for (const bool check : {true, false}) {
                SCOPED_TRACE(std::string(small ? "small pipes" : "pipes as they are") +
                             ", reads failed at " + when + (check ? ", a check" : ", writing"));
                scratch where;
                store_other(p, where);
                fs::permissions(where.root(), static_cast<fs::perms>(0755));
                // strace runs as the user of the small pipes, and traces
                // its own child.
                const std::string tracer = strace_path();
                const run_result r =
                    child(tool, tracer, where,
                          with_program({"-f", "-qq", "-o", "/dev/null", "-e",
                                        std::string("inject=read:error=EIO:when=") + when},
                                       p.name,
                                       {"", {check ? "--check" : "--eol=crlf", "board"}, ""}),
                          [small] {
                              as_a_user();
                              if (small)
                                  hold_small_pipes();
                          })
                        .wait();
                ASSERT_TRUE(r.status < 123 || r.signal != 0)
                    << "the pipes did not get small: status " << r.status;
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.status, check ? 2 : 1);
                EXPECT_EQ(r.err, std::string(p.name) + ": cannot " + (check ? "check" : "write") +
                                     " board/" + p.files.front() + ": " + std::strerror(EIO) +
                                     "\n");
                expect_board(p, where, false);
            }
        }
    }
}

// SIGTERM on entering each call of a check, each occurrence in turn, on
// every thread of it: where some thread of the run made that call that
// often, the run ends by the signal, whichever thread it reached, with
// nothing said and nothing changed; else it gives its answer.
TEST_P(CheckOfAProgram, TracedSignalAtEveryCallOfEveryThreadEndsIt) {
    NEED_STRACE();
    const program &p = GetParam();
    scratch first;
    store_set(p, first, set_kind::right);
    const fs::path file = first.root() / "trace";
    child(tool, strace_path(), first,
          with_program({"-f", "-qq", "-o", file.string()}, p.name, {"", {"--check", "board"}, ""}),
          as_a_user)
        .wait();
    std::map<std::pair<int, std::string>, int> seen;
    std::set<std::pair<std::string, int>> moments;
    for (const call &c : calls_in(file))
        if (c.name != "execve" && c.name != "exit_group" && c.name != "exit")
            moments.insert({c.name, ++seen[{c.thread, c.name}]});
    ASSERT_FALSE(moments.empty());
    const std::vector<std::pair<std::string, int>> at(moments.begin(), moments.end());
    in_parallel(at.size(), [&](std::size_t i) {
        const auto &[name, when] = at[i];
        const std::string inject = name + ":signal=SIGTERM:when=" + std::to_string(when);
        scratch where;
        store_set(p, where, set_kind::right);
        const fs::path trace = where.root() / "trace";
        const run_result r = child(tool, strace_path(), where,
                                   with_program({"-f", "-qq", "-o", trace.string(), "-e",
                                                 "trace=" + name, "-e", "inject=" + inject},
                                                p.name, {"", {"--check", "board"}, ""}),
                                   as_a_user)
                                 .wait();
        const bool came = made_at(calls_in(trace), name, when);
        std::ostringstream why;
        if (came && r.signal != SIGTERM)
            why << "status " << r.status << ", not death by SIGTERM; ";
        if (!came && r.status != 0)
            why << "status " << r.status << " with no signal; ";
        if (!r.err.empty())
            why << "said \"" << r.err << "\"; ";
        if (names_in(where.work()) != std::set<std::string>{"board"} ||
            names_in(where.work() / "board") !=
                std::set<std::string>(p.files.begin(), p.files.end()))
            why << "the folder changed; ";
        return why.str().empty() ? "" : inject + ": " + why.str();
    });
}

// Under every size of address space from the least at which the program
// starts (below it the C library stops before main) to a MiB past it, a
// check of a right set and writing with --eol=crlf give the answer, or one
// line, "out of memory", whichever thread ran short: never a second line,
// another reason, a check that says the set differs, or a crash.
TEST_P(CheckOfAProgram, EveryAddressSpaceGivesTheAnswerOrRunsShort) {
    const program &p = GetParam();
    if (!setting("TESTSET_LAUNCHER", "").empty() || windows())
        GTEST_SKIP() << "the limit is set on this build's own programs";
#ifdef TESTSET_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs far more address space";
#endif
    const rlim_t step = 4 << 10, lowest = 512 << 10, sizes = 1024;
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "a check" : "writing with --eol=crlf");
        std::vector<run_result> results(sizes);
        std::vector<std::string> why(sizes);
        in_parallel(sizes, [&](std::size_t i) {
            const rlim_t space = lowest + step * i;
            scratch where;
            if (check)
                store_set(p, where, set_kind::right);
            else
                store_other(p, where);
            results[i] = run(p.name, where, {check ? "--check" : "--eol=crlf", "board"}, [space] {
                struct rlimit limit = {space, space};
                if (setrlimit(RLIMIT_AS, &limit) != 0)
                    _exit(125);
            });
            const run_result &r = results[i];
            const bool short_of_memory =
                r.status == (check ? 2 : 1) && r.err == std::string(p.name) + ": out of memory\n";
            if (!check && r.status == 0) {
                for (const std::string &file : p.files)
                    if (slurp(where.work() / "board" / file) != expected(p.name, file, "\r\n"))
                        why[i] += file + " is not the file written; ";
            } else if (!check && short_of_memory) {
                for (const std::string &file : p.files) {
                    const std::string now = slurp(where.work() / "board" / file);
                    if (now != "stored\n" && now != expected(p.name, file, "\r\n"))
                        why[i] += file + " is neither old nor new; ";
                }
            }
            if (names_in(where.work() / "board") !=
                std::set<std::string>(p.files.begin(), p.files.end()))
                why[i] += "the folder holds other names; ";
            if (!(r.status == 0 && r.err.empty()) && !short_of_memory)
                why[i] += "status " + std::to_string(r.status) + " with \"" + r.err + "\"; ";
            return std::string();
        });
        // Before main, the C library crashes, or says it cannot start, in
        // words of its own.
        std::size_t start = 0;
        while (start < sizes && results[start].err.rfind(std::string(p.name) + ": ", 0) != 0 &&
               results[start].status != 0)
            start++;
        ASSERT_LT(start, sizes) << "the program never started";
        std::size_t wrong = 0;
        for (std::size_t i = start; i < sizes; i++)
            if (!why[i].empty() && wrong++ < 10) {
                ADD_FAILURE() << "at " << (lowest + step * i) / 1024 << " KiB: " << why[i];
            }
        EXPECT_EQ(wrong, 0u) << "runs from " << (lowest + step * start) / 1024 << " KiB on";
        EXPECT_EQ(results.back().status, 0) << "the last size was still too small";
    }
}

INSTANTIATE_TEST_SUITE_P(All, CheckOfAProgram, testing::ValuesIn(programs), name_of);

} // namespace
