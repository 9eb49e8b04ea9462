// A test name holds a whole file or what it held before, whatever fails:
// a file that cannot be written, a disk that fills up midway, another
// run's temporary file, and two programs at once in one folder.
#include "harness.h"
#include "trace.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The program that the tests of one temporary file's life run: the list's
// first that writes one file alone. Any such would do.
const program &one_file() {
    for (const program &p : programs)
        if (p.files.size() == 1)
            return p;
    ADD_FAILURE() << "no program of the list writes one file alone";
    return programs[0];
}

// A file that cannot be written ends the run at once, with one line that
// names it; the files finished before it stay as written. For each
// program of the list: a folder in the place of its first file and of its
// last, and its last a link to /dev/full.
struct failure {
    std::string program;
    std::string file;
    bool folder; // a folder in the file's place, else a link to /dev/full
};

std::vector<failure> failures() {
    std::vector<failure> rows;
    for (const program &p : programs) {
        rows.push_back({p.name, p.files.front(), true});
        if (p.files.size() > 1)
            rows.push_back({p.name, p.files.back(), true});
        rows.push_back({p.name, p.files.back(), false});
    }
    return rows;
}

std::ostream &operator<<(std::ostream &os, const failure &f) {
    return os << f.program << ' ' << f.file << (f.folder ? " as a folder" : " on /dev/full");
}

class Failure : public testing::TestWithParam<failure> {};

TEST_P(Failure, IsReportedAndStopsTheRun) {
    const failure &f = GetParam();
    const program &p = find(f.program);
    // Either line end, as text mode writes it or as the run makes it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--eol=crlf"}, {"--eol=lf"}}) {
        SCOPED_TRACE(args.empty() ? "no --eol" : args[0]);
        scratch where;
        fs::path blocked = where.work() / f.file;
        if (f.folder)
            fs::create_directory(blocked);
        else
            fs::create_symlink("/dev/full", blocked);

        run_result result = run(f.program, where, args);

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        const int reason = f.folder ? EISDIR : ENOSPC;
        EXPECT_EQ(result.err, std::string(f.program) + ": cannot write " + f.file + ": " +
                                  std::strerror(reason) + line_end());

        std::set<std::string> names;
        for (const std::string &file : p.files) {
            names.insert(file);
            if (file == f.file)
                break;
            const std::string end = args.empty()            ? line_end()
                                    : args[0] == "--eol=lf" ? "\n"
                                                            : "\r\n";
            EXPECT_EQ(slurp(where.work() / file), expected(p.name, file, end)) << file;
        }
        EXPECT_EQ(names_in(where.work()), names);
    }
}

