// A test name holds a whole file or what it held before, whatever fails:
// a file that cannot be written, a disk that fills up midway, what stands
// at the name, and two programs at once in one folder.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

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
                            : GetParam() == in_place::link_chain ? fs::path("../elsewhere/hop.in")
                                                                 : fs::path("../elsewhere/new.in");
    if (GetParam() == in_place::link_to_file || GetParam() == in_place::link_chain)
        std::ofstream(elsewhere / "kept.in") << "other content\n";
    if (GetParam() == in_place::link_chain)
        fs::create_symlink("kept.in", elsewhere / "hop.in");
    fs::create_symlink(target, name);

    run_result result = run("latticor", where);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    switch (GetParam()) {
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
    case in_place::link_chain:
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), target);
        ASSERT_TRUE(fs::is_symlink(elsewhere / "hop.in"));
        EXPECT_EQ(fs::read_symlink(elsewhere / "hop.in"), "kept.in");
        EXPECT_EQ(slurp(elsewhere / "kept.in"), expected("latticor", "6.in"));
        EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"hop.in", "kept.in"}));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(All, InPlace,
                         testing::Values(in_place::link_to_file, in_place::link_to_nothing,
                                         in_place::link_to_null, in_place::link_chain),
                         in_place_name);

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
    {"kept_0640", 0640, 022, 0640},       {"setuid_dropped", 04755, 022, 0755},
    {"setgid_dropped", 02755, 022, 0755}, {"sticky_dropped", 01755, 022, 0755},
    {"new_umask_027", -1, 027, 0640},     {"new_umask_0", -1, 0, 0666},
};

std::ostream &operator<<(std::ostream &os, const mode_case &c) {
    return os << c.name;
}

class Modes : public testing::TestWithParam<mode_case> {};

TEST_P(Modes, AreThoseOfTheOldFileOrOfANewOne) {
    if (windows())
        GTEST_SKIP() << "no Unix modes on Windows";
    const mode_case &c = GetParam();
    scratch where;
    const fs::path name = where.work() / "6.in";
    if (c.old_mode != -1) {
        std::ofstream(name) << "other content\n";
        ASSERT_EQ(chmod(name.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    const mode_t mask = c.mask;
    const run_result result = run("latticor", where, {}, [mask] { umask(mask); });

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(slurp(name), expected("latticor", "6.in"));
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode));
    EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
}

INSTANTIATE_TEST_SUITE_P(All, Modes, testing::ValuesIn(mode_cases),
                         [](const testing::TestParamInfo<mode_case> &info) {
                             return std::string(info.param.name);
                         });

// A file at the run's own temporary name, left by an earlier run of the
// same process number (a container's, say), is not the run's to touch: the
// run takes the next name, and when all of them are taken says so.
class StaleTemporary : public testing::TestWithParam<int> {};

TEST_P(StaleTemporary, IsLeftAlone) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the launcher's process number is not the program's";
    const int stale = GetParam();
    const program &p = find("latticor");
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    // The process number survives exec, so the child knows the program's.
    const run_result result = run(p.name, where, {}, [stale] {
        const std::string stem = ".6.in." + std::to_string(getpid());
        for (int i = 0; i < stale; i++) {
            const std::string name = i == 0 ? stem : stem + "." + std::to_string(i);
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || write(fd, "stale\n", 6) != 6 || close(fd) != 0)
                _exit(125);
        }
    });

    std::set<std::string> names = {"6.in"};
    for (const std::string &name : names_in(where.work())) {
        if (name == "6.in")
            continue;
        EXPECT_EQ(slurp(where.work() / name), "stale\n") << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(stale) + 1);
    if (stale < 100) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(slurp(where.work() / "6.in"), expected("latticor", "6.in"));
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "latticor: cannot write 6.in: " + std::string(std::strerror(EEXIST)) +
                                  line_end());
        EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
    }
}

INSTANTIATE_TEST_SUITE_P(Taken, StaleTemporary, testing::Values(1, 99, 100));

