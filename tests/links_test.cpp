// What stands at a test name decides what happens to it: a link followed
// to its end, a device or pipe written in place, a link that cannot be
// followed refused; and what stands there changed between two calls.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// What stands in 6.in's place before latticor writes it, and what must hold
// after: the test set is written, and the folders hold nothing else.
// link_chain: a link to a link, whose own relative target is relative to
// the folder that holds it.
enum class in_place { link_to_file, link_to_nothing, link_to_null, link_chain };

const char *const in_place_names[] = {"link_to_file", "link_to_nothing", "link_to_null",
                                      "link_chain"};

std::ostream &operator<<(std::ostream &os, in_place what) {
    return os << in_place_names[static_cast<int>(what)];
}

std::string in_place_name(const testing::TestParamInfo<in_place> &info) {
    return in_place_names[static_cast<int>(info.param)];
}

class Links : public testing::TestWithParam<in_place> {};

TEST_P(Links, GetsTheWholeFile) {
    NEED_LONE_6IN();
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
                            : GetParam() == in_place::link_chain ? fs::path("../elsewhere/hop.in")
                                                                 : fs::path("../elsewhere/new.in");
    if (GetParam() == in_place::link_to_file || GetParam() == in_place::link_chain)
        std::ofstream(elsewhere / "kept.in") << "other content\n";
    if (GetParam() == in_place::link_chain)
        fs::create_symlink("kept.in", elsewhere / "hop.in");
    fs::create_symlink(target, name);

    run_result result = run(lone_6in(), where);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    switch (GetParam()) {
    case in_place::link_to_file:
    case in_place::link_to_nothing:
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), target);
        EXPECT_EQ(slurp(name), expected(lone_6in(), "6.in"));
        EXPECT_EQ(names_in(elsewhere), std::set<std::string>{target.filename().string()});
        break;
    case in_place::link_to_null:
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), target);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_TRUE(names_in(elsewhere).empty());
        break;
    case in_place::link_chain:
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), target);
        ASSERT_TRUE(fs::is_symlink(elsewhere / "hop.in"));
        EXPECT_EQ(fs::read_symlink(elsewhere / "hop.in"), "kept.in");
        EXPECT_EQ(slurp(elsewhere / "kept.in"), expected(lone_6in(), "6.in"));
        EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"hop.in", "kept.in"}));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Links,
                         testing::Values(in_place::link_to_file, in_place::link_to_nothing,
                                         in_place::link_to_null, in_place::link_chain),
                         in_place_name);

// A file that its owner made read-only is refused, not replaced, even though
// the folder would let a rename through. Root may write any file, so the
// program runs as nobody then; Windows goes by the file's read-only
// attribute, whoever runs it.
TEST(ReadOnly, FileIsRefusedNotReplaced) {
    NEED_LONE_6IN();
    scratch where;
    const fs::path program = runnable_by_anyone(program_path(lone_6in()), where);
    fs::permissions(where.work(), fs::perms::all);
    const fs::path name = where.work() / "6.in";
    std::ofstream(name) << "made read-only\n";
    fs::permissions(name, static_cast<fs::perms>(0444));

    const bool drop = geteuid() == 0 && !windows();
    run_result result = child(program, where, {}, [drop] {
                            if (drop)
                                drop_to();
                        }).wait();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lone_6in() + ": cannot write 6.in: " +
                              std::string(std::strerror(EACCES)) + line_end());
    EXPECT_EQ(slurp(name), "made read-only\n");
    EXPECT_EQ(fs::status(name).permissions(), static_cast<fs::perms>(0444));
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

// Links that cannot be replaced: latticor says why in one line, creates
// nothing and leaves every link as it was, and any file of the name that
// the link's text spells, which is not the file the system reaches.
// How a row makes its link.
enum class made { link_to_itself, loop, proc_removed, proc_namesake, hidden, same_inode_hidden };

struct refusal {
    const char *name;
    made how;
    std::string reason;
};

std::ostream &operator<<(std::ostream &os, const refusal &r) {
    return os << r.name;
}

const std::string unreached = "its links lead to a file that no path reaches";

