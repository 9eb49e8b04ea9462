// What happens to each file of a test set, on every platform: what stands
// at its name decides where the bytes go, the temporary file is renamed
// only once all is written and closed without error, and a failure leaves
// no temporary file behind. A check compares instead of renaming. The
// calls that differ are in sys.h.
#include "output.h"
#include "shown.h"
#include "sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>

namespace fs = std::filesystem;

namespace testset {

// The longest name of one file that the common file systems take.
static const std::size_t name_max = 255;

// For the out-of-memory handler, which has no other way to reach it.
static output *the_output;

output::output(const char *program, const arguments &args, std::ostream *stream)
    : program_(program), args_(args), stream_(stream) {
    the_output = this;
    // Any allocation, the program's or ours, ends the run here when memory
    // runs out, with its temporary file removed.
    std::set_new_handler([] { the_output->fail(nullptr, ENOMEM); });
}

output::~output() {
    if (current_.name != nullptr)
        abandon();
    if (the_output == this) {
        std::set_new_handler(nullptr);
        the_output = nullptr;
    }
}

void output::open(const char *name) {
    finish();
    begin(name);
}

void output::close() {
    finish();
    if (differs_)
        std::exit(1);
}

// A name as the user finds it: inside the folder operand.
std::string output::shown(const std::string &path) const {
    if (args_.folder == nullptr)
        return testset::shown(path);
    return testset::shown((fs::path(args_.folder) / path).string());
}

// Decides from what stands at name where its bytes go, opens it there and
// sends standard output to it; a check sends them to a file of no name.
void output::begin(const char *name) {
    current_ = file{};
    current_.name = name;
    current_.shown = shown(name);
    sys::place where{sys::place::in_place, "", 0};
    int fd;
    if (args_.check) {
        fd = sys::open_scratch();
    } else if (sys::look_up(name, where) != 0) {
        fail(name, errno);
    } else if (where.how == sys::place::in_place) {
        // Replacing /dev/null would be a disaster; the open gives the
        // reason for a folder.
        fd = sys::open_in_place(where.target.c_str());
    } else {
        current_.target = std::move(where.target);
        fd = make_temp(current_.target, where.how == sys::place::replace ? 0600 : 0666);
    }
    if (fd < 0)
        fail(name, errno);
    // finish() left nothing unwritten in standard output; the error state
    // it still has is the last file's.
    std::fflush(stdout);
    if (sys::redirect_stdout(fd) != 0)
        fail(name, errno);
    std::clearerr(stdout);
    redirected_ = true;
    if (where.how == sys::place::replace && sys::set_mode(where.mode) != 0)
        fail(name, errno);
}

// Makes the temporary file beside target: named after it behind a dot, and
// unique to this run, made only if no file of that name is there. Only a
// name this run made goes into the record, so that nothing removes another
// run's file. A replaced file's is open to its owner alone until it has
// the old file's mode; a new file's is made as the new file would be.
int output::make_temp(const std::string &target, int mode) {
    static const std::string pid = "." + std::to_string(sys::process_id());
    const fs::path path(target);
    // Room for the dot, the process number and the attempt: a long name
    // is cut, at a character's start.
    std::string own = path.filename().string();
    const std::size_t room = name_max - 1 - pid.size() - 3;
    if (own.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(own[cut]) & 0xC0) == 0x80)
            cut--;
        own.resize(cut);
    }
    const std::string stem = (path.parent_path() / ("." + own)).string() + pid;
    for (int attempt = 0;; attempt++) {
        std::string temp = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        std::string temp_shown = shown(temp);
        const std::string said = std::string(program_) + ": cannot write " + current_.shown +
                                 ": ended by a signal (" + temp_shown + " is left)\n";
        const int fd = sys::create_temp(temp.c_str(), mode, said.c_str());
        if (fd >= 0) {
            current_.temp = std::move(temp);
            current_.temp_shown = std::move(temp_shown);
            return fd;
        }
        if (errno != EEXIST || attempt == 99)
            return -1;
    }
}

