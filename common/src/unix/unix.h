// What the POSIX files share among themselves, behind sys.h.
#pragma once

#include "../sys.h"

#include <csignal>
#include <sys/stat.h>

namespace testset::sys {

// Whether st is the caller's standard output, where one was kept
// (stdout.cpp).
bool is_caller_stdout(const struct stat &st);

// The signals that end a run, which only the main thread may take: a
// thread of ours blocks them from its start (signals.cpp).
void ending_signals(sigset_t &set);

} // namespace testset::sys
