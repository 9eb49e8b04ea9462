// Runs each program as a user would, in a fresh empty folder with no
// arguments, and checks exactly what it wrote, printed and returned.
//
// The programs of this build are run unless these say otherwise, so that
// another build can be held to the same expected files:
//   TESTSET_PROGRAM_DIR  the folder that holds the programs
//   TESTSET_LAUNCHER     a command to run them with, such as "wine" or "qemu-s390x"
//   TESTSET_WINDOWS      "1" for Windows builds: names end in ".exe", lines in "\r\n"
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string setting(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool windows() {
    return setting("TESTSET_WINDOWS", "0") == "1";
}

std::string line_end() {
    return windows() ? "\r\n" : "\n";
}

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary folder that is gone again after the test; the program runs
// in work(), and what it prints is kept beside it.
class scratch {
  public:
    scratch() {
        std::string name = (fs::temp_directory_path() / "testsets-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        root_ = name;
        fs::create_directory(work());
    }
    ~scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;

    fs::path root() const { return root_; }
    fs::path work() const { return root_ / "work"; }

  private:
    fs::path root_;
};

struct run_result {
    int status;
    std::string out;
    std::string err;
};

run_result run(const std::string &program, const scratch &where) {
    std::vector<std::string> words;
    std::istringstream launcher(setting("TESTSET_LAUNCHER", ""));
    for (std::string word; launcher >> word;)
        words.push_back(word);
    fs::path dir = setting("TESTSET_PROGRAM_DIR", PROGRAM_DIR);
    words.push_back(fs::absolute(dir / (program + (windows() ? ".exe" : ""))).string());

    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    fs::path out = where.root() / "stdout", err = where.root() / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            chdir(where.work().c_str()) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        throw std::runtime_error("cannot run " + program);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out),
            slurp(err)};
}

// The expected file as this build's text mode writes it.
std::string expected(const std::string &program, const std::string &file) {
    std::string text = slurp(fs::path(EXPECTED_DIR) / program / file), wanted;
    for (char c : text) {
        if (c == '\n')
            wanted += line_end();
        else
            wanted += c;
    }
    return wanted;
}

std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

struct program {
    const char *name;
    std::vector<std::string> files; // in the order they are written
};

// Names the cases in test output.
std::ostream &operator<<(std::ostream &os, const program &p) {
    return os << p.name;
}

const program programs[] = {
    {"scrivlet", {"10.in"}},
    {"tallomer", {"1.in", "2.in", "3.in", "4.in", "5.in", "6.in", "7.in", "8.in", "9.in", "0.in"}},
    {"latticor", {"6.in"}},
    {"deckmire", {"6.in", "7.in", "8.in", "9.in", "10.in"}},
};

const program &find(const std::string &name) {
    return *std::find_if(std::begin(programs), std::end(programs),
                         [&](const program &p) { return p.name == name; });
}

std::string name_of(const testing::TestParamInfo<program> &info) {
    return info.param.name;
}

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

// A file that cannot be written ends the run at once, with one line that
// names it; the files finished before it stay as written.
struct failure {
    const char *program;
    const char *file;
    bool folder; // a folder in the file's place, else a link to /dev/full
};

const failure failures[] = {
    {"scrivlet", "10.in", true}, {"scrivlet", "10.in", false}, {"tallomer", "1.in", true},
    {"tallomer", "3.in", true},  {"tallomer", "0.in", false},  {"latticor", "6.in", true},
    {"latticor", "6.in", false}, {"deckmire", "8.in", true},   {"deckmire", "10.in", false},
};

std::ostream &operator<<(std::ostream &os, const failure &f) {
    return os << f.program << ' ' << f.file << (f.folder ? " as a folder" : " on /dev/full");
}

class Failure : public testing::TestWithParam<failure> {};

TEST_P(Failure, IsReportedAndStopsTheRun) {
    const failure &f = GetParam();
    const program &p = find(f.program);
    scratch where;
    fs::path blocked = where.work() / f.file;
    if (f.folder)
        fs::create_directory(blocked);
    else
        fs::create_symlink("/dev/full", blocked);

    run_result result = run(f.program, where);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Windows refuses to open a folder as a file with "access denied".
    int reason = f.folder ? (windows() ? EACCES : EISDIR) : ENOSPC;
    EXPECT_EQ(result.err, std::string(f.program) + ": cannot write " + f.file + ": " +
                              std::strerror(reason) + line_end());

    std::set<std::string> names;
    for (const std::string &file : p.files) {
        names.insert(file);
        if (file == f.file)
            break;
        EXPECT_EQ(slurp(where.work() / file), expected(p.name, file)) << file;
    }
    EXPECT_EQ(names_in(where.work()), names);
}

std::string failure_name(const testing::TestParamInfo<failure> &info) {
    std::string name = std::string(info.param.program) + "_" + info.param.file +
                       (info.param.folder ? "_folder" : "_full");
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Unwritable, Failure, testing::ValuesIn(failures), failure_name);

// The rules of each file format, read back from what a run wrote, so that
// a wrong expected file cannot hide a fault.

std::string written(const std::string &program, const std::string &file) {
    scratch where;
    run_result result = run(program, where);
    EXPECT_EQ(result.status, 0);
    return slurp(where.work() / file);
}

// Lines without their ends; every line, the last too, must have one.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    const std::string end = line_end();
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
        lines.push_back(text.substr(from, at - from));
    EXPECT_EQ(from, text.size()) << "text after the last line end";
    for (const std::string &line : lines)
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    return lines;
}

