// The strace driver: runs traced, their calls read back, injections
// planned and run in parallel.
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

// The C library's start-up, before main: a failure there is not the
// program's to handle (it may not even reach main), and no run of it
// writes a file. brk and mmap also serve allocations later, which fall back
// from one to the other.
const std::set<std::string> start_up = {
    "execve",
    "brk",
    "mmap",
    "munmap",
    "mprotect",
    "arch_prctl",
    "set_tid_address",
    "set_robust_list",
    "rseq",
    "prlimit64",
    "readlink",
    "getrandom",
    "futex",
};

const std::pair<const char *, int> errors[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
    {"EINTR", EINTR},   {"EACCES", EACCES}, {"EROFS", EROFS},   {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM}, {"EPERM", EPERM},
};

std::string strace_path() {
    std::istringstream dirs(setting("PATH", ""));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path path = fs::path(dir) / "strace";
        if (access(path.c_str(), X_OK) == 0)
            return path.string();
    }
    return "";
}

std::string links_unsound(const program &p, const scratch &where) {
    std::ostringstream why;
    for (const std::string &file : p.files) {
        const fs::path name = where.work() / file;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(name, ec)) ||
            fs::read_symlink(name, ec) != "../elsewhere/" + file)
            why << file << " is no longer its link; ";
    }
    const std::set<std::string> there = names_in(where.root() / "elsewhere");
    if (there != std::set<std::string>(p.files.begin(), p.files.end())) {
        why << "the other folder holds";
        for (const std::string &name : there)
            why << ' ' << name;
        why << "; ";
    }
    return why.str();
}

// Under -f, a call that another thread's interrupts is printed in two
// lines, "name(args <unfinished ...>" and later "<... name resumed>rest";
// the two are joined where the call began, as it is counted there.
std::vector<call> calls_in(const fs::path &file) {
    std::vector<call> calls;
    std::map<int, std::size_t> unfinished; // each thread's call begun, by index
    std::ifstream in(file);
    const std::regex line_re(R"(^(?:(\d+) +)?(.*)$)");
    const std::regex call_re(R"(^([a-z0-9_]+)\(.*)");
    const std::regex resumed_re(R"(^<\.\.\. [a-z0-9_]+ resumed>(.*))");
    const std::string cut = " <unfinished ...>";
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_re))
            continue;
        const int thread = m[1].matched ? std::stoi(m[1]) : 0;
        std::string text = m[2];
        std::smatch r;
        if (std::regex_match(text, r, resumed_re)) {
            const auto begun = unfinished.find(thread);
            if (begun != unfinished.end()) {
                calls[begun->second].line += r[1].str();
                unfinished.erase(begun);
            }
            continue;
        }
        const bool cut_off = ends_with(text, cut);
        if (cut_off)
            text.erase(text.size() - cut.size());
        if (!std::regex_match(text, r, call_re))
            continue;
        if (cut_off)
            unfinished[thread] = calls.size();
        calls.push_back({r[1], text, thread});
    }
    return calls;
}

bool made_at(const std::vector<call> &calls, const std::string &name, int when) {
    std::map<int, int> made;
    for (const call &c : calls)
        if (c.name == name && ++made[c.thread] == when)
            return true;
    return false;
}

int first_after(const std::vector<call> &calls, const std::string &name,
                const std::function<bool(const call &)> &after) {
    int seen = 0;
    bool met = false;
    for (const call &c : calls) {
        if (c.name == name) {
            seen++;
            if (met)
                return seen;
        }
        met = met || after(c);
    }
    return 0;
}

std::string descriptors_left(const std::vector<call> &calls) {
    static const std::regex opens(
        R"re(^(openat|open|dup|dup2|dup3|fcntl|memfd_create)\(.*\)\s+= (\d+)$)re");
    static const std::regex closes(R"re(^close\((\d+)\)\s+= 0$)re");
    std::set<int> open;
    for (const call &c : calls) {
        std::smatch m;
        if (std::regex_match(c.line, m, opens) &&
            (c.name != "fcntl" || c.line.find("F_DUPFD") != std::string::npos))
            open.insert(std::stoi(m[2]));
        else if (std::regex_match(c.line, m, closes))
            open.erase(std::stoi(m[1]));
    }
    std::string left;
    for (int fd : open)
        if (fd > 2)
            left += std::to_string(fd) + " ";
    return left;
}

std::vector<call> trace_of(const program &p, names kind, const std::function<void()> &in_child,
                           const writing &way, bool follow) {
    scratch trace_dir;
    const fs::path file = trace_dir.root() / "trace";
    std::vector<std::string> args = {"-s", "4096", "-o", file.string()};
    if (follow)
        args.insert(args.begin(), "-f");
    traced t(p, args, kind, in_child, way);
    EXPECT_EQ(unsound(p, t.where, t.before, t.result, 0, way), "");
    EXPECT_EQ(descriptors_left(calls_in(file)), "");
    EXPECT_EQ(t.result.status, 0);
    if (kind == names::links) {
        EXPECT_EQ(links_unsound(p, t.where), "");
    }
    return calls_in(file);
}

