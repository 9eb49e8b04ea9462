// The command line on POSIX: the arguments as they are, in the bytes the
// user typed, paths with one separator and no drives, and the manual
// page that --help names.
#include "unix.h"

namespace testset::sys {

const bool slash_help = false;

const char *const manual[2] = {"The manual page ", "(1)"};

const char separators[] = "/";

bool is_drive(const std::string &) {
    return false;
}

void take_utf8(int &, char **&) {}

} // namespace testset::sys