const refusal refusals[] = {
    {"link_to_itself", made::link_to_itself, std::strerror(ELOOP)},
    {"two_links_in_a_loop", made::loop, std::strerror(ELOOP)},
    // A link under /proc to a file that was removed: the system finds the
    // file, but the link's text names none ...
    {"proc_link_to_a_removed_file", made::proc_removed, unreached},
    // ... or, as "gone (deleted)", another file that stands there.
    {"proc_link_beside_a_namesake", made::proc_namesake, unreached},
    // A file held open, hidden since by a folder mounted over its own: the
    // text of its /proc link names the other folder's file ...
    {"file_hidden_by_a_mount", made::hidden, unreached},
    // ... which may bear the same inode number, on another device: the
    // first file on each of two fresh tmpfs mounts.
    {"same_inode_hidden_by_a_mount", made::same_inode_hidden, unreached},
};

class Refused : public testing::TestWithParam<refusal> {};

TEST_P(Refused, LinkIsLeftAsItWas) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    const refusal &c = GetParam();
    const bool mounts = c.how == made::hidden || c.how == made::same_inode_hidden;
    if (mounts && geteuid() != 0) {
        if (!setting("CI", "").empty())
            FAIL() << "a mount namespace needs root, and CI must run this test";
        GTEST_SKIP() << "a mount namespace needs root";
    }
    if (mounts && !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the mount is made for this build's own programs";
    scratch where;
    const fs::path name = where.work() / "6.in", elsewhere = where.root() / "elsewhere";
    const fs::path namesake = elsewhere / "gone (deleted)", shadow = where.root() / "shadow";
    fs::create_directory(elsewhere);
    std::map<fs::path, fs::path> links;
    std::map<fs::path, std::string> others; // files that must keep their bytes
    int held = -1;
    std::function<void()> in_child;
    if (c.how == made::link_to_itself) {
        links[name] = "6.in";
    } else if (c.how == made::loop) {
        links[name] = "other.in";
        links[where.work() / "other.in"] = "6.in";
    } else if (c.how == made::hidden) {
        // The program holds elsewhere/x on descriptor 9 and reaches it
        // through its own /proc link, in a mount namespace where shadow
        // stands over elsewhere, so that the text names shadow's x.
        fs::create_directory(shadow);
        others[elsewhere / "x"] = "held";
        others[shadow / "x"] = "unrelated";
        links[name] = "/proc/self/fd/9";
        const std::string held_path = (elsewhere / "x").string();
        in_child = [held_path, shadow, elsewhere] {
            const int fd = open(held_path.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 9) != 9 || unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(shadow.c_str(), elsewhere.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(125);
        };
    } else if (c.how == made::same_inode_hidden) {
        // The same, each x on a tmpfs of its own, mounted in the child's
        // namespace alone; it ends with 124 where their inodes differ.
        links[name] = "/proc/self/fd/9";
        in_child = [elsewhere] {
            const std::string x = (elsewhere / "x").string();
            struct stat held_is, other_is;
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "size=64k") != 0)
                _exit(125);
            const int fd = open(x.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || dup2(fd, 9) != 9 || fstat(9, &held_is) != 0 ||
                mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "size=64k") != 0)
                _exit(125);
            const int other = open(x.c_str(), O_WRONLY | O_CREAT, 0644);
            if (other < 0 || fstat(other, &other_is) != 0)
                _exit(125);
            close(other);
            if (held_is.st_ino != other_is.st_ino || held_is.st_dev == other_is.st_dev)
                _exit(124);
        };
    } else {
        held = open((elsewhere / "gone").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        fs::remove(elsewhere / "gone");
        links[name] = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
        if (c.how == made::proc_namesake)
            others[namesake] = "unrelated";
    }
    for (const auto &[link, to] : links)
        fs::create_symlink(to, link);
    for (const auto &[file, bytes] : others)
        std::ofstream(file, std::ios::binary) << bytes;
    const std::set<std::string> names = names_in(where.work());
    const std::set<std::string> beside = names_in(elsewhere);

    const run_result result = in_child ? child(program_path(lone_6in()), where, {}, in_child).wait()
                                       : run(lone_6in(), where);
    if (held >= 0)
        close(held);
    if (result.status == 124)
        GTEST_SKIP() << "the first files of two fresh tmpfs mounts differ in inode here";

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lone_6in() + ": cannot write 6.in: " + c.reason + "\n");
    EXPECT_EQ(names_in(where.work()), names);
    EXPECT_EQ(names_in(elsewhere), beside);
    for (const auto &[link, to] : links)
        EXPECT_EQ(fs::read_symlink(link), to) << link;
    for (const auto &[file, bytes] : others)
        EXPECT_EQ(slurp(file), bytes) << file;
}

