// The command line on POSIX: the arguments as they are, in the bytes the
// user typed, and paths with one separator and no drives.
#include "unix.h"

namespace testset::sys {

const char separators[] = "/";

bool is_drive(const std::string &) {
    return false;
}

void take_utf8(int &, char **&) {}

} // namespace testset::sys
