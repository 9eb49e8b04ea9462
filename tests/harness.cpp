/*
 * Finds the programs, runs them in scratch folders and judges what they leave behind. The
 * environment is read through setting, which decides where programs lie, how they are launched and
 * which line end is expected. run starts a child and waits for it; as_a_user and drop_to are meant
 * for that child, between fork and exec. For runs over existing files, fill_other writes known old
 * content first, and unsound afterwards compares the folder, the output and the status with that
 * content and with the expected files.
 */
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sys/resource.h>

static fs::path program_dir() {
    const char *dir = std::getenv("TESTSET_PROGRAM_DIR");
    return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path(PROGRAM_DIR);
}

// An empty variable counts as unset. For TESTSET_LAUNCHER the first line of launcher.txt comes
// next, and a missing or empty file leaves the fallback.
std::string setting(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0')
        return value;
    // What runs the programs, as their build names it in launcher.txt.
    if (std::strcmp(name, "TESTSET_LAUNCHER") == 0) {
        std::string launcher;
        std::getline(std::ifstream(program_dir() / "launcher.txt"), launcher);
        return launcher.empty() ? fallback : launcher;
    }
    return fallback;
}

bool windows() {
    return setting("TESTSET_WINDOWS", "0") == "1";
}

std::string line_end() {
    return windows() ? "\r\n" : "\n";
}

// Binary, so that line ends are compared as they were written. A file that cannot be opened reads
// as empty text, so a caller that must tell the two apart has to check that it exists.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path program_path(const std::string &program) {
    // Absolute, because the child changes to its scratch folder before exec, where a relative path
    // would no longer lead to the program.
    return fs::absolute(program_dir() / (program + (windows() ? ".exe" : "")));
}

run_result run(const std::string &program, const scratch &where,
               const std::vector<std::string> &args, const std::function<void()> &in_child) {
    return child(program_path(program), where, args, in_child).wait();
}

// The expected file as this build's text mode writes it.
std::string expected(const std::string &program, const std::string &file) {
    return expected(program, file, line_end());
}

std::string expected(const std::string &program, const std::string &file, const std::string &end) {
    const fs::path path = fs::path(EXPECTED_DIR) / program / file;
    // A file the program writes, but which tests/expected/ lacks.
    if (!fs::is_regular_file(path))
        throw std::runtime_error("no expected file tests/expected/" + program + "/" + file);
    std::string text = slurp(path), wanted;
    // The stored files end lines in "\n" alone; with end "\r\n", "1\n2\n" becomes "1\r\n2\r\n".
    for (char c : text) {
        if (c == '\n')
            wanted += end;
        else
            wanted += c;
    }
    return wanted;
}

std::string expected(const std::string &program, const std::string &file, const writing &way) {
    return way.end.empty() ? expected(program, file) : expected(program, file, way.end);
}

std::string usage(const std::string &program) {
    return "usage: " + program +
           " [-h | --help | --version | --list] [--check] [--eol=lf | --eol=crlf] [--] [folder]" +
           line_end();
}

// Lists every entry directly in dir, subfolders and hidden files too, so a temporary file left by
// a run shows up.
std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::ostream &operator<<(std::ostream &os, const program &p) {
    return os << p.name;
}

const program &find(const std::string &name) {
    // Checked apart from the list, so that the name lone_6in may return can be looked up like any
    // other.
    if (name == tests_own.name)
        return tests_own;
    const auto found = std::find_if(std::begin(programs), std::end(programs),
                                    [&](const program &p) { return p.name == name; });
    if (found == std::end(programs))
        throw std::runtime_error("no program " + name + " in the build's list");
    return *found;
}

const std::string &lone_6in() {
    // Worked out at the first call and kept, so a later change of TESTSET_PROGRAM_DIR does not
    // alter the choice.
    static const std::string name = [] {
        if (fs::exists(program_path(tests_own.name)))
            return std::string(tests_own.name);
        for (const program &p : programs)
            if (p.files == std::vector<std::string>{"6.in"})
                return std::string(p.name);
        return std::string();
    }();
    return name;
}

const std::string &of_several_files() {
    static const std::string name = [] {
        for (const program &p : programs)
            if (p.files.size() > 1)
                return std::string(p.name);
        return std::string();
    }();
    return name;
}

bool in_list(const std::string &name) {
    return std::any_of(std::begin(programs), std::end(programs),
                       [&](const program &p) { return p.name == name; });
}