INSTANTIATE_TEST_SUITE_P(All, Refused, testing::ValuesIn(refusals), row_name<refusal>);

// A pipe reached through a link, however the link reads, gets the bytes
// written into it: /dev/stdout reads as "pipe:[N]" once followed.
TEST(Links, PipeThroughALinkGetsTheBytes) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    for (const char *to : {"/dev/stdout", "/dev/fd/3"}) {
        SCOPED_TRACE(to);
        scratch where;
        fs::create_symlink(to, where.work() / "6.in");
        int pipe3[2];
        ASSERT_EQ(pipe2(pipe3, O_CLOEXEC), 0);
        const int w = pipe3[1];
        child c(program_path(lone_6in()), where, {}, [w] {
            if (dup2(w, 3) != 3)
                _exit(125);
        });
        close(pipe3[1]);
        std::string through3;
        char buf[4096];
        for (ssize_t n; (n = read(pipe3[0], buf, sizeof buf)) > 0;)
            through3.append(buf, static_cast<std::size_t>(n));
        close(pipe3[0]);
        const run_result result = c.wait();

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const bool stdout_link = to == std::string("/dev/stdout");
        EXPECT_EQ(result.out, stdout_link ? expected(lone_6in(), "6.in") : "");
        EXPECT_EQ(through3, stdout_link ? "" : expected(lone_6in(), "6.in"));
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
        EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), to);
    }
}

// Every name linked to /dev/stdout: the files come out on standard output
// in their order, into a pipe, a file opened with > and one opened with >>
// after what it held; standard output is the caller's again between files
// and after the last, and no name is replaced.
TEST(ToStandardOutput, EveryNameInItsOrder) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    for (const program &p : programs) {
        if (p.files.size() < 2)
            continue;
        const std::string name = p.name;
        std::string all;
        for (const std::string &file : p.files)
            all += expected(name, file);
        for (const std::string how : {"a pipe", "a file with >", "a file with >>"}) {
            SCOPED_TRACE(name + ", standard output " + how);
            scratch where;
            for (const std::string &file : p.files)
                fs::create_symlink("/dev/stdout", where.work() / file);
            const fs::path out = where.root() / "all.txt";
            const std::string before = how == "a file with >>" ? "other bytes\n" : "";
            std::ofstream(out, std::ios::binary) << before;
            const bool to_file = how != "a pipe";
            const run_result r = run(name, where, {}, [&] {
                const int flags = O_WRONLY | (how == "a file with >" ? O_TRUNC : O_APPEND);
                const int fd = to_file ? open(out.c_str(), flags) : 1;
                if (fd < 0 || dup2(fd, 1) != 1)
                    _exit(125);
            });
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(to_file ? slurp(out) : r.out, before + all);
            EXPECT_EQ(names_in(where.work()),
                      std::set<std::string>(p.files.begin(), p.files.end()));
            for (const std::string &file : p.files)
                EXPECT_EQ(fs::read_symlink(where.work() / file), "/dev/stdout") << file;
        }
    }
    // With standard output closed, such a name leads nowhere.
    scratch where;
    fs::create_symlink("/dev/stdout", where.work() / "6.in");
    const run_result r = run(lone_6in(), where, {}, [] { close(1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), "/dev/stdout");
}

