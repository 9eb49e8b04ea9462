// What the whole-file output needs of the platform: the few calls that
// differ between POSIX (unix/) and Windows (win/), each platform's in a
// file for each concern: report, signals, walk, tempfile, stdout, check.
// Calls that return an int give -1 on failure, with the reason in errno.
// Where Windows differs, the call says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace testset::sys {

// The characters that part folders in a path, the platform's own first:
// "/"; Windows: "\\/".
extern const char separators[];

// Whether a folder operand is a drive's current folder, as "Z:" is, to
// which a name is joined with no separator: "Z:6.in". POSIX: never.
bool is_drive(const std::string &folder);

// The program's arguments as UTF-8, in place of argv. Windows: taken from
// the UTF-16 command line, so that a name outside the ANSI code page
// arrives whole. POSIX: argv as it is.
void take_utf8(int &argc, char **&argv);

// Writes one line, made of pieces, to standard error at once; it
// allocates nothing. Windows: to a console through its wide output, so
// that UTF-8 shows right there, elsewhere as UTF-8.
void say(std::initializer_list<const char *> pieces);

// Catches the signals that end a run, so that a temporary file of the
// moment is removed first. The programs call it before the C++ library
// starts (unix/early.cpp), and take_arguments() again for any other user.
// Windows: nothing is caught.
void catch_signals();

// A folder held open, so that what is made in it stays there, and is
// renamed or removed there, whatever happens meanwhile to the path it was
// reached by. Windows: no descriptor (fd is -1); path names it, "" the
// current folder.
struct folder {
    int fd = -1;
    std::string path;
};

// Lets go of a folder that look_up() opened.
void close_folder(folder &f);

// What stands at a test name, and so how its bytes get there.
struct place {
    enum kind {
        in_place,  // not a regular file (a device, a pipe, a folder): opened as it is
        replace,   // a regular file that may be replaced
        create,    // nothing yet
        to_stdout, // the file open as the caller's standard output: written there
    } how = create;
    folder in;        // replace, create: the folder of the file where the links end
    std::string name; // in_place: the name as given; else the file's name in that folder
    std::string path; // that folder's path as the links spell it: "", "../data/", "/dev/shm/"
    int mode = 0;     // replace: the permission bits the finished file gets
};

// The reason given where the file that the system reaches through a name's
// links is not the one that following them by their text reaches: a link
// under /proc to a removed file, or a file hidden by a mount. Not an errno
// of the system's: the reports say it in words of their own.
const int unreachable = 0x10000;

// Looks at name and opens no file. What the system finds through its links
// decides; a regular file, or nothing, is then found by following the
// links one by one from folder to folder, so that the temporary file goes
// beside it. A lookup that meets a change looks again, a few times. A
// lookup that fails, or a regular file that may not be written, is a
// failure: the name keeps what it holds. Windows: a Unix link is the file
// itself.
int look_up(const char *name, place &where);

int process_id();

// What a signal needs to remove a temporary file: all made beforehand, and
// kept by its owner while it is recorded.
struct record {
    int folder;       // the descriptor of its folder
    const char *name; // its name there
    const char *said; // the line to write where it cannot be removed
    std::size_t said_len;
};

// Creates name in f, which must not exist, to write: with mode (0600 or
// 0666) less what the umask or the folder's default ACL takes away. From
// then until replace() or discard(), a signal that ends the program removes
// it, or writes what->said where it cannot. Returns the descriptor that
// created it. Windows: mode and what are not used, and no signal removes it.
int create_temp(const folder &f, const char *name, int mode, const record *what);

// Whether something stands at name in f, for a create that failed.
bool exists(const folder &f, const char *name);

// Renames a closed temporary file over target, both in f.
// Windows: tried again for a second while another program holds it open.
int replace(const folder &f, const char *temp, const char *target);

// Removes a temporary file that will not be renamed; one already gone is
// no failure.
int discard(const folder &f, const char *temp);

// Gives the file under standard output's descriptor its permission bits. A
// file system that keeps no Unix modes is no failure. Windows: nothing to do.
int set_mode(int mode);

// Opens what look_up() found in_place to write into it; it neither creates
// nor empties a file. Sets regular where a regular file has come to stand
// there since, which must not be written in place: the descriptor is then
// closed and -1 returned.
int open_in_place(const char *path, bool &regular);

// A pipe to take what a check makes, so that it needs no file anywhere:
// ends[0] to read, ends[1] to write. A write waits for room: a thread of
// the check's drains the pipe. Windows: the writing end in text mode, as
// a file is written, the reading end in binary.
int make_pipe(int ends[2]);

// fd moved above the standard descriptors, where it took the place of one
// that the caller closed: the next open would take its number. Closes fd
// where it moves it, and gives -1 with errno where it cannot.
int above_standard(int fd);

// A thread that runs run(arg), and its end awaited: the check's drainer.
// Returns -1 with errno where it cannot be started.
struct thread {
    std::uintptr_t id = 0;
};
int start_thread(thread &t, void (*run)(void *), void *arg);
void join_thread(thread &t);

// Standard output as the caller gave it, kept aside from the start, so
// that descriptor 1 is the caller's again between files and after the
// last, and so that look_up() knows a name that leads to it. Nothing is
// kept where it was closed, or cannot be kept: descriptor 1 then stays
// closed between files. Windows: no name leads to it.
void keep_stdout();

// Makes descriptor 1 the caller's standard output again, where one was
// kept.
int restore_stdout();

// Lets go of what keep_stdout() kept, once all is written.
void release_stdout();

// Puts fd under standard output's descriptor, and closes fd in any case.
int redirect_stdout(int fd);

// Closes standard output's descriptor, reporting what the close reports.
int close_stdout();

// Opens name, through its links, to read it as a reader of a stored file
// would, above the standard descriptors. Returns 1, having opened nothing,
// where name is not a regular file, so that a pipe cannot block the read;
// -1 with ENOENT where nothing is there, with link set to the text of a
// link that stands there and leads nowhere. Windows: a link is the file.
int open_stored(const char *name, int &fd, std::string &link);

// Appends at most most bytes read from fd to bytes, read straight into
// it. Returns how many, 0 at the end, or -1.
long read_some(int fd, std::string &bytes, std::size_t most);

// Closes a descriptor whose close has nothing to report: one that was only
// read, or never written.
void close_quietly(int fd);

// Makes folder the current folder.
int enter(const char *folder);

} // namespace testset::sys