// A folder where files can be made but neither renamed nor removed
// (append-only): the run fails, and says which temporary file it leaves.
TEST(AppendOnly, FolderGetsTheLeftFileSaid) {
    if (windows())
        GTEST_SKIP() << "no append-only folders for Windows programs";
    scratch where;
    const std::map<std::string, std::string> before = fill_other(find("latticor"), where);
    const std::string folder = where.work().string();
    if (std::system(("chattr +a '" + folder + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is refused here: the append-only folder test is skipped";
    const run_result result = run("latticor", where);
    const std::set<std::string> names = names_in(where.work());
    std::system(("chattr -a '" + folder + "'").c_str());

    EXPECT_EQ(result.status, 1);
    const std::string start =
        "latticor: cannot write 6.in: " + std::string(std::strerror(EPERM)) + " (.6.in.";
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    ASSERT_EQ(names.size(), 2u);
    const std::string left = *names.begin(); // the dot sorts first
    EXPECT_EQ(result.err, start + left.substr(6) + " is left)" + line_end());
    EXPECT_EQ(slurp(where.work() / left), expected("latticor", "6.in"));
    EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
}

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

// A run ended by a signal removes its temporary file first, and ends by
// that signal. Two real cases: a shell's "ulimit -f 0", where the first
// write raises SIGXFSZ; and a failure reported on a standard error whose
// reader is gone, where the report raises SIGPIPE. The Windows programs
// catch no signal.
TEST(Signals, FileSizeLimitOfZeroLeavesNoTemporaryFile) {
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    const program &p = find("latticor");
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    const run_result r = run(p.name, where, {}, [] {
        as_a_user();
        struct rlimit zero = {0, 0};
        setrlimit(RLIMIT_FSIZE, &zero);
    });
    EXPECT_EQ(unsound(p, where, before, r, SIGXFSZ), "");
    EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
}

TEST(Signals, ReportToAClosedPipeLeavesNoTemporaryFile) {
    if (windows())
        GTEST_SKIP() << "no signals on Windows";
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const rlim_t limit = expected(p.name, p.files.front()).size() / 2;
        const run_result r = run(p.name, where, {}, [limit] {
            as_a_user();
            struct rlimit rl = {limit, limit};
            int gone[2];
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &rl) != 0 ||
                pipe(gone) != 0 || dup2(gone[1], 2) < 0)
                _exit(125);
            close(gone[0]);
            close(gone[1]);
        });
        EXPECT_EQ(unsound(p, where, before, r, SIGPIPE), "");
        for (const auto &[file, text] : before)
            EXPECT_EQ(slurp(where.work() / file), text) << file;
    }
}

} // namespace

namespace {

// Links that cannot be replaced: latticor says why in one line, creates
// nothing and leaves every link as it was.
struct refusal {
    const char *name;
    int reason;
};

std::ostream &operator<<(std::ostream &os, const refusal &r) {
    return os << r.name;
}

const refusal refusals[] = {
    {"link_to_itself", ELOOP},
    {"two_links_in_a_loop", ELOOP},
    // A link under /proc to a file that was removed: the system finds the
    // file, but the link's text names none.
    {"proc_link_to_a_removed_file", ENOENT},
};

class Refused : public testing::TestWithParam<refusal> {};

TEST_P(Refused, LinkIsLeftAsItWas) {
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    const refusal &c = GetParam();
    scratch where;
    const fs::path name = where.work() / "6.in", elsewhere = where.root() / "elsewhere";
    fs::create_directory(elsewhere);
    std::map<fs::path, fs::path> links;
    int held = -1;
    if (c.name == std::string("link_to_itself")) {
        links[name] = "6.in";
    } else if (c.name == std::string("two_links_in_a_loop")) {
        links[name] = "other.in";
        links[where.work() / "other.in"] = "6.in";
    } else {
        held = open((elsewhere / "gone").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        fs::remove(elsewhere / "gone");
        links[name] = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    }
    for (const auto &[link, to] : links)
        fs::create_symlink(to, link);
    const std::set<std::string> names = names_in(where.work());

    const run_result result = run("latticor", where);
    if (held >= 0)
        close(held);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "latticor: cannot write 6.in: " + std::string(std::strerror(c.reason)) + "\n");
    EXPECT_EQ(names_in(where.work()), names);
    EXPECT_TRUE(names_in(elsewhere).empty());
    for (const auto &[link, to] : links)
        EXPECT_EQ(fs::read_symlink(link), to) << link;
}

INSTANTIATE_TEST_SUITE_P(All, Refused, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal> &info) {
                             return std::string(info.param.name);
                         });