// A name that leads to standard output after a regular file: the file's
// descriptor is closed first, and the caller's standard output is then
// descriptor 1 again, where the next name finds it.
TEST(ToStandardOutput, AfterARegularFile) {
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    NEED_SEVERAL_FILES();
    const program &p = find(of_several_files());
    // The second file, after a regular first one.
    const std::string linked = p.files[1];
    scratch where;
    fs::create_directory(where.work() / "b");
    fill_other(p, where);
    for (const std::string &file : p.files)
        fs::rename(where.work() / file, where.work() / "b" / file);
    fs::remove(where.work() / "b" / linked);
    fs::create_symlink("/dev/stdout", where.work() / "b" / linked);
    const run_result r = run(p.name, where, {"b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected(p.name, linked));
    for (const std::string &file : p.files) {
        if (file != linked) {
            EXPECT_EQ(slurp(where.work() / "b" / file), expected(p.name, file)) << file;
        }
    }
    EXPECT_EQ(fs::read_symlink(where.work() / "b" / linked), "/dev/stdout");
}

// The file where a link ends is replaced where it is, on another file
// system too: a temporary file anywhere else could not be renamed there.
TEST(Links, IntoAnotherFileSystemHaveTheirEndReplaced) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    std::string shm = "/dev/shm/testsets-XXXXXX";
    if (!fs::is_directory("/dev/shm") || mkdtemp(shm.data()) == nullptr)
        GTEST_SKIP() << "no /dev/shm here";
    scratch where;
    const fs::path end = fs::path(shm) / "kept.in";
    std::ofstream(end) << "other content\n";
    fs::create_symlink(end, where.work() / "6.in");

    const run_result result = run(lone_6in(), where);
    const std::string got = slurp(end);
    const std::set<std::string> there = names_in(shm);
    fs::remove_all(shm);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(got, expected(lone_6in(), "6.in"));
    EXPECT_EQ(there, std::set<std::string>{"kept.in"});
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), end);
}

// Names as long as the system takes: a chain of 30 links, each naming its
// next through a folder of a 200-letter name, and link ends of 250 and 255
// letters, whose temporary names must be cut to fit.
struct long_name {
    const char *name;
    int chain;     // links in the chain, or 0
    int end_chars; // letters of the end's name
};

std::ostream &operator<<(std::ostream &os, const long_name &n) {
    return os << n.name;
}

const long_name long_names[] = {
    {"chain_of_30_in_a_200_letter_folder", 30, 7},
    {"end_of_250_letters", 0, 250},
    {"end_of_255_letters", 0, 255},
};

class LongNames : public testing::TestWithParam<long_name> {};

TEST_P(LongNames, AreFollowedAndReplaced) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    const long_name &c = GetParam();
    scratch where;
    const std::string folder = c.chain > 0 ? std::string(200, 'd') : "elsewhere";
    const fs::path dir = where.work() / folder;
    fs::create_directory(dir);
    const std::string end = std::string(c.end_chars, 'e');
    std::ofstream(dir / end) << "other content\n";
    std::set<std::string> wanted = {end};
    for (int i = c.chain; i >= 1; i--) {
        const std::string next = i == c.chain ? end : "l" + std::to_string(i + 1);
        fs::create_symlink("../" + folder + "/" + next, dir / ("l" + std::to_string(i)));
        wanted.insert("l" + std::to_string(i));
    }
    fs::create_symlink(folder + "/" + (c.chain > 0 ? "l1" : end), where.work() / "6.in");

    const run_result result = run(lone_6in(), where);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(slurp(dir / end), expected(lone_6in(), "6.in"));
    EXPECT_EQ(names_in(dir), wanted);
    EXPECT_EQ(names_in(where.work()), (std::set<std::string>{"6.in", folder}));
    EXPECT_TRUE(fs::is_symlink(where.work() / "6.in"));
}

INSTANTIATE_TEST_SUITE_P(All, LongNames, testing::ValuesIn(long_names), row_name<long_name>);

// What stands at 6.in when it is looked at, before a regular file is
// renamed over it in the window between the look and the open.
struct swap_case {
    const char *name;
    std::function<void(const fs::path &)> make;
};

std::ostream &operator<<(std::ostream &os, const swap_case &c) {
    return os << c.name;
}

const swap_case swap_cases[] = {
    {"pipe", [](const fs::path &name) { mkfifo(name.c_str(), 0644); }},
    {"device", [](const fs::path &name) { fs::create_symlink("/dev/null", name); }},
    {"folder", [](const fs::path &name) { fs::create_directory(name); }},
};

class Swapped : public testing::TestWithParam<row_writing<swap_case>> {};

