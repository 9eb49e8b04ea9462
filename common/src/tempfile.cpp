#include "tempfile.h"
#include "report.h"
#include "shown.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace testset {

// The longest name of one file that the common file systems take.
static const std::size_t name_max = 255;

// The file that what ends the run from outside removes first, or null. It
// is set and cleared only while that is held off, together with the call
// that makes, renames or removes the file, so that it names a file just
// while this run owns it; its owner keeps the record unchanged meanwhile.
static std::atomic<const sys::record *> removed_first{nullptr};
static_assert(std::atomic<const sys::record *>::is_always_lock_free,
              "a signal handler may read only a lock-free atomic");

// On a signal's handler, or on the thread of a console event: it neither
// allocates nor takes a lock.
static void remove_pending() {
    if (const sys::record *r = removed_first.load())
        if (sys::remove_temp(*r) != 0) {
            const char *const line[] = {r->on_signal.c_str()};
            sys::say(line);
        }
}

void catch_ending() {
    sys::catch_signals(remove_pending);
}

// A program that calls exit() mid-file, as a guest of the library may:
// the file goes as it would on a signal. Quietly: the program said why it
// ends, if anything. A file that stays is named.
static void remove_at_exit() {
    if (const sys::record *r = removed_first.exchange(nullptr))
        if (sys::remove_temp(*r) != 0) {
            const char *const line[] = {r->at_exit.c_str()};
            sys::say(line);
        }
}

namespace {

// What ends the run from outside, held off for a call that makes, renames
// or removes the file, and for the change of removed_first that goes with it.
struct ending_held {
    ending_held() { sys::hold_ending(); }
    ~ending_held() { sys::let_ending(); }
    ending_held(const ending_held &) = delete;
    ending_held &operator=(const ending_held &) = delete;
};

} // namespace

tempfile::~tempfile() {
    remove();
    release();
}

void tempfile::release() {
    sys::close_folder(record_.in);
    state_ = none;
}

int tempfile::create(sys::place &where, const std::string &dir, const std::string &shown) {
    remove();
    release();
    record_.in = where.in;
    where.in = sys::folder{};
    target_ = where.name;
    static const std::string pid = "." + std::to_string(sys::process_id());
    // Room for the dot, the process number and the attempt: a long name
    // is cut, at a character's start.
    std::string own = target_;
    const std::size_t room = name_max - 1 - pid.size() - 3;
    if (own.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(own[cut]) & 0xC0) == 0x80)
            cut--;
        own.resize(cut);
    }
    static const bool removed_at_exit = std::atexit(remove_at_exit) == 0;
    (void)removed_at_exit;
    // A replaced file's bits from the start, as creating gives them, so
    // that where they cannot be set after, it is as near the old file as
    // creating allows; never more open than the old file.
    const int mode = where.how == sys::place::replace ? where.mode & 0777 : 0666;
    const std::string stem = "." + own + pid;
    for (int attempt = 0;; attempt++) {
        record_.name = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        const std::string name = testset::shown(dir + record_.name);
        left_ = "(" + name + " is left)";
        may_be_left_ = "(" + name + " may be left)";
        const std::string what = "cannot write " + shown;
        record_.on_signal =
            report_line(program_, what.c_str(), "ended by a signal", left_.c_str()).text();
        record_.at_exit = report_line(program_, what.c_str(),
                                      "the program ended before it was finished", left_.c_str())
                              .text();
        int fd;
        {
            ending_held held;
            fd = sys::create_temp(record_, mode);
            if (fd >= 0)
                removed_first.store(&record_);
        }
        if (fd >= 0) {
            state_ = made;
            // A replaced file's mode, once the file is this run's.
            if (where.how == sys::place::replace && sys::set_mode(fd, where.mode) != 0) {
                const int err = errno;
                sys::close_quietly(fd);
                remove();
                errno = err;
                return -1;
            }
            return fd;
        }
        if (errno == EEXIST && attempt < 99)
            continue;
        // A create can fail after it made the file (a mount turned read-only
        // meanwhile). What stands there now may be another run's: it is
        // named, never removed.
        if (errno != EEXIST && sys::exists(record_))
            state_ = may_be_left;
        return -1;
    }
}

int tempfile::commit() {
    if (state_ != made)
        return 0;
    int r;
    {
        ending_held held;
        r = sys::replace(record_, target_.c_str());
        if (r == 0)
            removed_first.store(nullptr);
    }
    if (r == 0) {
        release();
        return 0;
    }
    const int err = errno;
    remove();
    errno = err;
    return -1;
}

void tempfile::remove() {
    if (state_ != made)
        return;
    ending_held held;
    // Where the removal finds nothing, the file may stand elsewhere now.
    state_ = sys::remove_temp(record_) == 0 ? none : errno == ENOENT ? may_be_left : is_left;
    // Left or gone, what ends the run can do no more with it.
    removed_first.store(nullptr);
}

// The form create() gives: a dot, the target, a dot and the process
// number, and where that name is taken a dot and the attempt.
bool tempfile::is_one_for(const std::string &name, const std::string &target) {
    const auto digits = [&name](std::size_t from, std::size_t to) {
        return from < to && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from),
                                        name.begin() + static_cast<std::ptrdiff_t>(to),
                                        [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string stem = "." + target + ".";
    if (name.compare(0, stem.size(), stem) != 0)
        return false;
    const std::size_t dot = name.find('.', stem.size());
    return dot == std::string::npos ? digits(stem.size(), name.size())
                                    : digits(stem.size(), dot) && digits(dot + 1, name.size());
}

const char *tempfile::left_note() const {
    return state_ == is_left       ? left_.c_str()
           : state_ == may_be_left ? may_be_left_.c_str()
                                   : nullptr;
}

} // namespace testset