// A pipe reached through a link, however the link reads, gets the bytes
// written into it: /dev/stdout reads as "pipe:[N]" once followed.
TEST(InPlace, PipeThroughALinkGetsTheBytes) {
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    for (const char *to : {"/dev/stdout", "/dev/fd/3"}) {
        SCOPED_TRACE(to);
        scratch where;
        fs::create_symlink(to, where.work() / "6.in");
        int pipe3[2];
        ASSERT_EQ(pipe2(pipe3, O_CLOEXEC), 0);
        const int w = pipe3[1];
        child c(program_path("latticor"), where, {}, [w] {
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
        EXPECT_EQ(result.out, stdout_link ? expected("latticor", "6.in") : "");
        EXPECT_EQ(through3, stdout_link ? "" : expected("latticor", "6.in"));
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
        EXPECT_EQ(fs::read_symlink(where.work() / "6.in"), to);
    }
}

// The file where a link ends is replaced where it is, on another file
// system too: a temporary file anywhere else could not be renamed there.
TEST(InPlace, LinkIntoAnotherFileSystemHasItsEndReplaced) {
    if (windows())
        GTEST_SKIP() << "no Unix links on Windows";
    std::string shm = "/dev/shm/testsets-XXXXXX";
    if (!fs::is_directory("/dev/shm") || mkdtemp(shm.data()) == nullptr)
        GTEST_SKIP() << "no /dev/shm here";
    scratch where;
    const fs::path end = fs::path(shm) / "kept.in";
    std::ofstream(end) << "other content\n";
    fs::create_symlink(end, where.work() / "6.in");

    const run_result result = run("latticor", where);
    const std::string got = slurp(end);
    const std::set<std::string> there = names_in(shm);
    fs::remove_all(shm);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(got, expected("latticor", "6.in"));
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

    const run_result result = run("latticor", where);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(slurp(dir / end), expected("latticor", "6.in"));
    EXPECT_EQ(names_in(dir), wanted);
    EXPECT_EQ(names_in(where.work()), (std::set<std::string>{"6.in", folder}));
    EXPECT_TRUE(fs::is_symlink(where.work() / "6.in"));
}

INSTANTIATE_TEST_SUITE_P(All, LongNames, testing::ValuesIn(long_names),
                         [](const testing::TestParamInfo<long_name> &info) {
                             return std::string(info.param.name);
                         });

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
    if (windows())
        GTEST_SKIP() << "Windows programs take folders of 260 characters at most";
    scratch where;
    std::string folder;
    for (int i = 0; i < 13; i++)
        folder += (i > 0 ? "/" : "") + std::string(200, GetParam().letter);
    if (GetParam().letter == 'd')
        folder += "/" + std::string(2650 - folder.size() - 1, 'd');
    fs::create_directories(where.work() / folder);

    const run_result written = run("latticor", where, {folder});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(slurp(where.work() / folder / "6.in"), expected("latticor", "6.in"));

    fs::remove(where.work() / folder / "6.in");
    fs::create_directory(where.work() / folder / "6.in");
    const run_result failed = run("latticor", where, {folder});
    // The quoted name ends in its closing quote.
    const std::string end =
        std::string(GetParam().letter == 'd' ? "6.in: " : "6.in': ") + std::strerror(EISDIR) + "\n";
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_EQ(failed.err.rfind("latticor: cannot write ", 0), 0u) << failed.err;
    ASSERT_GT(failed.err.size(), end.size() + folder.size());
    EXPECT_EQ(failed.err.substr(failed.err.size() - end.size()), end);
}

INSTANTIATE_TEST_SUITE_P(All, LongFolders,
                         testing::Values(long_folder{"plain_2650_bytes", 'd'},
                                         long_folder{"control_characters", '\001'}),
                         [](const testing::TestParamInfo<long_folder> &info) {
                             return std::string(info.param.name);
                         });

// A folder's default ACL decides a new file's mode, as it does for any file
// made there; the finished file is never more open than that.
TEST(Modes, NewFileTakesTheFoldersDefaultAcl) {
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

    const run_result result = run("latticor", where, {}, [] { umask(0); });

    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(stat((where.work() / "6.in").c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
    EXPECT_EQ(slurp(where.work() / "6.in"), expected("latticor", "6.in"));
}

} // namespace

namespace {

// Windows refuses for a moment to replace a file that another program holds
// open: the rename is tried again for a second, then the run fails with
// the reason Windows gave, and the old file stays.
TEST(Held, FileIsReplacedOnceLetGoOrRefused) {
    if (!windows())
        GTEST_SKIP() << "only Windows refuses to replace a file held open";
    const program &p = find("latticor");
    for (const bool brief : {true, false}) {
        SCOPED_TRACE(brief ? "held for a moment" : "held for longer than the retries");
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const fs::path ready = where.root() / "ready";
        child holder(program_path("hold"), where, {"6.in", brief ? "500" : "8000", ready.string()});
        for (int i = 0; i < 3000 && !fs::exists(ready); i++)
            usleep(10000);
        ASSERT_TRUE(fs::exists(ready)) << "hold never held 6.in";
        const run_result result = run(p.name, where);
        const run_result held = holder.wait();

        EXPECT_EQ(held.status, 0) << held.err;
        EXPECT_EQ(result.out, "");
        if (brief) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(slurp(where.work() / "6.in"), expected(p.name, "6.in"));
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "latticor: cannot write 6.in: " +
                                      std::string(std::strerror(EACCES)) + line_end());
            EXPECT_EQ(slurp(where.work() / "6.in"), before.at("6.in"));
        }
        EXPECT_EQ(names_in(where.work()), std::set<std::string>{"6.in"});
    }
}

} // namespace