// The open of what was looked at meets a regular file: it is replaced
// whole, never written in place over the start of the old one, in every
// way of writing.
TEST_P(Swapped, TracedFileInThePlaceOfAPipeDeviceOrFolderIsReplacedWhole) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const auto &[c, way] = GetParam();
    scratch where;
    const fs::path name = where.work() / "6.in", old = where.root() / "old";
    c.make(name);
    // Longer than the new file, so that a write in place would leave its
    // tail; a second name keeps the old file to see that nothing touched it.
    const std::string old_text = std::string(4000, 'o') + "\n";
    std::ofstream(old) << old_text;
    fs::create_hard_link(old, where.root() / "old-too");
    const fs::path trace = where.root() / "trace";
    bool acted;
    const run_result r = acting_on(
        where,
        // The first open is that of what stands at the name.
        with_program({"-qq", "-o", trace.string(), "-e", "trace=openat", "-e",
                      "inject=openat:delay_enter=2000000:when=1"},
                     lone_6in(), way),
        trace, "openat(AT_FDCWD, \"6.in\", O_WRONLY",
        [&] {
            if (fs::is_directory(fs::symlink_status(name)))
                fs::remove(name);
            fs::rename(old, name);
        },
        acted);
    ASSERT_TRUE(acted) << "6.in was never opened as it stood: " << slurp(trace);
    // Looked at again, and replaced like any regular file: the run that
    // nothing disturbed would succeed, and so must this one.
    const std::string now = slurp(name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(now, expected(lone_6in(), "6.in", way)) << "a mix of " << now.size() << " bytes";
    EXPECT_EQ(slurp(where.root() / "old-too"), old_text) << "the old file was written into";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

INSTANTIATE_TEST_SUITE_P(All, Swapped,
                         testing::Combine(testing::ValuesIn(swap_cases),
                                          testing::ValuesIn(ways_of_writing)),
                         (pair_name<swap_case, writing>));

// A device written in place (6.in a link to /dev/null) whose look after
// the open fails: the look's own reason is said, and nothing is made.
TEST(InPlace, TracedFailedLookAfterTheOpenSaysWhy) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const auto made = [](scratch &where) {
        fs::create_symlink("/dev/null", where.work() / "6.in");
    };
    int look = 0;
    {
        scratch trace_dir, where;
        made(where);
        const fs::path file = trace_dir.root() / "trace";
        child(tool, strace_path(), where,
              {"-qq", "-o", file.string(), "-e", "trace=openat,newfstatat", "--",
               program_path(lone_6in()).string()},
              as_a_user)
            .wait();
        look = first_after(calls_in(file), "newfstatat", [](const call &c) {
            return c.line.rfind("openat(AT_FDCWD, \"6.in\", O_WRONLY", 0) == 0;
        });
    }
    ASSERT_GT(look, 0) << "6.in was never opened and looked at";
    scratch where;
    made(where);
    const run_result r = child(tool, strace_path(), where,
                               {"-qq", "-o", "/dev/null", "-e", "trace=newfstatat", "-e",
                                "inject=newfstatat:error=EIO:when=" + std::to_string(look), "--",
                                program_path(lone_6in()).string()},
                               as_a_user)
                             .wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(EIO)) + "\n");
    EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), "/dev/null");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

// The temporary file stays bound to its folder: 6.in is a link into data/,
// and data is renamed and made again while the rename waits. No temporary
// file may be left anywhere unless the report names it.
class FolderMoved : public testing::TestWithParam<writing> {};

TEST_P(FolderMoved, TracedLeavesNoTemporaryFileUnnamed) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const writing &way = GetParam();
    scratch where;
    const fs::path data = where.root() / "data", moved = where.root() / "data.old";
    fs::create_directory(data);
    std::ofstream(data / "6.in") << "other content\n";
    fs::create_symlink("../data/6.in", where.work() / "6.in");
    const fs::path trace = where.root() / "trace";
    bool acted;
    const run_result r = acting_on(
        where,
        with_program({"-qq", "-o", trace.string(), "-e", "trace=renameat,rename", "-e",
                      "inject=renameat,rename:delay_enter=2000000:when=1"},
                     lone_6in(), way),
        trace, "rename",
        [&] {
            fs::rename(data, moved);
            fs::create_directory(data);
        },
        acted);
    ASSERT_TRUE(acted) << "nothing was renamed: " << slurp(trace);
    std::set<std::string> temporary;
    for (const fs::path &dir : {where.work(), data, moved})
        for (const std::string &file : names_in(dir))
            if (file[0] == '.')
                temporary.insert(file);
    for (const std::string &file : temporary)
        EXPECT_NE(r.err.find(file), std::string::npos)
            << file << " is left, and the report says \"" << r.err << "\"";
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
    // Where the rename went through, it went to the folder the file was
    // made in, whole.
    if (r.status == 0) {
        EXPECT_EQ(slurp(moved / "6.in"), expected(lone_6in(), "6.in", way));
    }
    EXPECT_TRUE(names_in(data).empty());
}

