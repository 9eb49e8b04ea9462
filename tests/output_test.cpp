// Running out of memory cannot be provoked in a run of the programs: their
// few allocations fit in the heap that the C library sets up before main.
// So the output is driven here directly, and allocations made to fail.
#include "harness.h"
#include "output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// AddressSanitizer has its own operator new, and ends a run that runs out
// of memory itself.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

// While fail_from is set, the allocations from that one on fail, as when
// memory has run out; the rest of the time operator new is as usual. The
// library's operator delete frees what malloc gave.
static int fail_from = 0;
static int allocations = 0;

#ifndef UNDER_ASAN
#include "failing_new.h"

bool allocation_fails() {
    return fail_from != 0 && ++allocations >= fail_from;
}
#endif

namespace {

// The harness's folder of its own for each test: the output writes into
// its work().
class OutOfMemory : public testing::Test {
  protected:
    scratch where_;
    const fs::path dir_ = where_.work();
};

// Ends the run as any failure does: one line, exit status 1, the test name
// as it was and no temporary file.
TEST_F(OutOfMemory, IsReportedAndLeavesNoTemporaryFile) {
#ifdef UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer ends a run that runs out of memory itself";
#endif
    std::ofstream(dir_ / "6.in") << "other content\n";

    EXPECT_EXIT(
        {
            fs::current_path(dir_);
            testset::output out("latticor", testset::arguments{});
            out.open("6.in");
            // Called, not a new-expression, so that it cannot be left out.
            void *volatile bytes = ::operator new(std::size_t(1) << 46);
            static_cast<void>(bytes);
        },
        testing::ExitedWithCode(1), "^latticor: out of memory\n$");

    EXPECT_EQ(names_in(dir_), std::set<std::string>{"6.in"});
    EXPECT_EQ(slurp(dir_ / "6.in"), "other content\n");
}

// Memory that runs out at any allocation of open(), the building of the
// next temporary name after a taken one included, removes no file that
// this run did not make: here, another run's at the first name tried.
TEST_F(OutOfMemory, NeverRemovesAnotherRunsFile) {
#ifdef UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer ends a run that runs out of memory itself";
#endif
    // Long enough that every name is built on the heap.
    const std::string name = "a-test-name-longer-than-a-short-string.in";
    int failed = 0;
    for (int n = 1;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        std::ofstream(dir_ / name) << "other content\n";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int err =
                open((where_.root() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(err, 2) < 0 || chdir(dir_.c_str()) != 0)
                _exit(125);
            std::ofstream("." + name + "." + std::to_string(getpid())) << "another run's\n";
            testset::output out("latticor", testset::arguments{});
            allocations = 0;
            fail_from = n;
            out.open(name.c_str());
            out.close();
            fail_from = 0;
            _exit(0);
        }
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const fs::path err = where_.root() / "err";
        const std::string said = slurp(err);
        fs::remove(err);
        const std::string stale = "." + name + "." + std::to_string(pid);
        EXPECT_EQ(slurp(dir_ / stale), "another run's\n");
        EXPECT_EQ(names_in(dir_), (std::set<std::string>{name, stale}));
        fs::remove(dir_ / stale);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(slurp(dir_ / name), ""); // nothing was written into it
            break;
        }
        failed++;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(said, "latticor: out of memory\n");
        EXPECT_EQ(slurp(dir_ / name), "other content\n");
    }
    EXPECT_GT(failed, 0) << "no allocation in open() was failed";
}

} // namespace