// Whether a call does the program's own work on its files: looks up a test
// name or what its links name, makes, moders, renames a temporary file or
// puts it under standard output, or writes, closes and gives back standard
// output. A failure of any of them must be reported as it is; the rest
// (the start-up, the signal mask, the stream's look at its descriptor, the
// caller's standard output kept aside with dup, whose failure only leaves
// descriptor 1 closed between files) must only leave the folder sound.
std::string unknown_calls(const std::vector<call> &calls) {
    static const std::set<std::string> known = {
        "chdir",          "clone3",    "close",      "dup",        "dup2",      "dup3",
        "exit_group",     "faccessat", "faccessat2", "fchmod",     "fcntl",     "getdents64",
        "getpid",         "ioctl",     "lseek",      "newfstatat", "openat",    "pipe",
        "pipe2",          "read",      "readlinkat", "renameat",   "renameat2", "rt_sigaction",
        "rt_sigprocmask", "unlinkat",  "write",      "writev",
    };
    std::set<std::string> unknown;
    for (const call &c : calls)
        if (start_up.count(c.name) == 0 && known.count(c.name) == 0)
            unknown.insert(c.name);
    std::string said;
    for (const std::string &name : unknown)
        said += name + " ";
    return said;
}

bool own_work(const call &c) {
    static const std::regex own(
        R"re(^(write\((?!2,)\d+,|close\(1\)|fchmod\(\d+,|dup[23]\(\d+, 1[,)]|renameat2?\(|faccessat2?\(\d+, "|newfstatat\(AT_FDCWD, "|newfstatat\(\d+, "[^"]|readlinkat\(|openat\(.*O_CREAT\|O_EXCL|openat\(.*O_DIRECTORY|fcntl\(\d+, F_DUPFD_CLOEXEC))re");
    return std::regex_search(c.line, own);
}

// A test name opened to write, which must never happen to a regular file:
// it is only ever replaced by a rename.
std::string opened_to_write(const program &p, const fs::path &trace) {
    static const std::regex open_re(R"re(^openat\((?:AT_FDCWD|\d+), "([^"]*)", ([A-Z_|]+))re");
    std::string why;
    for (const call &c : calls_in(trace)) {
        std::smatch m;
        if (!std::regex_search(c.line, m, open_re))
            continue;
        const std::string name = fs::path(m[1].str()).filename().string();
        const std::string flags = m[2];
        if (std::find(p.files.begin(), p.files.end(), name) != p.files.end() &&
            (flags.find("O_WRONLY") != std::string::npos ||
             flags.find("O_RDWR") != std::string::npos))
            why += "opened " + m[1].str() + " to write; ";
    }
    return why;
}

std::string unexpected(const program &p, const traced &t, const injection &in) {
    const run_result &r = t.result;
    if (in.succeeds && r.status != 0)
        return "status " + std::to_string(r.status) + " with \"" + r.err + "\", not success; ";
    if (in.succeeds) {
        for (const std::string &file : p.files)
            if (slurp(t.where.work() / file) != expected(p.name, file, t.way))
                return file + " is not new; ";
    }
    const std::string end = in.reason + "\n";
    if (!in.reason.empty() && (r.status != 1 || !ends_with(r.err, end)))
        return "status " + std::to_string(r.status) + " with \"" + r.err + "\", not the reason \"" +
               in.reason + "\"; ";
    return "";
}

void expect_all_sound(const program &p, const std::vector<injection> &runs, names kind,
                      const writing &way) {
    in_parallel(runs.size(), [&](std::size_t i) {
        const injection &in = runs[i];
        const std::string inject = "inject=" + in.call + ":" + in.how;
        scratch trace_dir;
        const fs::path trace = trace_dir.root() / "trace";
        traced t(p, {"-o", trace.string(), "-e", "trace=openat," + in.call, "-e", inject}, kind,
                 as_a_user, way);
        std::string why = unsound(p, t.where, t.before, t.result, in.dying, way) +
                          opened_to_write(p, trace) + unexpected(p, t, in);
        if (kind == names::links)
            why += links_unsound(p, t.where);
        return why.empty() ? why : inject + ": " + why;
    });
}

// Own work must report the error (a file system that keeps no modes
// refuses fchmod with EPERM, which is no failure), the rest leave the
// folder sound.
std::vector<injection> failing_each(const std::vector<call> &calls,
                                    const std::set<std::string> &only,
                                    const std::function<bool(const call &)> &own) {
    std::map<std::string, int> seen;
    std::vector<injection> runs;
    const call *before = nullptr;
    // Where a line end is made of another, the file is written through a
    // second descriptor of it, taken while standard output is on it
    // (every dup(1) after the first file is put there), and closed once
    // written: both are the file's own work too.
    static const std::regex put_re(R"re(^dup[23]\(\d+, 1[,)])re"),
        written_re(R"re(^write\((\d+),)re"), closed_re(R"re(^close\((\d+)\))re");
    bool put = false;
    std::set<std::string> written;
    for (const call &c : calls) {
        const int when = ++seen[c.name];
        // A folder's descriptor moved off standard output's number, which
        // was free between two files: its close only lets the old number go.
        const bool moved = before != nullptr && c.line.rfind("close(1)", 0) == 0 &&
                           before->line.rfind("fcntl(1, F_DUPFD_CLOEXEC", 0) == 0;
        before = &c;
        std::smatch m;
        bool file_work = put && c.line.rfind("dup(1)", 0) == 0;
        put = put || std::regex_search(c.line, put_re);
        if (std::regex_search(c.line, m, written_re))
            written.insert(m[1]);
        else if (std::regex_search(c.line, m, closed_re) && m[1] != "1")
            file_work = written.erase(m[1]) > 0;
        if (start_up.count(c.name) != 0)
            continue;
        if (!only.empty() && only.count(c.name) == 0)
            continue;
        for (const auto &[err, number] : errors) {
            injection in{c.name, std::string("error=") + err + ":when=" + std::to_string(when),
                         0,      "",
                         false,  number};
            if ((own(c) || file_work) && !moved) {
                // The file's own descriptor is written again where a write
                // is interrupted; standard output's stream gives up.
                const bool made_again =
                    number == EINTR && c.name == "write" && c.line.rfind("write(1,", 0) != 0;
                if ((c.name == "fchmod" && number == EPERM) || made_again)
                    in.succeeds = true;
                else
                    in.reason = std::strerror(number);
            }
            runs.push_back(in);
        }
    }
    return runs;
}

run_result acting_on(const scratch &where, const std::vector<std::string> &args,
                     const fs::path &trace, const std::string &entered,
                     const std::function<void()> &act, bool &acted) {
    return acting_on(
        where, args, trace, [&](const std::string &line) { return line.rfind(entered, 0) == 0; },
        act, acted);
}

run_result acting_on(const scratch &where, const std::vector<std::string> &args,
                     const fs::path &trace, const std::function<bool(const std::string &)> &entered,
                     const std::function<void()> &act, bool &acted) {
    int times = 0;
    const run_result r = acting_on_each(where, args, trace, entered, act, 1, times);
    acted = times == 1;
    return r;
}

run_result acting_on_each(const scratch &where, const std::vector<std::string> &args,
                          const fs::path &trace,
                          const std::function<bool(const std::string &)> &entered,
                          const std::function<void()> &act, int times, int &acted) {
    child c(tool, strace_path(), where, args, as_a_user);
    acted = 0;
    for (int i = 0; i < 3000 && acted < times; i++) {
        int seen = 0;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            seen += entered(line);
        if (seen > acted) {
            act();
            acted++;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return c.wait();
}

void in_parallel(std::size_t count, const std::function<std::string(std::size_t)> &run) {
    std::vector<std::string> wrong(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < count;)
            wrong[i] = run(i);
    };
    // As many as ctest gave the test (TESTSET_THREADS, from its PROCESSORS),
    // else as many as there are cores.
    const unsigned given =
        static_cast<unsigned>(std::atoi(setting("TESTSET_THREADS", "0").c_str()));
    std::vector<std::thread> threads(given > 0 ? given
                                               : std::max(2u, std::thread::hardware_concurrency()));
    for (std::thread &t : threads)
        t = std::thread(work);
    for (std::thread &t : threads)
        t.join();
    wrong.erase(std::remove(wrong.begin(), wrong.end(), std::string()), wrong.end());
    std::string some;
    for (std::size_t i = 0; i < wrong.size() && i < 20; i++)
        some += wrong[i] + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << count << " runs:\n" << some;
}

std::string planting(const program &p) {
    return "echo stale > ." + p.files.front() + ".$$ && exec '" + program_path(p.name).string() +
           "'";
}

int meeting_stale(const program &p) {
    scratch trace_dir;
    const fs::path file = trace_dir.root() / "trace";
    scratch where;
    fill_other(p, where);
    child(tool, strace_path(), where,
          {"-qq", "-o", file.string(), "-e", "trace=openat", "--", "sh", "-c", planting(p)},
          as_a_user)
        .wait();
    int opens = 0, meets = 0;
    for (const call &c : calls_in(file)) {
        opens++;
        if (c.line.find("O_CREAT|O_EXCL") != std::string::npos &&
            c.line.find("EEXIST") != std::string::npos)
            meets = opens;
    }
    return meets;
}