INSTANTIATE_TEST_SUITE_P(All, FolderMoved, testing::ValuesIn(ways_of_writing), row_name<writing>);

// What is looked at changes in the window after the look: a regular file
// removed before the walk looks at it again (made anew, as if it had never
// been there) or replaced by another (replaced in turn), or a folder on the
// way replaced by a file (refused for what it now is, "Not a directory").
// Each window is the delayed call's.
struct change_case {
    const char *name;
    const char *call;    // the call delayed
    int when;            // which of its calls
    const char *entered; // its line in the trace, as it starts, any descriptor
                         // number in it as "N"
    std::function<void(const scratch &)> make, change;
    int status;
    std::string err;
    std::function<void(const scratch &)> left = {}; // what a failure left, checked
};

std::ostream &operator<<(std::ostream &os, const change_case &c) {
    return os << c.name;
}

const change_case change_cases[] = {
    {"file_removed_before_the_walk", "newfstatat", 3, "newfstatat(N, \"6.in\"",
     [](const scratch &w) { std::ofstream(w.work() / "6.in") << "other content\n"; },
     [](const scratch &w) { fs::remove(w.work() / "6.in"); }, 0, ""},
    // Gone while its right to be written is asked: looked at again, and
    // made.
    {"file_removed_before_the_right_to_write_is_asked", "faccessat2", 1, "faccessat2(N, \"6.in\"",
     [](const scratch &w) { std::ofstream(w.work() / "6.in") << "other content\n"; },
     [](const scratch &w) { fs::remove(w.work() / "6.in"); }, 0, ""},
    // Nothing there at the look, and a file by the walk: looked at again,
    // and replaced.
    {"file_made_before_the_walk", "newfstatat", 3, "newfstatat(N, \"6.in\"", [](const scratch &) {},
     [](const scratch &w) { std::ofstream(w.work() / "6.in") << "other content\n"; }, 0, ""},
    // A link's text that ends in a slash names a folder: one made there
    // since the look is a folder in a file's place.
    {"folder_made_where_a_link_ends", "newfstatat", 3, "newfstatat(N, \"6.in\"",
     [](const scratch &w) { fs::create_symlink("../elsewhere/", w.work() / "6.in"); },
     [](const scratch &w) { fs::create_directory(w.root() / "elsewhere"); }, 1,
     lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(EISDIR)) + "\n",
     [](const scratch &w) {
         EXPECT_TRUE(names_in(w.root() / "elsewhere").empty());
         EXPECT_EQ(fs::read_symlink(w.work() / "6.in"), "../elsewhere/");
     }},
    // Another file renamed over it: not the one the system reached, so
    // looked at again, and replaced.
    {"file_replaced_before_the_walk", "newfstatat", 3, "newfstatat(N, \"6.in\"",
     [](const scratch &w) { std::ofstream(w.work() / "6.in") << "other content\n"; },
     [](const scratch &w) {
         std::ofstream(w.root() / "newer") << "newer content\n";
         fs::rename(w.root() / "newer", w.work() / "6.in");
     },
     0, ""},
    {"folder_replaced_by_a_file", "openat", 2, "openat(N, \"../elsewhere\"",
     [](const scratch &w) {
         fs::create_directory(w.root() / "elsewhere");
         std::ofstream(w.root() / "elsewhere" / "6.in") << "other content\n";
         fs::create_symlink("../elsewhere/6.in", w.work() / "6.in");
     },
     [](const scratch &w) {
         fs::rename(w.root() / "elsewhere", w.root() / "moved");
         std::ofstream(w.root() / "elsewhere") << "a file\n";
     },
     1, lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(ENOTDIR)) + "\n",
     [](const scratch &w) {
         EXPECT_EQ(slurp(w.root() / "moved" / "6.in"), "other content\n");
         EXPECT_EQ(names_in(w.root() / "moved"), std::set<std::string>{"6.in"});
     }},
    // A file swapped for a link whose text, ending in a slash, names a
    // regular file as a folder: that file is no folder.
    {"file_replaced_by_a_link_to_a_file_as_a_folder", "newfstatat", 3, "newfstatat(N, \"6.in\"",
     [](const scratch &w) {
         std::ofstream(w.work() / "6.in") << "other content\n";
         std::ofstream(w.root() / "file") << "a file\n";
     },
     [](const scratch &w) {
         fs::create_symlink("../file/", w.root() / "link");
         fs::rename(w.root() / "link", w.work() / "6.in");
     },
     1, lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(ENOTDIR)) + "\n",
     [](const scratch &w) {
         EXPECT_EQ(slurp(w.root() / "file"), "a file\n");
         EXPECT_EQ(fs::read_symlink(w.work() / "6.in"), "../file/");
     }},
    // A chain of 40 links, as many as the system follows, grown to 41 by
    // the walk: the same file at its end, which the name no longer
    // reaches, so it is refused.
    {"chain_grown_to_41_links_before_the_walk", "newfstatat", 3, "newfstatat(N, \"6.in\"",
     [](const scratch &w) {
         const fs::path chain = w.root() / "elsewhere";
         fs::create_directory(chain);
         std::ofstream(chain / "end") << "other content\n";
         fs::create_symlink("../elsewhere/l2", w.work() / "6.in");
         for (int i = 2; i <= 40; i++)
             fs::create_symlink(i == 40 ? "end" : "l" + std::to_string(i + 1),
                                chain / ("l" + std::to_string(i)));
     },
     [](const scratch &w) {
         const fs::path chain = w.root() / "elsewhere";
         fs::rename(chain / "end", chain / "file");
         fs::create_symlink("file", chain / "end");
     },
     1, lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(ELOOP)) + "\n",
     [](const scratch &w) {
         const fs::path chain = w.root() / "elsewhere";
         EXPECT_EQ(slurp(chain / "file"), "other content\n");
         EXPECT_EQ(names_in(chain).size(), 41u);
         EXPECT_EQ(fs::read_symlink(chain / "end"), "file");
     }},
};

