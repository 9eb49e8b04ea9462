// The testsets command: every program of the list run on a folder of its
// own under one folder, its status the worst of theirs, a program that
// cannot be run or that was ended said in one line, and a signal that ends
// the command ending the program it runs and the command by it.
#include "harness.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

// The command starts its programs itself, as the system runs them: under
// a launcher such as qemu-user, which the programs beside it need, it
// cannot. Wine runs them as Windows does.
#define NEED_PROGRAMS_THE_COMMAND_CAN_RUN()                                                        \
    do {                                                                                           \
        if (!windows() && !setting("TESTSET_LAUNCHER", "").empty())                                \
            GTEST_SKIP() << "the command cannot start programs that need a launcher";              \
    } while (0)

std::vector<std::string> with_args(std::vector<std::string> first,
                                   const std::vector<std::string> &then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The set folder of a program under folder, as the programs' reports show it.
std::string set_shown(const std::string &folder, const std::string &program) {
    return folder + (windows() ? "\\" : "/") + program;
}

// Every program's files under root, each as way writes it, and nothing
// else; or what is wrong.
std::string sets_written(const fs::path &root, const writing &way) {
    std::string why;
    std::set<std::string> names;
    for (const program &p : programs) {
        names.insert(p.name);
        if (names_in(root / p.name) != std::set<std::string>(p.files.begin(), p.files.end()))
            why += std::string(p.name) + " holds other names; ";
        for (const std::string &file : p.files)
            if (slurp(root / p.name / file) != expected(p.name, file, way))
                why += std::string(p.name) + "/" + file + " is not the file written; ";
    }
    if (names_in(root) != names)
        why += "the folder holds other names; ";
    return why;
}

class Command : public testing::TestWithParam<writing> {};

// Writing makes the folder and each program's folder, and writes every
// set as the way asks, saying nothing; the check of them passes, and one
// of a set changed says what its program says, with the status 1.
TEST_P(Command, WritesEverySetAndChecksThem) {
    NEED_PROGRAMS_THE_COMMAND_CAN_RUN();
    const writing &way = GetParam();
    scratch where;
    const run_result w = run("testsets", where, with_args(way.args, {"sets"}));
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out + w.err, "");
    EXPECT_EQ(sets_written(where.work() / "sets", way), "");
    const run_result right = run("testsets", where, with_args(way.args, {"--check", "sets"}));
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.out + right.err, "");
    const program &last = programs[std::size(programs) - 1];
    std::ofstream(where.work() / "sets" / last.name / last.files.front(), std::ios::app) << "1\n";
    const run_result wrong = run("testsets", where, with_args(way.args, {"--check", "sets"}));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err.rfind(std::string(last.name) + ": " + set_shown("sets", last.name), 0), 0u)
        << wrong.err;
    EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 1) << wrong.err;
}

INSTANTIATE_TEST_SUITE_P(All, Command, testing::ValuesIn(ways_of_writing), row_name<writing>);

// A check makes nothing: where the sets are missing, each program says it
// cannot check its folder, and the status is 2.
TEST(Command, CheckMakesNothing) {
    NEED_PROGRAMS_THE_COMMAND_CAN_RUN();
    scratch where;
    const run_result r = run("testsets", where, {"--check", "sets"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(std::size(programs)))
        << r.err;
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{});
}

// --list: every file, as program/file, in the order written; anything
// more is a usage error, and nothing is run.
TEST(Command, ListsEveryFileInItsOrder) {
    scratch where;
    std::string want;
    for (const program &p : programs)
        for (const std::string &file : p.files)
            want += std::string(p.name) + "/" + file + line_end();
    const run_result r = run("testsets", where, {"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--list", "sets"}, {"--bogus", "sets"}, {"sets", "more"}}) {
        const run_result bad = run("testsets", where, args);
        EXPECT_EQ(bad.status, 2) << args.front();
        EXPECT_TRUE(ends_with(bad.err, usage("testsets"))) << bad.err;
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{});
    }
}

// The command and the programs beside it in a folder of the test's own,
// one of them left out or put in the place of another.
fs::path command_beside(const scratch &where, const std::string &missing,
                        const fs::path &stand_in = {}) {
    const fs::path bin = where.root() / "bin";
    fs::create_directory(bin);
    const std::string exe = windows() ? ".exe" : "";
    fs::copy_file(program_path("testsets"), bin / ("testsets" + exe));
    for (const program &p : programs) {
        if (p.name == missing && stand_in.empty())
            continue;
        fs::copy_file(p.name == missing ? stand_in : program_path(p.name), bin / (p.name + exe));
    }
    return bin / ("testsets" + exe);
}

