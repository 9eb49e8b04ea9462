// What the POSIX files share among themselves, behind sys.h.
#pragma once

#include "../sys.h"

#include <sys/stat.h>

namespace testset::sys {

// Whether st is the caller's standard output, where one was kept
// (stdout.cpp).
bool is_caller_stdout(const struct stat &st);

} // namespace testset::sys