// Whether a line of a trace starts as entered does, where an N in it
// stands for any descriptor's number: that depends on what the caller left
// open.
std::function<bool(const std::string &)> entering(const std::string &entered) {
    return [entered](const std::string &line) {
        const std::size_t n = entered.find('N');
        const std::size_t digits = line.find_first_not_of("0123456789", n);
        return line.compare(0, n, entered, 0, n) == 0 && digits > n &&
               digits != std::string::npos &&
               line.compare(digits, entered.size() - n - 1, entered, n + 1) == 0;
    };
}

class Changed : public testing::TestWithParam<row_writing<change_case>> {};

TEST_P(Changed, TracedAfterTheLookGivesWhatItNowIs) {
    NEED_LONE_6IN();
    NEED_STRACE();
    const auto &[c, way] = GetParam();
    scratch where;
    c.make(where);
    const std::string call = c.call;
    const fs::path trace = where.root() / "trace";
    bool acted;
    const run_result r = acting_on(
        where,
        with_program({"-qq", "-o", trace.string(), "-e", "trace=" + call, "-e",
                      "inject=" + call + ":delay_enter=2000000:when=" + std::to_string(c.when)},
                     lone_6in(), way),
        trace, entering(c.entered), [&, &c = c] { c.change(where); }, acted);
    ASSERT_TRUE(acted) << "no such call: " << slurp(trace);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
        EXPECT_EQ(slurp(where.work() / "6.in"), expected(lone_6in(), "6.in", way));
    } else {
        c.left(where);
    }
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

INSTANTIATE_TEST_SUITE_P(All, Changed,
                         testing::Combine(testing::ValuesIn(change_cases),
                                          testing::ValuesIn(ways_of_writing)),
                         (pair_name<change_case, writing>));