// A program that is missing beside the command, and one ended by a
// signal (on Windows, as by Ctrl-C): one line names it, the others are
// written all the same, and the status says so: 1 writing, 2 checking.
TEST(Command, SaysAProgramItCannotRunOrThatWasEnded) {
    NEED_PROGRAMS_THE_COMMAND_CAN_RUN();
    const program &p = programs[std::size(programs) / 2];
    scratch stand_ins;
    fs::path ended = stand_ins.root() / "ended";
    if (windows()) {
        ended = program_path("ended");
    } else {
        std::ofstream(ended) << "#!/bin/sh\nkill -TERM $$\n";
        fs::permissions(ended, static_cast<fs::perms>(0755));
    }
    for (const bool missing : {true, false}) {
        for (const bool check : {false, true}) {
            SCOPED_TRACE(std::string(missing ? "missing" : "ended") + (check ? ", a check" : ""));
            scratch where;
            const fs::path command = command_beside(where, p.name, missing ? fs::path() : ended);
            if (check) {
                ASSERT_EQ(child(command, where, {"sets"}).wait().status, 1);
            }
            const run_result r = child(command, where,
                                       check ? std::vector<std::string>{"--check", "sets"}
                                             : std::vector<std::string>{"sets"})
                                     .wait();
            EXPECT_EQ(r.status, check ? 2 : 1);
            EXPECT_EQ(r.err, std::string("testsets: ") +
                                 (missing ? std::string("cannot run ") + p.name + ": " +
                                                std::strerror(ENOENT)
                                          : std::string(p.name) + " was ended by " +
                                                (windows() ? "Ctrl-C" : "SIGTERM")) +
                                 line_end());
            for (const program &q : programs) {
                if (q.name == p.name)
                    continue;
                for (const std::string &file : q.files) {
                    EXPECT_TRUE(slurp(where.work() / "sets" / q.name / file) ==
                                expected(q.name, file))
                        << q.name << "/" << file;
                }
            }
        }
    }
}

// SIGTERM to the command alone, as timeout sends it, or SIGINT to its
// whole group, as Ctrl-C does, at moments spread over its run: the
// command ends by it, or has ended whole; every file is whole, old or new,
// nothing else is left, and no program of its group still runs.
TEST(Command, EndedFromOutsideEndsTheProgramAndItself) {
    NEED_PROGRAMS_THE_COMMAND_CAN_RUN();
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    const int runs = 60;
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "SIGINT to the group" : "SIGTERM to the command");
        for (int i = 0; i < runs; i++) {
            scratch where;
            for (const program &p : programs) {
                fs::create_directories(where.work() / "sets" / p.name);
                for (const std::string &file : p.files)
                    std::ofstream(where.work() / "sets" / p.name / file) << "old\n";
            }
            child c(program_path("testsets"), where, {"sets"}, as_a_user);
            std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
            const int sig = group ? SIGINT : SIGTERM;
            kill(group ? -c.pid() : c.pid(), sig);
            const run_result r = c.wait();
            std::string why;
            // Before the folder is looked at, as a program that outlived
            // the command could change it meanwhile.
            if (kill(-c.pid(), 0) == 0 || errno != ESRCH)
                why += "a process of its group still runs; ";
            if (r.signal != sig && !(r.status == 0 && r.err.empty()))
                why += "status " + std::to_string(r.status) + " with \"" + r.err + "\"; ";
            if (r.signal == sig && !r.err.empty())
                why += "said \"" + r.err + "\"; ";
            for (const program &p : programs) {
                const std::set<std::string> names = names_in(where.work() / "sets" / p.name);
                if (names != std::set<std::string>(p.files.begin(), p.files.end())) {
                    why += std::string(p.name) + " holds";
                    for (const std::string &name : names)
                        why += " " + name;
                    why += "; ";
                }
                for (const std::string &file : p.files) {
                    const std::string text = slurp(where.work() / "sets" / p.name / file);
                    if (text != "old\n" && text != expected(p.name, file))
                        why += std::string(p.name) + "/" + file + " is torn; ";
                }
            }
            EXPECT_EQ(why, "") << "after " << 100 * i << " us, status " << r.status << ", \""
                               << r.err << "\"";
        }
    }
}

// SIGTERM to the command alone while its program waits, at a named pipe
// in the place of its first file, for a reader that never comes: the
// program is ended with it, no other is started, and the command ends by
// the signal. A program left running would wait for ever, and fail the
// run's bound.
TEST(Command, EndedFromOutsideEndsTheProgramThatWaits) {
    NEED_PROGRAMS_THE_COMMAND_CAN_RUN();
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    const program &first = programs[0];
    scratch where;
    fs::create_directories(where.work() / "sets" / first.name);
    ASSERT_EQ(mkfifo((where.work() / "sets" / first.name / first.files.front()).c_str(), 0644), 0);
    child c(program_path("testsets"), where, {"sets"}, as_a_user);
    // Until the command has started its program.
    const fs::path children =
        "/proc/" + std::to_string(c.pid()) + "/task/" + std::to_string(c.pid()) + "/children";
    for (int i = 0; i < 100000 && slurp(children).empty(); i++)
        std::this_thread::yield();
    ASSERT_FALSE(slurp(children).empty()) << "the command started no program";
    kill(c.pid(), SIGTERM);
    const run_result r = c.wait();
    EXPECT_EQ(r.signal, SIGTERM) << r.status << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(where.work() / "sets"), std::set<std::string>{first.name});
}

} // namespace