std::string name_of(const testing::TestParamInfo<program> &info) {
    return info.param.name;
}

std::map<std::string, std::string> fill_other(const program &p, const scratch &where) {
    std::map<std::string, std::string> before;
    for (const std::string &file : p.files) {
        before[file] = "other content of " + file + "\n";
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before any run starts.
        std::ofstream(where.work() / file) << before[file];
    }
    return before;
}

// Exec resets caught signals to their default but keeps ignored ones ignored, so a runner that
// ignores SIGINT, say, would pass that on to the program.
void as_a_user() {
    for (int sig : ending)
        signal(sig, SIG_DFL);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

void drop_to(uid_t uid) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The status 125 stays apart from the 126 and 127 that child uses for a failed setup
    // or exec.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
        _exit(125);
}

fs::path runnable_by_anyone(const fs::path &program, const scratch &where) {
    // mkdtemp makes the folder for its owner alone, so another user could not reach the copy
    // inside it. The copy lies beside work(), where names_in(where.work()) does not see it.
    fs::permissions(where.root(), static_cast<fs::perms>(0755));
    const fs::path copy = where.root() / program.filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// Collects every complaint instead of stopping at the first; an empty string means that nothing
// was wrong.
std::string unsound(const program &p, const scratch &where,
                    const std::map<std::string, std::string> &before, const run_result &r,
                    int dying, const writing &way) {
    std::ostringstream why;
    const std::set<std::string> names = names_in(where.work());
    if (names != std::set<std::string>(p.files.begin(), p.files.end())) {
        why << "the folder holds";
        for (const std::string &name : names)
            why << ' ' << name;
        why << "; ";
    }
    // Both start true and one file is enough to clear either. A mix of new and old files clears
    // both, which is allowed when a run fails or is killed, but not on exit 0.
    bool all_new = true, all_old = true;
    for (const std::string &file : p.files) {
        const std::string text = slurp(where.work() / file);
        all_old = all_old && (before.empty() || text == before.at(file));
        if (text != expected(p.name, file, way)) {
            all_new = false;
            if (text != before.at(file))
                why << file << " holds neither its new file nor its old content; ";
        }
    }
    if (!r.out.empty())
        why << "printed \"" << r.out << "\"; ";
    // rfind from position 0 tests only the start of the text. back() is reached only once a '\n'
    // has been counted, so the text is not empty there.
    const bool one_line = r.err.rfind(std::string(p.name) + ": ", 0) == 0 &&
                          std::count(r.err.begin(), r.err.end(), '\n') == 1 && r.err.back() == '\n';
    // A run meant to die by a signal is held to that signal and to the file checks above; what it
    // wrote to standard error is not judged.
    if (dying != 0) {
        if (r.signal != dying)
            why << "status " << r.status << ", not death by signal " << dying << "; ";
    } else if (r.status == 0) {
        if (!all_new)
            why << "exit 0 without every file new; ";
        if (!r.err.empty())
            why << "exit 0 with \"" << r.err << "\"; ";
    } else if (r.status != 1 || !one_line) {
        why << "status " << r.status << " with \"" << r.err << "\"; ";
    } else {
        // The file that the report names was not written: it holds exactly
        // what it held, whatever the others hold.
        const std::string said = std::string(p.name) + ": cannot write ";
        // Finds the end of the file name: "probe: cannot write 6.in: reason" gives "6.in". A
        // report of another form gives an empty name.
        const std::string::size_type colon = r.err.find(": ", said.size());
        const std::string name =
            r.err.compare(0, said.size(), said) == 0 && colon != std::string::npos
                ? r.err.substr(said.size(), colon - said.size())
                : "";
        // A run that cannot start (no thread for it) names none, and
        // writes none.
        const bool not_started =
            r.err.rfind(std::string(p.name) + ": cannot start the run: ", 0) == 0;
        // The map's keys are the set's own files, so a name not found here is no test file.
        const auto old = before.find(name);
        if (old != before.end() && slurp(where.work() / name) != old->second)
            why << name << " is named in the report but does not hold its old content; ";
        else if (not_started && !all_old)
            why << "a run that could not start changed a file; ";
        else if (old == before.end() && !before.empty() && !not_started)
            why << "the report names no test file: \"" << r.err << "\"; ";
    }
    return why.str();
}