namespace {

// An output destroyed with a file unfinished, as an exception between
// open() and close() leaves it, gives the file up: its temporary file
// removed, the name as it was, and the caller's out-of-memory handler
// given back.
TEST(Destroyed, UnfinishedFileIsGivenUp) {
    scratch where;
    const fs::path dir = where.work();
    std::ofstream(dir / "6.in") << "other content\n";

    EXPECT_EXIT(
        {
            fs::current_path(dir);
            // The caller's own handler, which it gets back.
            const std::new_handler own = [] { std::abort(); };
            std::set_new_handler(own);
            try {
                testset::output out("latticor", testset::arguments{});
                out.open("6.in");
                std::fputs("part of a file\n", stdout);
                throw std::runtime_error("ended early");
            } catch (const std::runtime_error &) {
            }
            std::exit(std::get_new_handler() == own ? 0 : 3);
        },
        testing::ExitedWithCode(0), "^$");

    EXPECT_EQ(names_in(dir), std::set<std::string>{"6.in"});
    EXPECT_EQ(slurp(dir / "6.in"), "other content\n");
}

// A program that calls exit() with a file unfinished, as a guest of the
// library may, leaves the name as it was: exit() removes the temporary
// file, as a signal does, and says nothing. Where it cannot (an
// append-only folder), the file that stays is named in one line, which
// says nothing of a signal.
TEST(Exited, UnfinishedFileIsRemovedOrSaid) {
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "removable" : "in an append-only folder");
        scratch where;
        const fs::path dir = where.work();
        std::ofstream(dir / "6.in") << "other content\n";
        if (!removable &&
            std::system(("chattr +a '" + dir.string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "chattr +a is refused here: the append-only folder row is skipped";
        EXPECT_EXIT(
            {
                fs::current_path(dir);
                testset::output out("latticor", testset::arguments{});
                out.open("6.in");
                std::fputs("part of a file\n", stdout);
                std::exit(3);
            },
            testing::ExitedWithCode(3),
            removable ? "^$"
                      : "^latticor: cannot write 6\\.in: the program ended before it was finished "
                        "\\(\\.6\\.in\\.[0-9]+ is left\\)\n$");
        const std::set<std::string> names = names_in(dir);
        if (!removable)
            std::system(("chattr -a '" + dir.string() + "'").c_str());
        EXPECT_EQ(names.size(), removable ? 1u : 2u);
        EXPECT_EQ(slurp(dir / "6.in"), "other content\n");
        if (!removable && names.size() == 2) {
            EXPECT_EQ(slurp(dir / *names.begin()), "part of a file\n");
        }
    }
}

// A guest with much thread-local data, which the C library puts on each
// new thread's stack, aligned at as much as the compiler takes, still gets
// the thread that a check drains with.
thread_local char guests_own[1 << 20];
alignas(1 << 20) thread_local char guests_aligned[1 << 20];

// The threads of this process.
long threads() {
    return static_cast<long>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(Guest, WithMuchThreadLocalDataChecks) {
    scratch where;
    const fs::path dir = where.work();
    std::ofstream(dir / "6.in") << "made\n";
    EXPECT_EXIT(
        {
            guests_own[sizeof guests_own - 1] = 1;
            guests_aligned[sizeof guests_aligned - 1] = 1;
            fs::current_path(dir);
            testset::arguments args;
            args.check = true;
            // The drainer's thread, not the main thread draining in its place.
            const long before = threads();
            testset::output out("guest", args);
            const long started = threads() - before;
            out.open("6.in");
            std::fputs("made\n", stdout);
            std::exit(started == 1 ? out.close() + guests_own[sizeof guests_own - 1] +
                                         guests_aligned[sizeof guests_aligned - 1] - 2
                                   : 5);
        },
        testing::ExitedWithCode(0), "^$");
}

// A guest's own handlers of the ending signals, set before it takes its
// arguments, are its own again once the output is gone: while the output
// lives, the library's remove the file of the moment first.
volatile sig_atomic_t guest_caught = 0;

[[noreturn]] void guest_with_handlers(const fs::path &dir) {
    fs::current_path(dir);
    for (const int sig : ending)
        std::signal(sig, [](int caught) { guest_caught = caught; });
    char name[] = "guest";
    char *argv[] = {name, nullptr};
    {
        testset::output out("guest", testset::take_arguments("guest", 1, argv, "6.in"));
        struct sigaction now;
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)
            std::exit(4);
        out.open("6.in");
        std::fputs("made\n", stdout);
        out.close();
    }
    for (const int sig : ending) {
        guest_caught = 0;
        std::raise(sig);
        if (guest_caught != sig)
            std::exit(3);
    }
    std::exit(0);
}

TEST(Guest, GetsItsSignalHandlersBack) {
    scratch where;
    const fs::path dir = where.work();
    EXPECT_EXIT(guest_with_handlers(dir), testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(slurp(dir / "6.in"), "made\n");
}

} // namespace
