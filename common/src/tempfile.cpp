#include "tempfile.h"
#include "shown.h"

#include <cerrno>

namespace testset {

// The longest name of one file that the common file systems take.
static const std::size_t name_max = 255;

tempfile::~tempfile() {
    remove();
    release();
}

void tempfile::release() {
    sys::close_folder(folder_);
    state_ = none;
}

int tempfile::create(sys::place &where, const std::string &dir, const std::string &signal_line) {
    remove();
    release();
    folder_ = where.in;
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
    const int mode = where.how == sys::place::replace ? 0600 : 0666;
    const std::string stem = "." + own + pid;
    for (int attempt = 0;; attempt++) {
        name_ = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        const std::string shown = testset::shown(dir + name_);
        left_ = "(" + shown + " is left)";
        signal_line_ = signal_line + " " + left_ + "\n";
        record_ = {folder_.fd, name_.c_str(), signal_line_.c_str(), signal_line_.size()};
        const int fd = sys::create_temp(folder_, name_.c_str(), mode, &record_);
        if (fd >= 0) {
            state_ = made;
            return fd;
        }
        if (errno == EEXIST && attempt < 99)
            continue;
        // A create can fail after it made the file (a mount turned read-only
        // meanwhile). What stands there now may be another run's: it is
        // named, never removed.
        if (errno != EEXIST && sys::exists(folder_, name_.c_str())) {
            left_ = "(" + shown + " may be left)";
            state_ = may_be_left;
        }
        return -1;
    }
}

int tempfile::commit() {
    if (state_ != made)
        return 0;
    if (sys::replace(folder_, name_.c_str(), target_.c_str()) == 0) {
        release();
        return 0;
    }
    const int err = errno;
    remove();
    errno = err;
    return -1;
}

void tempfile::remove() {
    if (state_ == made)
        state_ = sys::discard(folder_, name_.c_str()) == 0 ? none : is_left;
}

const char *tempfile::left() const {
    return state_ == is_left || state_ == may_be_left ? left_.c_str() : nullptr;
}

} // namespace testset