// Items split at single spaces; no leading, trailing or double space.
std::vector<std::string> items(const std::string &line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at;; from = at + 1) {
        at = line.find(' ', from);
        out.push_back(line.substr(from, at - from));
        EXPECT_FALSE(out.back().empty()) << "stray space in \"" << line << '"';
        if (at == std::string::npos)
            break;
    }
    return out;
}

// The whole item as a number in lo..hi, or lo - 1 when it is none.
long number(const std::string &item, long lo, long hi) {
    if (item.empty() || item.size() > 9 ||
        !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (item.size() > 1 && item[0] == '0')) {
        ADD_FAILURE() << "not a plain number: \"" << item << '"';
        return lo - 1;
    }
    long n = std::stol(item);
    EXPECT_GE(n, lo) << item;
    EXPECT_LE(n, hi) << item;
    return n;
}

std::string inner_sorted(std::string word) {
    if (word.size() > 1)
        std::sort(word.begin() + 1, word.end() - 1);
    return word;
}

bool one_letter_moved_on(const std::string &from, const std::string &to) {
    if (from.size() != to.size())
        return false;
    int moved = 0;
    for (std::size_t i = 0; i < from.size(); i++) {
        if (from[i] == to[i])
            continue;
        if (to[i] != (from[i] == 'z' ? 'a' : from[i] + 1))
            return false;
        moved++;
    }
    return moved == 1;
}

TEST(Scrivlet, CasesFollowTheScrambleRules) {
    std::vector<std::string> lines = lines_of(written("scrivlet", "10.in"));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "10");
    int moved_words = 0;
    for (int c = 0; c < 10; c++) {
        std::vector<std::string> first = items(lines[1 + 2 * c]);
        std::vector<std::string> second = items(lines[2 + 2 * c]);
        ASSERT_EQ(first.size(), second.size()) << "case " << c + 1;
        EXPECT_LE(first.size(), 100u);
        for (std::size_t j = 0; j < first.size(); j++) {
            const std::string &a = first[j], &b = second[j];
            EXPECT_GE(a.size(), 1u);
            EXPECT_LE(a.size(), 20u);
            EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char ch) {
                return ch >= 'a' && ch <= 'z';
            })) << a;
            if (b == inner_sorted(a))
                continue;
            // Cases 1, 4, 7 and 10 only ever sort.
            EXPECT_NE(c % 3, 0) << "case " << c + 1 << ": " << a << " -> " << b;
            EXPECT_TRUE(one_letter_moved_on(a, b)) << "case " << c + 1 << ": " << a << " -> " << b;
            moved_words++;
        }
    }
    EXPECT_GT(moved_words, 0);
}

TEST(Tallomer, TenIdenticalListsOfPairs) {
    scratch where;
    ASSERT_EQ(run("tallomer", where).status, 0);
    const std::string first = slurp(where.work() / "1.in");
    for (const std::string &file : find("tallomer").files)
        EXPECT_EQ(slurp(where.work() / file), first) << file;

    std::vector<std::string> lines = lines_of(first);
    ASSERT_FALSE(lines.empty());
    long n = number(lines[0], 1, 10);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n + 1));
    for (long i = 1; i <= n; i++) {
        std::vector<std::string> pair = items(lines[i]);
        ASSERT_EQ(pair.size(), 2u) << lines[i];
        number(pair[0], 1, 100);
        number(pair[1], 1, 10);
    }
}

TEST(Latticor, DistinctCellsOfTheBoard) {
    std::vector<std::string> lines = lines_of(written("latticor", "6.in"));
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> head = items(lines[0]);
    ASSERT_EQ(head.size(), 3u) << lines[0];
    EXPECT_EQ(head[0], "30");
    EXPECT_EQ(head[1], "30");
    long k = number(head[2], 1, 100);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k + 1));
    std::set<std::pair<long, long>> cells;
    for (long i = 1; i <= k; i++) {
        std::vector<std::string> cell = items(lines[i]);
        ASSERT_EQ(cell.size(), 2u) << lines[i];
        EXPECT_TRUE(cells.insert({number(cell[0], 1, 30), number(cell[1], 1, 30)}).second)
            << "cell twice: " << lines[i];
    }
}

TEST(Deckmire, CasesOfTwoHands) {
    scratch where;
    ASSERT_EQ(run("deckmire", where).status, 0);
    std::set<std::string> contents;
    for (const std::string &file : find("deckmire").files) {
        const std::string text = slurp(where.work() / file);
        contents.insert(text);
        std::vector<std::string> lines = lines_of(text);
        ASSERT_FALSE(lines.empty()) << file;
        long t = number(lines[0], 1, 10);
        std::size_t at = 1;
        for (long c = 0; c < t; c++) {
            ASSERT_LT(at, lines.size()) << file << ": case " << c + 1 << " missing";
            std::vector<std::string> sizes = items(lines[at++]);
            ASSERT_EQ(sizes.size(), 2u) << file;
            for (const std::string &size : sizes) {
                long n = number(size, 1, 10);
                ASSERT_LT(at, lines.size()) << file << ": hand missing";
                std::vector<std::string> hand = items(lines[at++]);
                EXPECT_EQ(hand.size(), static_cast<std::size_t>(n)) << file;
                for (const std::string &rank : hand)
                    number(rank, 1, 13);
            }
        }
        EXPECT_EQ(at, lines.size()) << file << ": lines after the last case";
    }
    // One sequence of draws runs through all five files.
    EXPECT_GT(contents.size(), 1u);
}

} // namespace
