// The mode a finished file has: the old file's, or what creating it gives.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The mode a file ends with: a replaced file keeps its permission bits,
// but neither setuid, setgid nor sticky; a new one gets what creating it
// would give, 0666 less the umask.
struct mode_case {
    const char *name;
    int old_mode; // the file there before, or -1 for none
    mode_t mask;
    int mode;
};

const mode_case mode_cases[] = {
    {"kept_0640", 0640, 022, 0640},
    {"setuid_dropped", 04755, 022, 0755},
    {"setgid_dropped", 02755, 022, 0755},
    {"sticky_dropped", 01755, 022, 0755},
    {"new_umask_027", -1, 027, 0640},
    {"new_umask_0", -1, 0, 0666},
    // Root may replace a file that nobody may write, and it stays so.
    {"kept_0000_by_root", 0, 022, 0},
};

std::ostream &operator<<(std::ostream &os, const mode_case &c) {
    return os << c.name;
}

class Modes : public testing::TestWithParam<mode_case> {};

TEST_P(Modes, AreThoseOfTheOldFileOrOfANewOne) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix modes on Windows";
    const mode_case &c = GetParam();
    if (c.old_mode == 0 && geteuid() != 0)
        GTEST_SKIP() << "only root may replace a file of mode 000";
    scratch where;
    const fs::path name = where.work() / "6.in";
    if (c.old_mode != -1) {
        std::ofstream(name) << "other content\n";
        ASSERT_EQ(chmod(name.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    const mode_t mask = c.mask;
    const run_result result = run(lone_6in(), where, {}, [mask] { umask(mask); });

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(slurp(name), expected(lone_6in(), "6.in"));
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode));
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

INSTANTIATE_TEST_SUITE_P(All, Modes, testing::ValuesIn(mode_cases), row_name<mode_case>);

// A folder's default ACL decides a new file's mode, as it does for any file
// made there; the finished file is never more open than that.
TEST(Modes, NewFileTakesTheFoldersDefaultAcl) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix modes on Windows";
    scratch where;
    const std::string folder = where.work().string();
    if (std::system(("setfacl -m d:u::rw,d:g::r,d:o::- '" + folder + "' 2>/dev/null").c_str()) !=
        0) {
        if (!setting("CI", "").empty())
            FAIL() << "setfacl is refused, and CI must run this test";
        GTEST_SKIP() << "setfacl is missing or refused: the default ACL test is skipped";
    }
    const int made = open((where.work() / "made").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(made, 0);
    close(made);
    struct stat want, got;
    ASSERT_EQ(stat((where.work() / "made").c_str(), &want), 0);
    ASSERT_EQ(want.st_mode & 07, 0u) << "the ACL gave others access";

    const run_result result = run(lone_6in(), where, {}, [] { umask(0); });

    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(stat((where.work() / "6.in").c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
    EXPECT_EQ(slurp(where.work() / "6.in"), expected(lone_6in(), "6.in"));
}

class NoModes : public testing::TestWithParam<program> {};

// On a file system that keeps no Unix modes, or refuses to change one
// after creating (some FUSE and network file systems), every fchmod fails;
// the files are written all the same, with the mode they were made with:
// a replaced file's own bits as creating gives them, under the umask, and
// a new file's 0666 under it.
TEST_P(NoModes, TracedFilesAreWrittenAllTheSame) {
    NEED_STRACE();
    const program &p = GetParam();
    std::vector<injection> runs;
    for (const char *err : {"EPERM", "ENOSYS", "EOPNOTSUPP"}) {
        runs.push_back({"fchmod", std::string("error=") + err + ":when=1+", 0, "", true});
    }
    expect_all_sound(p, runs);
    const struct {
        const char *name;
        int old_mode; // -1: no file there before
        mode_t mask;
        int mode;
    } made[] = {
        {"replacing 0640 under umask 022", 0640, 022, 0640},
        {"replacing 0664 under umask 027", 0664, 027, 0640},
        {"replacing 04755 under umask 022", 04755, 022, 0755},
        {"new under umask 022", -1, 022, 0644},
    };
    for (const auto &m : made) {
        SCOPED_TRACE(m.name);
        scratch where;
        for (const std::string &file : p.files)
            if (m.old_mode != -1) {
                std::ofstream(where.work() / file) << "other content\n";
                ASSERT_EQ(chmod((where.work() / file).c_str(), static_cast<mode_t>(m.old_mode)), 0);
            }
        const mode_t mask = m.mask;
        const run_result r =
            child(tool, strace_path(), where,
                  with_program({"-qq", "-o", "/dev/null", "-e", "inject=fchmod:error=EPERM"},
                               p.name, plain),
                  [mask] {
                      as_a_user();
                      umask(mask);
                  })
                .wait();
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &file : p.files) {
            struct stat st;
            ASSERT_EQ(stat((where.work() / file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(m.mode)) << file;
            EXPECT_TRUE(slurp(where.work() / file) == expected(p.name, file)) << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, NoModes, testing::ValuesIn(programs), name_of);

} // namespace
