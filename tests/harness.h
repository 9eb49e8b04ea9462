// What the tests of the programs share: a fresh folder for each run, the
// programs run as a user would with their launcher, and the files each must
// write.
//
// The programs of this build are run unless these say otherwise, so that
// another build can be held to the same expected files:
//   TESTSET_PROGRAM_DIR  the folder that holds the programs
//   TESTSET_LAUNCHER     a command to run them with, such as "wine" or "qemu-s390x";
//                        by default the one their build names in launcher.txt
//   TESTSET_WINDOWS      "1" for Windows builds: names end in ".exe", lines in "\r\n"
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

std::string setting(const char *name, const char *fallback);

// Whether text ends with end.
inline bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
bool windows();
std::string line_end();
std::string slurp(const fs::path &path);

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
    int status; // the exit status, or 128 + the signal that ended it, as a shell says
    std::string out;
    std::string err;
    int signal = 0; // the signal that ended it, or 0 when it exited
};

// The program as this build, or the one the TESTSET_* variables name.
fs::path program_path(const std::string &program);

// Marks a command of the tests' own, such as strace or script, which runs
// as it is, never through TESTSET_LAUNCHER.
struct tool_t {};
inline constexpr tool_t tool{};

// Runs the program in where.work() with standard input empty and its two
// outputs on pipes; in_child runs in the child just before the program starts.
class child {
  public:
    // A program of the build, through TESTSET_LAUNCHER.
    child(const fs::path &program, const scratch &where, const std::vector<std::string> &args = {},
          const std::function<void()> &in_child = {}) {
        std::vector<std::string> words;
        std::istringstream launcher(setting("TESTSET_LAUNCHER", ""));
        for (std::string word; launcher >> word;)
            words.push_back(word);
        words.push_back(program.string());
        words.insert(words.end(), args.begin(), args.end());
        start(words, where, in_child);
    }

    // A tool of the tests' own.
    child(tool_t, const std::string &command, const scratch &where,
          const std::vector<std::string> &args = {}, const std::function<void()> &in_child = {}) {
        std::vector<std::string> words = {command};
        words.insert(words.end(), args.begin(), args.end());
        start(words, where, in_child);
    }

    child(const child &) = delete;
    child &operator=(const child &) = delete;

    pid_t pid() const { return pid_; }

    // Until the program has ended, not until its outputs close: processes
    // that it leaves running (Wine's services) may hold them open. Bounded
    // where a run takes milliseconds: one that has not ended in a minute is
    // killed with every process of its group (a traced program beside its
    // strace), and the test fails saying which it was.
    run_result wait() {
        run_result result{-1, "", "", 0};
        int status = -1;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (bool ended = false; !ended;) {
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done < 0)
                throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
            ended = done == pid_;
            if (!ended && !bound_met_ && std::chrono::steady_clock::now() > bound) {
                ADD_FAILURE() << "no end within a minute, killed with its group: " << command_;
                kill(-pid_, SIGKILL);
                bound_met_ = true;
            }
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (!ended)
                poll(fds, 2, 10);
            drain(out_, result.out);
            drain(err_, result.err);
        }
        close(out_);
        close(err_);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return result;
    }

  private:
    void start(std::vector<std::string> words, const scratch &where,
               const std::function<void()> &in_child) {
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
            command_ += (command_.empty() ? "" : " ") + word;
        }
        argv.push_back(nullptr);

        // Made before the fork: a test that runs children from threads of
        // its own may fork while another thread holds the allocator's lock.
        const std::string dir = where.work().string();
        // Not inherited by the programs of other tests that run at once.
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own, which a run that never ends is killed with.
            setpgid(0, 0);
            int in = open("/dev/null", O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
                chdir(dir.c_str()) != 0)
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
            throw std::runtime_error("cannot run " + words.front());
    }

    // Whatever is there to read now.
    static void drain(int fd, std::string &into) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            into.append(buf, static_cast<std::size_t>(n));
    }

    pid_t pid_;
    int out_, err_;
    std::string command_;    // its words, for a run that never ends
    bool bound_met_ = false; // and it was killed
};

run_result run(const std::string &program, const scratch &where,
               const std::vector<std::string> &args = {},
               const std::function<void()> &in_child = {});

// The expected file as this build's text mode writes it. One that
// tests/expected/ lacks fails the test that asks, saying which.
std::string expected(const std::string &program, const std::string &file);