// Checks all that was written, closes the file and puts it under its name,
// or compares it. Checked before the next file is opened and at the end.
void output::finish() {
    if (current_.name == nullptr)
        return;
    // A write that failed earlier may have left only errno behind: the stream
    // discards what it could not write, so a later flush can succeed.
    int err = errno;
    bool failed = false;
    errno = 0;
    if (stream_ != nullptr && !stream_->flush()) {
        failed = true;
        err = errno != 0 ? errno : err;
    }
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        err = errno != 0 ? errno : err;
    }
    if (failed || std::ferror(stdout))
        fail(current_.name, err);
    if (args_.check) {
        compare();
        current_ = file{};
        return;
    }
    // Some file systems (NFS, FUSE) report a failed write only at close.
    redirected_ = false;
    if (sys::close_stdout() != 0)
        fail(current_.name, errno);
    if (!current_.temp.empty() && sys::replace(current_.temp.c_str(), current_.target.c_str()) != 0)
        fail(current_.name, errno);
    current_ = file{};
}

// The line from which stored differs from made, or 0 where it holds the
// same lines. A line may end in \r\n or \n in either, whatever this
// platform writes; the last must end too.
static std::size_t first_difference(const std::string &made, const std::string &stored) {
    std::size_t a = 0, b = 0;
    for (std::size_t line = 1;; line++) {
        if (a == made.size() || b == stored.size())
            return a == made.size() && b == stored.size() ? 0 : line;
        const std::size_t a_end = made.find('\n', a), b_end = stored.find('\n', b);
        if (a_end == std::string::npos || b_end == std::string::npos)
            return line;
        std::size_t a_len = a_end - a, b_len = b_end - b;
        a_len -= a_len > 0 && made[a_end - 1] == '\r';
        b_len -= b_len > 0 && stored[b_end - 1] == '\r';
        if (made.compare(a, a_len, stored, b, b_len) != 0)
            return line;
        a = a_end + 1;
        b = b_end + 1;
    }
}

// What this run made of the current file against the stored one: a line
// for each that differs, and the run goes on to the next.
void output::compare() {
    std::string made, stored;
    redirected_ = false;
    if (sys::read_stdout(made) != 0) {
        const int err = errno;
        sys::close_stdout();
        fail(current_.name, err);
    }
    if (sys::close_stdout() != 0)
        fail(current_.name, errno);
    // Twice as long as made holds it all, with \r\n for every \n, and one
    // byte more shows a line beyond.
    const int got = sys::read_stored(current_.name, stored, made.size() * 2 + 2);
    const char *name = current_.shown.c_str();
    std::size_t line = 0;
    if (got < 0 && errno == ENOENT)
        std::fprintf(stderr, "%s: %s is missing\n", program_, name);
    else if (got < 0)
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_, name, std::strerror(errno));
    else if (got == 1)
        std::fprintf(stderr, "%s: %s is not a regular file\n", program_, name);
    else if ((line = first_difference(made, stored)) != 0)
        std::fprintf(stderr, "%s: %s differs from line %zu\n", program_, name, line);
    if (got != 0 || line != 0)
        differs_ = true;
}

// What a failure leaves: no temporary file, and standard output's
// descriptor closed, so that nothing still in the streams goes anywhere.
// Returns the temporary file that could not be removed, or null.
const char *output::abandon() {
    if (redirected_)
        sys::close_stdout();
    redirected_ = false;
    const char *left = nullptr;
    if (!current_.temp.empty() && sys::discard(current_.temp.c_str()) != 0)
        left = current_.temp_shown.c_str();
    return left;
}

// The temporary file goes first, so that a report that cannot be written
// (standard error a closed pipe, say) loses nothing; one that stays is said.
// A null name: memory ran out. Nothing here allocates: the names are shown
// as begin() and make_temp() kept them.
void output::fail(const char *name, int err) {
    const char *left = abandon();
    char what[8192];
    if (name != nullptr)
        std::snprintf(what, sizeof what, "cannot %s %s: %s", args_.check ? "check" : "write",
                      current_.shown.c_str(), err != 0 ? std::strerror(err) : "write error");
    else
        std::snprintf(what, sizeof what, "out of memory");
    if (left != nullptr)
        std::fprintf(stderr, "%s: %s (%s is left)\n", program_, what, left);
    else
        std::fprintf(stderr, "%s: %s\n", program_, what);
    std::exit(1);
}

} // namespace testset
