// What the whole-file output needs of the platform: the few calls that
// differ between POSIX (unix/sys.cpp) and Windows (win/sys.cpp). Calls that
// return an int give -1 on failure, with the reason in errno.
#pragma once

namespace testset::sys {

int process_id();

// Whether a regular file may be replaced: 0, or -1 with the errno that
// writing it in place would meet.
int may_replace(const char *path);

// Whether a name that could not be looked up is a device all the same.
bool hidden_device(const char *path);

// Creates path, which must not exist, to write; perms, unless -1, are the
// permission bits it gets before anything is written. Until replace() or
// discard() it is removed if a signal ends the program, so path must stay
// valid until then. Returns the descriptor that created it.
int create_temp(const char *path, int perms);

// Opens path to write it in place, made or emptied. Returns its descriptor.
int open_in_place(const char *path);

// Puts fd under standard output's descriptor, and closes fd in any case.
int redirect_stdout(int fd);

// Closes standard output's descriptor, reporting what the close reports.
int close_stdout();

// Renames a closed temporary file over path.
int replace(const char *temp, const char *path);

// Removes a temporary file that will not be renamed.
void discard(const char *temp);

} // namespace testset::sys
