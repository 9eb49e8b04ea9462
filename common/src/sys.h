// What the whole-file output needs of the platform: the few calls that
// differ between POSIX (unix/sys.cpp) and Windows (win/sys.cpp). Calls that
// return an int give -1 on failure, with the reason in errno. Where Windows
// differs, the call says so.
#pragma once

#include <cstddef>
#include <string>

namespace testset::sys {

// Catches the signals that end a run, so that a temporary file of the
// moment is removed first; called first thing. Windows: nothing is caught.
void catch_signals();

// What stands at a test name, and so how its bytes get there.
struct place {
    enum kind {
        in_place, // not a regular file (a device, a pipe, a folder): opened as it is
        replace,  // a regular file that may be replaced
        create,   // nothing yet
    } how;
    std::string target; // in_place: the name; else the file where its links end
    int mode;           // replace: the permission bits the finished file gets
};

// Looks at name and opens nothing. What the system finds through its links
// decides; a regular file, or nothing, is then found by following the
// links one by one, so that the temporary file goes beside it. A lookup
// that fails, or a regular file that may not be written, is a failure: the
// name keeps what it holds. Windows: a Unix link is the file itself.
int look_up(const char *name, place &where);

int process_id();

// Creates path, which must not exist, to write: with mode (0600 or 0666)
// less what the umask or the folder's default ACL takes away. Until
// replace() or discard() it is removed if a signal ends the program, and
// said is written to standard error if it cannot be. Returns the
// descriptor that created it. Windows: mode and said are not used, and no
// signal removes it.
int create_temp(const char *path, int mode, const char *said);

// Gives the file under standard output's descriptor its permission bits. A
// file system that keeps no Unix modes is no failure. Windows: nothing to do.
int set_mode(int mode);

// Opens what look_up() found in_place to write into it; it neither creates
// nor empties a file. Returns its descriptor.
int open_in_place(const char *path);

// Opens a file that has no name in any folder, to write and read back.
int open_scratch();

// Puts fd under standard output's descriptor, and closes fd in any case.
int redirect_stdout(int fd);

// Reads all that standard output's descriptor holds, from its start.
int read_stdout(std::string &bytes);

// Closes standard output's descriptor, reporting what the close reports.
int close_stdout();

// Renames a closed temporary file over path. Windows: tried again for a
// second while another program holds path open.
int replace(const char *temp, const char *path);

// Removes a temporary file that will not be renamed.
int discard(const char *temp);

// Reads at most limit bytes of name, through its links, as a reader of a
// stored file would. Returns 1, having read nothing, where name is not a
// regular file, so that a pipe cannot block the read.
int read_stored(const char *name, std::string &bytes, std::size_t limit);

// Makes folder the current folder.
int enter(const char *folder);

} // namespace testset::sys