std::string failure_name(const testing::TestParamInfo<failure> &info) {
    std::string name =
        info.param.program + "_" + info.param.file + (info.param.folder ? "_folder" : "_full");
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Unwritable, Failure, testing::ValuesIn(failures()), failure_name);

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
        for (const char *eol : {"--eol=lf", "--eol=crlf"}) {
            SCOPED_TRACE(eol);
            const run_result r = run(p.name, where, {eol}, limited);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(message_start, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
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

class SizeLimit : public testing::TestWithParam<program_writing> {};

// A file-size limit at every size from the first file's length with "\n"
// to its length as this way writes it, and one over: under it the first
// file is refused whole, with one line; at it the first file is written.
// Each such run is sound as a whole, whatever the later files meet.
TEST_P(SizeLimit, AroundTheFileLengthCutsNoFile) {
    const auto &[p, way] = GetParam();
    const std::string first = p.files.front();
    const std::size_t lf = expected(p.name, first, "\n").size();
    const std::size_t length = expected(p.name, first, way).size();
    // Under Wine, where each run takes long, the sizes at both ends only.
    std::vector<std::size_t> limits;
    for (std::size_t limit = lf - 1; limit <= length + 1; limit++)
        if (!windows() || limit <= lf + 1 || limit + 1 >= length)
            limits.push_back(limit);
    in_parallel(limits.size(), [&, &p = p, &way = way](std::size_t i) {
        const rlim_t limit = limits[i];
        scratch where;
        const std::map<std::string, std::string> before = fill_other(p, where);
        const run_result r = run(p.name, where, way.args, [limit] {
            struct rlimit rl = {limit, limit};
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(125);
        });
        std::string why = unsound(p, where, before, r, 0, way);
        const bool fits = limit >= length;
        if (slurp(where.work() / first) != (fits ? expected(p.name, first, way) : before.at(first)))
            why += first + (fits ? " is not new; " : " is not as it was; ");
        return why.empty() ? why : "limit " + std::to_string(limit) + ": " + why;
    });
}

INSTANTIATE_TEST_SUITE_P(All, SizeLimit, EVERY_WAY_OF_WRITING, (pair_name<program, writing>));

// The open files a run needs, as testsets(7) gives them: each way of
// writing, and a check, runs at its limit, and fails one under it with
// one line that says why, the files as they were.
struct descriptor_case {
    const char *name;
    std::vector<std::string> args;
    rlim_t needs;
    int fails_with;
};

std::ostream &operator<<(std::ostream &os, const descriptor_case &c) {
    return os << c.name;
}

const descriptor_case descriptor_cases[] = {
    {"writing", {}, 6, 1},
    {"writing_lf", {"--eol=lf"}, 6, 1},
    {"writing_crlf", {"--eol=crlf"}, 8, 1},
    {"check", {"--check"}, 6, 2},
};

class OpenFiles : public testing::TestWithParam<descriptor_case> {};

TEST_P(OpenFiles, AsManyAsTheManualSays) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the limits are this build's own programs', on Linux";
#ifdef TESTSET_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime opens files of its own";
#endif
    const descriptor_case &c = GetParam();
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        for (const rlim_t limit : {c.needs, c.needs - 1}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(limit));
            scratch where;
            const std::map<std::string, std::string> before = fill_other(p, where);
            if (c.fails_with == 2)
                for (const std::string &file : p.files)
                    std::ofstream(where.work() / file, std::ios::binary) << expected(p.name, file);
            const run_result r = run(p.name, where, c.args, [limit] {
                as_a_user();
                // The three standard streams alone, whatever the test
                // runner left open.
                for (int fd = 3; fd < 1024; fd++)
                    close(fd);
                struct rlimit rl = {limit, limit};
                if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                    _exit(125);
            });
            if (limit == c.needs) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.status, c.fails_with);
                EXPECT_TRUE(ends_with(r.err, std::string(std::strerror(EMFILE)) + "\n")) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                if (c.fails_with == 1) {
                    EXPECT_EQ(unsound(p, where, before, r), "");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, OpenFiles, testing::ValuesIn(descriptor_cases),
                         row_name<descriptor_case>);

// A file at the run's own temporary name, left by an earlier run of the
// same process number (a container's, say), is not the run's to touch: the
// run takes the next name, and when all of them are taken says so.
class StaleTemporary : public testing::TestWithParam<int> {};

TEST_P(StaleTemporary, IsLeftAlone) {
    if (windows() || !setting("TESTSET_LAUNCHER", "").empty())
        GTEST_SKIP() << "the launcher's process number is not the program's";
    const int stale = GetParam();
    const program &p = one_file();
    const std::string file = p.files.front(), program = p.name;
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    // The process number survives exec, so the child knows the program's.
    const std::string dot = "." + file + ".";
    const run_result result = run(p.name, where, {}, [stale, &dot] {
        const std::string stem = dot + std::to_string(getpid());
        for (int i = 0; i < stale; i++) {
            const std::string name = i == 0 ? stem : stem + "." + std::to_string(i);
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || write(fd, "stale\n", 6) != 6 || close(fd) != 0)
                _exit(125);
        }
    });

    std::set<std::string> names = {file};
    for (const std::string &name : names_in(where.work())) {
        if (name == file)
            continue;
        EXPECT_EQ(slurp(where.work() / name), "stale\n") << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(stale) + 1);
    if (stale < 100) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(slurp(where.work() / file), expected(program, file));
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  program + ": cannot write " + file + ": " + std::strerror(EEXIST) + line_end());
        EXPECT_EQ(slurp(where.work() / file), before.at(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Taken, StaleTemporary, testing::Values(1, 99, 100),
                         [](const testing::TestParamInfo<int> &info) {
                             return info.param < 100
                                        ? std::to_string(info.param) + "_of_100_names_taken"
                                        : std::string("all_100_names_taken_fails");
                         });

// A folder where files can be made but neither renamed nor removed
// (append-only): the run fails, and says which temporary file it leaves.
TEST(AppendOnly, FolderGetsTheLeftFileSaid) {
    if (windows())
        GTEST_SKIP() << "no append-only folders for Windows programs";
    const program &p = one_file();
    const std::string file = p.files.front(), program = p.name;
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    const std::string folder = where.work().string();
    if (std::system(("chattr +a '" + folder + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is refused here: the append-only folder test is skipped";
    const run_result result = run(program, where);
    const std::set<std::string> names = names_in(where.work());
    std::system(("chattr -a '" + folder + "'").c_str());

    EXPECT_EQ(result.status, 1);
    const std::string start =
        program + ": cannot write " + file + ": " + std::strerror(EPERM) + " (." + file + ".";
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    ASSERT_EQ(names.size(), 2u);
    const std::string left = *names.begin(); // the dot sorts first
    EXPECT_EQ(result.err, start + left.substr(file.size() + 2) + " is left)" + line_end());
    EXPECT_EQ(slurp(where.work() / left), expected(program, file));
    EXPECT_EQ(slurp(where.work() / file), before.at(file));
}

// Two programs that share a file name (6.in, 10.in), started together in
// one folder, round after round: a shared name always holds one program's
// whole file, and every other name its program's.
TEST(TwoAtOnce, SharedNameIsAlwaysOneProgramsWholeFile) {
    const program *first = nullptr, *second = nullptr;
    std::set<std::string> shared;
    for (std::size_t i = 0; i < std::size(programs) && shared.empty(); i++)
        for (std::size_t j = i + 1; j < std::size(programs) && shared.empty(); j++) {
            for (const std::string &file : programs[i].files)
                if (std::count(programs[j].files.begin(), programs[j].files.end(), file) != 0)
                    shared.insert(file);
            first = &programs[i];
            second = &programs[j];
        }
    if (shared.empty())
        GTEST_SKIP() << "no two programs of the list share a file name";
    SCOPED_TRACE(std::string(first->name) + " and " + second->name);
    std::set<std::string> names(first->files.begin(), first->files.end());
    names.insert(second->files.begin(), second->files.end());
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
        child a(program_path(first->name), where, {}, wait_for_release);
        child b(program_path(second->name), where, {}, wait_for_release);
        close(release[0]);
        close(release[1]);
        run_result ra = a.wait(), rb = b.wait();

        EXPECT_EQ(ra.status, 0);
        EXPECT_EQ(rb.status, 0);
        EXPECT_EQ(ra.err + rb.err, "");
        EXPECT_EQ(names_in(where.work()), names);
        const auto writes = [](const program *p, const std::string &file) {
            return std::find(p->files.begin(), p->files.end(), file) != p->files.end();
        };
        for (const std::string &file : names) {
            const std::string now = slurp(where.work() / file);
            const bool firsts = writes(first, file) && now == expected(first->name, file),
                       seconds = writes(second, file) && now == expected(second->name, file);
            if (shared.count(file) != 0 && !firsts && !seconds)
                mixed++;
            if (shared.count(file) == 0) {
                EXPECT_TRUE(firsts || seconds) << file;
            }
        }
    }
    EXPECT_EQ(mixed, 0) << "shared names that held neither program's file";
}

// A create that fails for another reason than "exists" (a mount turned
// read-only meanwhile) while a file stands at the name: the look that
// follows tells whether it may be left, and it is never removed, for it
// may be another run's. Where the look fails too, only an error that says
// no such name can stand there drops the "may be left".
struct look_case {
    const char *name;
    const char *error; // what the look fails with, or null: it sees the file
    bool may_be_left;
};

const look_case look_cases[] = {
    {"file_seen", nullptr, true},
    {"look_failed_with_an_io_error", "EIO", true},
    {"look_refused", "EACCES", true},
    {"look_found_no_such_name", "ENOENT", false},
    {"look_found_no_folder", "ENOTDIR", false},
    {"look_found_the_name_too_long", "ENAMETOOLONG", false},
};

std::ostream &operator<<(std::ostream &os, const look_case &c) {
    return os << c.name;
}

class CreateFailed : public testing::TestWithParam<look_case> {};

TEST_P(CreateFailed, TracedSaysWhatMayBeLeftWhereTheLookCannotTell) {
    NEED_STRACE();
    const look_case &row = GetParam();
    const program &p = one_file();
    const std::string file = p.files.front(), program = p.name;
    const int meets = meeting_stale(p);
    ASSERT_GT(meets, 0) << "no call met the other run's file";
    const std::string create = "inject=openat:error=EROFS:when=" + std::to_string(meets);
    // Which look is the one after the failed create, in a run as this one.
    int look = 0;
    {
        scratch trace_dir, where;
        const fs::path file = trace_dir.root() / "trace";
        fill_other(p, where);
        child(tool, strace_path(), where,
              {"-qq", "-o", file.string(), "-e", "trace=openat,newfstatat", "-e", create, "--",
               "sh", "-c", planting(p)},
              as_a_user)
            .wait();
        look = first_after(calls_in(file), "newfstatat", [](const call &c) {
            return c.name == "openat" && c.line.find("EROFS") != std::string::npos;
        });
    }
    ASSERT_GT(look, 0) << "no look followed the failed create";
    scratch where;
    const std::map<std::string, std::string> before = fill_other(p, where);
    std::vector<std::string> args = {"-qq", "-o",  "/dev/null", "-e", "trace=openat,newfstatat",
                                     "-e",  create};
    if (row.error != nullptr)
        args.insert(args.end(), {"-e", "inject=newfstatat:error=" + std::string(row.error) +
                                           ":when=" + std::to_string(look)});
    args.insert(args.end(), {"--", "sh", "-c", planting(p)});
    const run_result r = child(tool, strace_path(), where, args, as_a_user).wait();
    std::set<std::string> names = names_in(where.work());
    ASSERT_EQ(names.size(), 2u);
    const std::string stale = *names.begin(); // the dot sorts first
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, program + ": cannot write " + file + ": " + std::strerror(EROFS) +
                         (row.may_be_left ? " (" + stale + " may be left)" : "") + "\n");
    EXPECT_EQ(slurp(where.work() / stale), "stale\n");
    EXPECT_EQ(slurp(where.work() / file), before.at(file));
}

INSTANTIATE_TEST_SUITE_P(StaleTemporary, CreateFailed, testing::ValuesIn(look_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class TemporaryFile : public testing::TestWithParam<program> {};

// A temporary file that can be neither renamed nor removed (an append-only
// folder) is named in the report, and stays whole.
TEST_P(TemporaryFile, TracedThatCannotBeRemovedIsSaid) {
    NEED_STRACE();
    const program &p = GetParam();
    const std::string first = p.files.front();
    traced t(p, {"-o", "/dev/null", "-e", "trace=renameat,unlinkat", "-e",
                 "inject=renameat:error=EPERM", "-e", "inject=unlinkat:error=EPERM"});
    const std::regex report_re("^" + std::string(p.name) + ": cannot write " +
                               std::regex_replace(first, std::regex("\\."), "\\.") + ": " +
                               std::strerror(EPERM) + " \\((\\." + first +
                               "\\.[0-9]+) is left\\)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(t.result.err, m, report_re)) << t.result.err;
    EXPECT_EQ(t.result.status, 1);
    EXPECT_EQ(slurp(t.where.work() / m[1].str()), expected(p.name, first));
    std::set<std::string> names(p.files.begin(), p.files.end());
    names.insert(m[1]);
    EXPECT_EQ(names_in(t.where.work()), names);
    for (const auto &[file, text] : t.before)
        EXPECT_EQ(slurp(t.where.work() / file), text) << file;
}

// The temporary file is opened once, by the call that makes it, and from
// then on reached only through that descriptor: a name can be swapped for
// a link by someone who may write the folder.
TEST_P(TemporaryFile, TracedIsNamedOnlyToMakeAndRenameIt) {
    NEED_STRACE();
    const program &p = GetParam();
    std::map<std::string, int> made;
    const std::regex temp_re(R"re("(\.[0-9]+\.in\.[0-9]+)")re");
    // Made with the old file's bits, as fill_other() left them under the
    // tests' umask, whatever the program's umask.
    const mode_t mask = umask(0);
    umask(mask);
    char old_bits[8];
    std::snprintf(old_bits, sizeof old_bits, "0%o)", 0666 & ~mask);
    const auto no_umask = [] {
        as_a_user();
        umask(0);
    };
    for (const call &c : trace_of(p, names::files, no_umask)) {
        for (std::sregex_iterator it(c.line.begin(), c.line.end(), temp_re), end; it != end; ++it) {
            const std::string temp = (*it)[1];
            if (c.name == "openat" && c.line.find("O_CREAT|O_EXCL") != std::string::npos) {
                made[temp]++;
                EXPECT_NE(c.line.find(std::string("O_CLOEXEC, ") + old_bits), std::string::npos)
                    << c.line;
            } else {
                EXPECT_EQ(c.name, "renameat") << c.line;
            }
        }
    }
    EXPECT_EQ(made.size(), p.files.size());
    for (const auto &[temp, times] : made)
        EXPECT_EQ(times, 1) << temp;
}

INSTANTIATE_TEST_SUITE_P(All, TemporaryFile, testing::ValuesIn(programs), name_of);

// The line of a file that could be neither renamed over its name nor
// removed: the rename's reason, and the temporary file that this run made,
// where the user finds it through the links ({root} is the scratch folder,
// {pid} the run's process number, {file} the program's file); none where
// the removal found it gone.
struct left_case {
    const char *name;
    std::map<std::string, std::string> links; // in work: a name and its text
    const char *unlink_error;                 // what the removal meets
    std::string left;                         // what the line says is left, or empty
    bool first_name_taken = false;            // another run's file stands at the first name
};

std::ostream &operator<<(std::ostream &os, const left_case &c) {
    return os << c.name;
}

const left_case left_cases[] = {
    {"in_the_folder", {}, "EPERM", "w/.{file}.{pid}"},
    {"first_name_taken", {}, "EPERM", "w/.{file}.{pid}.1", true},
    {"already_gone", {}, "ENOENT", ""},
    {"through_a_link", {{"w/{file}", "../x/{file}"}}, "EPERM", "w/../x/.{file}.{pid}"},
    {"two_hops",
     {{"w/{file}", "../x/l"}, {"x/l", "../y/{file}"}},
     "EPERM",
     "w/../x/../y/.{file}.{pid}"},
    {"absolute_target",
     {{"w/{file}", "{root}/work/y/{file}"}},
     "EPERM",
     "{root}/work/y/.{file}.{pid}"},
    {"absolute_after_a_hop",
     {{"w/{file}", "../x/l"}, {"x/l", "{root}/work/y/{file}"}},
     "EPERM",
     "{root}/work/y/.{file}.{pid}"},
    {"target_without_a_slash",
     {{"w/{file}", "../x/l"}, {"x/l", "end.in"}},
     "EPERM",
     "w/../x/.end.in.{pid}"},
    {"dot_target", {{"w/{file}", "./end.in"}}, "EPERM", "w/./.end.in.{pid}"},
    {"doubled_slash", {{"w/{file}", "..//x/{file}"}}, "EPERM", "w/..//x/.{file}.{pid}"},
};

std::string filled(std::string text, const scratch &where, const std::string &pid) {
    for (const auto &[key, value] :
         {std::pair<std::string, std::string>{"{root}", where.root().string()},
          {"{pid}", pid},
          {"{file}", one_file().files.front()}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

class LeftLine : public testing::TestWithParam<left_case> {};

TEST_P(LeftLine, TracedNamesTheFileMadeAndTheRenamesReason) {
    NEED_STRACE();
    const left_case &c = GetParam();
    scratch where;
    for (const char *dir : {"w", "x", "y"})
        fs::create_directory(where.work() / dir);
    for (const auto &[name, to] : c.links)
        fs::create_symlink(filled(to, where, ""), where.work() / filled(name, where, ""));
    // The run's process number is that of the shell, which plants another
    // run's file under it where the row says so, and becomes the program.
    const program &p = one_file();
    const std::string file = p.files.front(), program = p.name;
    std::string planted = "exec '" + program_path(program).string() + "' w";
    if (c.first_name_taken)
        planted = "echo stale > w/." + file + ".$$ && " + planted;
    const fs::path trace = where.root() / "trace";
    const run_result r =
        child(tool, strace_path(), where,
              {"-qq", "-o", trace.string(), "-e", "trace=execve,renameat,unlinkat", "-e",
               "inject=renameat:error=EIO", "-e",
               std::string("inject=unlinkat:error=") + c.unlink_error, "--", "sh", "-c", planted},
              as_a_user)
            .wait();
    std::string pid;
    for (const call &k : calls_in(trace))
        if (k.name == "renameat") {
            const std::string own = "." + file + ".";
            const std::size_t at = k.line.find(own) != std::string::npos
                                       ? k.line.find(own) + own.size()
                                       : k.line.find(".end.in.") + 8;
            pid = k.line.substr(at, k.line.find_first_not_of("0123456789", at) - at);
        }
    ASSERT_FALSE(pid.empty()) << "nothing was renamed: " << slurp(trace);
    const std::string left = filled(c.left, where, pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, program + ": cannot write w/" + file + ": " + std::strerror(EIO) +
                         (left.empty() ? "" : " (" + left + " is left)") + "\n");
    if (!left.empty()) {
        const fs::path left_file = left[0] == '/' ? fs::path(left) : where.work() / left;
        EXPECT_EQ(slurp(left_file), expected(program, file)) << left_file;
    }
}

INSTANTIATE_TEST_SUITE_P(All, LeftLine, testing::ValuesIn(left_cases), row_name<left_case>);

} // namespace