// The file replaced during each walk, as often as the lookup looks again:
// after four changes, the fifth walk finds it as it stands, and it is
// replaced; a fifth change in a row is refused, the file left as it is.
TEST(LookAgain, TracedFourTimesOverButNotFive) {
    NEED_LONE_6IN();
    NEED_STRACE();
    for (const int changes : {4, 5}) {
        SCOPED_TRACE(std::to_string(changes) + " changes");
        scratch where;
        std::ofstream(where.work() / "6.in") << "other content\n";
        const fs::path trace = where.root() / "trace";
        int acted = 0;
        // Each walk looks at the name (stat), then in its folder: the
        // second of each pair is delayed, the first being standard output's.
        const run_result r = acting_on_each(
            where,
            {"-qq", "-o", trace.string(), "-e", "trace=newfstatat", "-e",
             "inject=newfstatat:delay_enter=1000000:when=3..11+2", "--",
             program_path(lone_6in()).string()},
            trace, entering("newfstatat(N, \"6.in\""),
            [&] {
                const fs::path newer = where.root() / "newer";
                std::ofstream(newer) << "change " << acted + 1 << "\n";
                fs::rename(newer, where.work() / "6.in");
            },
            changes, acted);
        ASSERT_EQ(acted, changes) << slurp(trace);
        if (changes == 4) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(slurp(where.work() / "6.in"), expected(lone_6in(), "6.in"));
        } else {
            NEED_LONE_6IN();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, lone_6in() + ": cannot write 6.in: " + unreached + "\n");
            EXPECT_EQ(slurp(where.work() / "6.in"), "change 5\n");
        }
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    }
}

// A lookup that meets a change looks again: a readlink that finds no link
// there any more ("Invalid argument"), or a link gone, is no reason to
// fail, and the next look finds the link as it is.
TEST(LookAgain, TracedAfterALinkThatChanged) {
    NEED_STRACE();
    for (const char *err : {"EINVAL", "ENOENT"}) {
        SCOPED_TRACE(err);
        scratch where;
        fs::create_directory(where.root() / "elsewhere");
        std::ofstream(where.root() / "elsewhere" / "6.in") << "other content\n";
        fs::create_symlink("../elsewhere/6.in", where.work() / "6.in");
        const run_result r = child(tool, strace_path(), where,
                                   {"-qq", "-o", "/dev/null", "-e", "trace=readlinkat", "-e",
                                    std::string("inject=readlinkat:error=") + err + ":when=1", "--",
                                    program_path(lone_6in()).string()},
                                   as_a_user)
                                 .wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(where.root() / "elsewhere" / "6.in"), expected(lone_6in(), "6.in"));
        EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), "../elsewhere/6.in");
    }
}

// A chain of 40 links, as many as the system follows, ends in the file that
// is replaced; one of 41 is refused, and nothing in it changes.
TEST(HopLimit, FortyLinksAreFollowedAndFortyOneRefused) {
    NEED_LONE_6IN();
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    for (const int links : {40, 41}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        scratch where;
        std::ofstream(where.work() / "end") << "other content\n";
        // 6.in is the first link, l2 to l<links> the others, then end.
        for (int i = 1; i <= links; i++)
            fs::create_symlink(i == links ? "end" : "l" + std::to_string(i + 1),
                               where.work() / (i == 1 ? "6.in" : "l" + std::to_string(i)));
        const std::set<std::string> names = names_in(where.work());
        const run_result r = run(lone_6in(), where);
        EXPECT_EQ(r.status, links == 40 ? 0 : 1);
        EXPECT_EQ(r.err, links == 40 ? ""
                                     : lone_6in() + ": cannot write 6.in: " +
                                           std::string(std::strerror(ELOOP)) + "\n");
        EXPECT_EQ(slurp(where.work() / "end"),
                  links == 40 ? expected(lone_6in(), "6.in") : "other content\n");
        EXPECT_EQ(names_in(where.work()), names);
        EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), "l2");
    }
}

// A system that says ENOENT for a link loop still meets our own walk's
// hop limit: the run ends, with "Too many levels of symbolic links".
TEST(HopLimit, TracedEndsOurOwnWalk) {
    NEED_LONE_6IN();
    NEED_STRACE();
    scratch where;
    fs::create_symlink("6.in", where.work() / "6.in");
    const run_result r =
        child(tool, "timeout", where,
              {"20", strace_path(), "-qq", "-o", "/dev/null", "-e", "trace=newfstatat", "-e",
               "inject=newfstatat:error=ENOENT:when=1", "--", program_path(lone_6in()).string()},
              as_a_user)
            .wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              lone_6in() + ": cannot write 6.in: " + std::string(std::strerror(ELOOP)) + "\n");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

} // namespace
