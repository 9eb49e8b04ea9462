// What the POSIX files share among themselves, behind sys.h.
#pragma once

#include "../sys.h"

#include <atomic>
#include <csignal>
#include <sys/stat.h>

namespace testset::sys {

// The temporary file a signal must remove, or null (signals.cpp).
extern std::atomic<const record *> pending;

// Blocks the ending signals, keeping the mask as it was in old, and puts
// it back, errno as it was (signals.cpp).
void block_ending(sigset_t *old);
void restore(const sigset_t *old);

// Whether st is the caller's standard output, where one was kept
// (stdout.cpp).
bool is_caller_stdout(const struct stat &st);

} // namespace testset::sys