// The same with each line ended in end, as --eol asks.
std::string expected(const std::string &program, const std::string &file, const std::string &end);

// A way of writing a set, each of which every sweep runs: the options
// that ask for it, and the line end it writes, or empty for the build's
// text mode.
struct writing {
    const char *name;
    std::vector<std::string> args;
    std::string end;
};
inline std::ostream &operator<<(std::ostream &os, const writing &w) {
    return os << w.name;
}
inline const writing plain{"plain", {}, ""};
inline const writing ways_of_writing[] = {
    plain, {"lf", {"--eol=lf"}, "\n"}, {"crlf", {"--eol=crlf"}, "\r\n"}};

// The expected file as way writes it.
std::string expected(const std::string &program, const std::string &file, const writing &way);

// The usage line, which a usage error ends with.
std::string usage(const std::string &program);

std::set<std::string> names_in(const fs::path &dir);

struct program {
    const char *name;
    std::vector<std::string> files; // in the order they are written
};

// Names the cases in test output.
std::ostream &operator<<(std::ostream &os, const program &p);

// The build's list of programs: programs[].
#include "programs.h"

// The program of that name in the list; one that is not there fails the
// test that asks, saying which.
const program &find(const std::string &name);

std::string name_of(const testing::TestParamInfo<program> &info);

// The tests' own program (tests/probe/): it writes 6.in alone, built from
// the library as the programs are, beside them in the builds of the tests.
inline const program tests_own{"probe", {"6.in"}};

// The program that the tests of what every program shares run: the tests'
// own where it stands beside the programs, else the list's first that
// writes 6.in and nothing else (an installed set, a build without the
// tests), or "" where none does. A test that runs it says so first, and
// skips with a line where there is none.
const std::string &lone_6in();
#define NEED_LONE_6IN()                                                                            \
    do {                                                                                           \
        if (lone_6in().empty())                                                                    \
            GTEST_SKIP() << "no program of the list writes 6.in alone";                            \
    } while (0)

// The list's first program that writes more than one file, or "" where
// none does; a test that runs it skips with a line where there is none.
const std::string &of_several_files();
#define NEED_SEVERAL_FILES()                                                                       \
    do {                                                                                           \
        if (of_several_files().empty())                                                            \
            GTEST_SKIP() << "no program of the list writes more than one file";                    \
    } while (0)

// A test of one program's own format skips with a line where the list
// does not hold that program.
bool in_list(const std::string &name);
#define NEED_PROGRAM(name)                                                                         \
    do {                                                                                           \
        if (!in_list(name))                                                                        \
            GTEST_SKIP() << "a test of " << (name)                                                 \
                         << "'s own format, which the list does not hold";                         \
    } while (0)

// Names a table's rows in test output by their name field.
template <class row> std::string row_name(const testing::TestParamInfo<row> &info) {
    return info.param.name;
}

// Names the rows of two tables combined, first_second, by their name fields.
template <class first, class second>
std::string pair_name(const testing::TestParamInfo<std::tuple<first, second>> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// A table's rows, each for every way of writing, named row_way.
template <class row> using row_writing = std::tuple<row, writing>;

// A program and a way of writing it, for what every way of writing runs.
using program_writing = row_writing<program>;
#define EVERY_WAY_OF_WRITING                                                                       \
    testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(ways_of_writing))

// Other content in every file of the set, to show that a run left it alone.
std::map<std::string, std::string> fill_other(const program &p, const scratch &where);

// The signals that end a run from outside or through its output, which the
// programs catch to remove their temporary file.
inline const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The child as the program would be run: the signals that end a run at
// their default action, whatever the test runner set, and no core files.
void as_a_user();

// The user that a program runs as where root's rights would hide what a
// test looks at.
inline constexpr uid_t nobody = 65534;

// In the child: every right given up to uid, or the child ended with 125.
void drop_to(uid_t uid = nobody);

// A copy of program that any user may run, wherever the build is, in
// where.root(), which is opened to every user.
fs::path runnable_by_anyone(const fs::path &program, const scratch &where);

// What is wrong with the folder and the outcome of a run over fill_other's
// files, or empty: exit 0 with every file new, as way writes it, or exit 1
// with one line that names a test file, which holds exactly its old
// content; either way every test name new or old, and nothing else there.
// dying: the signal that must end the run instead.
std::string unsound(const program &p, const scratch &where,
                    const std::map<std::string, std::string> &before, const run_result &r,
                    int dying = 0, const writing &way = plain);
