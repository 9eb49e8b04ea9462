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
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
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

// The program as this build, or the one the TESTSET_* variables name.
fs::path program_path(const std::string &program) {
    fs::path dir = setting("TESTSET_PROGRAM_DIR", PROGRAM_DIR);
    return fs::absolute(dir / (program + (windows() ? ".exe" : "")));
}

// Runs the program in where.work() with standard input empty and its two
// outputs on pipes; in_child runs in the child just before the program starts.
class child {
  public:
    child(const fs::path &program, const scratch &where, std::vector<std::string> args = {},
          const std::function<void()> &in_child = {}) {
        std::vector<std::string> words;
        std::istringstream launcher(setting("TESTSET_LAUNCHER", ""));
        for (std::string word; launcher >> word;)
            words.push_back(word);
        words.push_back(program.string());
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        pid_ = fork();
        if (pid_ == 0) {
            int in = open("/dev/null", O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
                chdir(where.work().c_str()) != 0)
                _exit(126);
            for (int fd : {in, out[0], out[1], err[0], err[1]})
                close(fd);
            if (in_child)
                in_child();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
        if (pid_ < 0)
            throw std::runtime_error("cannot run " + program.string());
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    // Until the program has ended, not until its outputs close: processes
    // that it leaves running (Wine's services) may hold them open.
    run_result wait() {
        run_result result{-1, "", ""};
        int status = -1;
        for (bool ended = false; !ended;) {
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done < 0)
                throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
            ended = done == pid_;
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (!ended)
                poll(fds, 2, 10);
            drain(out_, result.out);
            drain(err_, result.err);
        }
        close(out_);
        close(err_);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

  private:
    // Whatever is there to read now.
    static void drain(int fd, std::string &into) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            into.append(buf, static_cast<std::size_t>(n));
    }

    pid_t pid_;
    int out_, err_;
};

run_result run(const std::string &program, const scratch &where,
               const std::vector<std::string> &args = {},
               const std::function<void()> &in_child = {}) {
    return child(program_path(program), where, args, in_child).wait();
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

// --help and --version answer on standard output and write nothing; any
// other argument is ignored.
struct option_case {
    const char *program;
    std::vector<std::string> args;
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
    if (c.args[0] != "--help" && c.args[0] != "--version") {
        expect_test_set(find(c.program), where, result);
        return;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(names_in(where.work()).empty());
    if (c.args[0] == "--version") {
        EXPECT_EQ(result.out, std::string(c.program) + " (testsets) " TESTSET_VERSION + line_end());
    } else {
        EXPECT_EQ(result.out.rfind(std::string("usage: ") + c.program + " [--help | --version]", 0),
                  0u)
            << result.out;
        // It names the files the program writes.
        EXPECT_NE(result.out.find(find(c.program).files.front()), std::string::npos) << result.out;
    }
}

std::vector<option_case> option_cases() {
    std::vector<option_case> cases;
    for (const program &p : programs)
        for (const char *option : {"--help", "--version"})
            cases.push_back({p.name, {option}});
    // Only the first argument counts.
    cases.push_back({"latticor", {"--verbose", "--help"}});
    cases.push_back({"deckmire", {"-h"}});
    return cases;
}

std::string option_name(const testing::TestParamInfo<option_case> &info) {
    std::string name = info.param.program;
    for (const std::string &arg : info.param.args)
        name += "_" + arg.substr(arg.find_first_not_of('-'));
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

// A test name holds a whole file or what it held before, whatever fails.

// Other content in every file of the set, to show that a run left it alone.
std::map<std::string, std::string> fill_other(const program &p, const scratch &where) {
    std::map<std::string, std::string> before;
    for (const std::string &file : p.files) {
        before[file] = "other content of " + file + "\n";
        std::ofstream(where.work() / file) << before[file];
    }
    return before;
}

class Midway : public testing::TestWithParam<program> {};

// A file-size limit inside the first file stands in for a full disk.
TEST_P(Midway, FailureLeavesEveryFileAsItWas) {
    const program &p = GetParam();
    const std::string first = p.files.front();
    const rlim_t limit = expected(p.name, first).size() / 2;
    auto limited = [limit] {
        struct rlimit rl = {limit, limit};
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(125);
    };
    const std::string message_start = std::string(p.name) + ": cannot write " + first + ": ";

    for (bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "over files of other content" : "in an empty folder");
        scratch where;
        std::map<std::string, std::string> before;
        if (filled)
            before = fill_other(p, where);
        run_result result = run(p.name, where, {}, limited);

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        if (windows()) { // the runtime there names the error in its own words
            EXPECT_EQ(result.err.rfind(message_start, 0), 0u) << result.err;
        } else {
            EXPECT_EQ(result.err, message_start + std::strerror(EFBIG) + line_end());
        }
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        std::set<std::string> names;
        for (const auto &[file, text] : before) {
            names.insert(file);
            EXPECT_EQ(slurp(where.work() / file), text) << file;
        }
        EXPECT_EQ(names_in(where.work()), names);
    }
}

INSTANTIATE_TEST_SUITE_P(All, Midway, testing::ValuesIn(programs), name_of);

// What stands in 6.in's place before latticor writes it, and what must hold
// after: the test set is written, and the folders hold nothing else.
enum class in_place { mode_0640, link_to_file, link_to_nothing, link_to_null };

const char *const in_place_names[] = {"mode_0640", "link_to_file", "link_to_nothing",
                                      "link_to_null"};

std::ostream &operator<<(std::ostream &os, in_place what) {
    return os << in_place_names[static_cast<int>(what)];
}

std::string in_place_name(const testing::TestParamInfo<in_place> &info) {
    return in_place_names[static_cast<int>(info.param)];
}

class InPlace : public testing::TestWithParam<in_place> {};

TEST_P(InPlace, GetsTheWholeFile) {
    // Windows programs see a Unix link to a file as the file, and no Unix
    // modes; a Unix device they find behind a link.
    if (windows() && GetParam() != in_place::link_to_null)
        GTEST_SKIP() << "no Unix links or modes on Windows";
    scratch where;
    const fs::path name = where.work() / "6.in", elsewhere = where.root() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path target = GetParam() == in_place::link_to_null ? fs::path("/dev/null")
                            : GetParam() == in_place::link_to_file
                                ? fs::path("../elsewhere/kept.in")
                                : fs::path("../elsewhere/new.in");
    if (GetParam() == in_place::link_to_file)
        std::ofstream(elsewhere / "kept.in") << "other content\n";
    if (GetParam() == in_place::mode_0640) {
        std::ofstream(name) << "other content\n";
        fs::permissions(name, static_cast<fs::perms>(0640));
    } else {
        fs::create_symlink(target, name);
    }

    run_result result = run("latticor", where);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    switch (GetParam()) {
    case in_place::mode_0640:
        EXPECT_EQ(slurp(name), expected("latticor", "6.in"));
        EXPECT_EQ(fs::status(name).permissions(), static_cast<fs::perms>(0640));
        EXPECT_TRUE(names_in(elsewhere).empty());
        break;
    case in_place::link_to_file:
    case in_place::link_to_nothing:
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), target);
        EXPECT_EQ(slurp(name), expected("latticor", "6.in"));
        EXPECT_EQ(names_in(elsewhere), std::set<std::string>{target.filename().string()});
        break;
    case in_place::link_to_null:
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), target);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_TRUE(names_in(elsewhere).empty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(All, InPlace,
                         testing::Values(in_place::mode_0640, in_place::link_to_file,
                                         in_place::link_to_nothing, in_place::link_to_null),
                         in_place_name);

// A file that its owner made read-only is refused, not replaced, even though
// the folder would let a rename through. Root may write any file, so the
// program runs as nobody then; Windows goes by the file's read-only
// attribute, whoever runs it.
TEST(InPlace, ReadOnlyFileIsRefused) {
    scratch where;
    fs::permissions(where.root(), static_cast<fs::perms>(0755));
    fs::permissions(where.work(), fs::perms::all);
    // A copy that nobody may run, wherever the build is.
    const fs::path program = where.root() / program_path("latticor").filename();
    fs::copy_file(program_path("latticor"), program);
    const fs::path name = where.work() / "6.in";
    std::ofstream(name) << "made read-only\n";
    fs::permissions(name, static_cast<fs::perms>(0444));

    const bool drop = geteuid() == 0 && !windows();
    run_result result =
        child(program, where, {}, [drop] {
            if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(125);
        }).wait();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "latticor: cannot write 6.in: " + std::string(std::strerror(EACCES)) + line_end());
    EXPECT_EQ(slurp(name), "made read-only\n");
    EXPECT_EQ(fs::status(name).permissions(), static_cast<fs::perms>(0444));
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

// latticor and deckmire both write 6.in. Started together in one folder,
// round after round, the name always holds one program's whole file.
TEST(TwoAtOnce, SixInIsAlwaysOneProgramsWholeFile) {
    const program &deckmire = find("deckmire");
    const std::string latticor_six = expected("latticor", "6.in");
    int mixed = 0;
    for (int round = 0; round < 50; round++) {
        scratch where;
        int release[2];
        ASSERT_EQ(pipe(release), 0);
        // Both wait for the pipe to close before they start.
        auto wait_for_release = [&release] {
            char c;
            close(release[1]);
            if (read(release[0], &c, 1) != 0)
                _exit(125);
            close(release[0]);
        };
        child a(program_path("latticor"), where, {}, wait_for_release);
        child b(program_path("deckmire"), where, {}, wait_for_release);
        close(release[0]);
        close(release[1]);
        run_result ra = a.wait(), rb = b.wait();

        EXPECT_EQ(ra.status, 0);
        EXPECT_EQ(rb.status, 0);
        EXPECT_EQ(ra.err + rb.err, "");
        EXPECT_EQ(names_in(where.work()),
                  std::set<std::string>(deckmire.files.begin(), deckmire.files.end()));
        const std::string six = slurp(where.work() / "6.in");
        if (six != latticor_six && six != expected("deckmire", "6.in"))
            mixed++;
        for (const std::string &file : deckmire.files) {
            if (file == "6.in")
                continue;
            EXPECT_EQ(slurp(where.work() / file), expected("deckmire", file)) << file;
        }
    }
    EXPECT_EQ(mixed, 0) << "rounds in which 6.in was neither program's file";
}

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
