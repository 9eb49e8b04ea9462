// What the whole-file output needs of the platform: the few calls that
// differ between POSIX (unix/sys.cpp) and Windows (win/sys.cpp). Calls that
// return an int give -1 on failure, with the reason in errno.
#pragma once

#include <string>

namespace testset::sys {

// What stands at a test name, and so how its bytes get there.
struct place {
    enum kind {
        in_place, // not a regular file (a device, a pipe, a folder): opened as it is
        replace,  // a regular file that may be replaced
        create,   // nothing yet
    } how;
    std::string target; // what is opened, replaced or created: the name, or where its links end
    int mode;           // replace, create: the permission bits the finished file gets
};

// Looks at name, through its links, and opens nothing. A lookup that fails,
// or a regular file that may not be written, is a failure: the name keeps
// what it holds.
int look_up(const char *name, place &where);

int process_id();

// Creates path, which must not exist, to write, open to its owner alone.
// Until replace() or discard() it is removed if a signal ends the program.
// Returns the descriptor that created it.
int create_temp(const char *path);

// Gives the file under standard output's descriptor its permission bits. A
// file system that keeps no Unix modes is no failure.
int set_mode(int mode);

// Opens what look_up() found in_place to write into it; it neither creates
// nor empties a file. Returns its descriptor.
int open_in_place(const char *path);

// Puts fd under standard output's descriptor, and closes fd in any case.
int redirect_stdout(int fd);

// Closes standard output's descriptor, reporting what the close reports.
int close_stdout();

// Renames a closed temporary file over path.
int replace(const char *temp, const char *path);

// Removes a temporary file that will not be renamed.
int discard(const char *temp);

// Makes folder the current folder.
int enter(const char *folder);

} // namespace testset::sys
