// What the whole-file output needs of the platform: the few calls that
// differ between POSIX (unix/) and Windows (win/), each platform's in a
// file for each concern, in the order of the parts below: command_line,
// report, signals, walk, tempfile, descriptor, stdout, check and thread.
// Calls that return an int give -1 on failure, with the reason in errno.
// Where Windows differs, the call says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testset::sys {

// The command line: the arguments, the separators, drive names, and
// where --help sends a user.

// The characters that part folders in a path, the platform's own first:
// "/"; Windows: "\\/".
extern const char separators[];

// Whether a folder operand is a drive's current folder, as "Z:" is, to
// which a name is joined with no separator: "Z:6.in". POSIX: never.
bool is_drive(const std::string &folder);

// Whether "/?" asks for help, as it does of a Windows program; elsewhere
// it is a path. Windows: yes.
extern const bool slash_help;

// Where --help sends a user for the details, before and after the
// program's name: "The manual page NAME(1)"; Windows: the HTML page
// that the package holds beside bin\.
extern const char *const manual[2];

// The program's arguments as UTF-8, in place of argv. Windows: taken from
// the UTF-16 command line, so that a name outside the ANSI code page
// arrives whole. POSIX: argv as it is.
void take_utf8(int &argc, char **&argv);

// Reports: a line on standard error.

// Writes one line, made of count pieces, to standard error at once; it
// allocates nothing. Windows: to a console through its wide output, so
// that UTF-8 shows right there, elsewhere as UTF-8.
void say_pieces(const char *const *pieces, std::size_t count);

// The same, with at most 16 pieces, as many as one call of the system
// writes here.
template <std::size_t count> void say(const char *const (&pieces)[count]) {
    static_assert(count <= 16, "a line is said in at most 16 pieces");
    say_pieces(pieces, count);
}

// What ends a run from outside.

// What ends a run from outside runs first() before the run ends: on POSIX
// the ending signals, on a signal's handler; on Windows the console's
// control events (Ctrl-C, Ctrl-Break, a closed console, logoff, shutdown),
// on a thread of their own, and the run then ends with
// STATUS_CONTROL_C_EXIT. What the caller ignored stays ignored. The
// programs call it before the C++ library starts (unix/early.cpp), and
// take_arguments() again for any other user; again changes nothing.
void catch_signals(void (*first)());

// Hold off what catch_signals() catches, and let it through again, around
// a call that makes, renames or removes a temporary file, so that first()
// sees a file just while this run owns it. errno is kept. The main thread
// may hold it again while it holds it, as a removal on running out of
// memory does: it is let through at the last let_ending().
void hold_ending();
void let_ending();

// Gives back what catch_signals() took the place of, the caller's own
// handlers, once no output lives. Windows: the handler of the console's
// events is taken off.
void release_signals();

// While standard output is a pipe of the run's own: a write into it whose
// reader has gone fails with EPIPE, and never ends the run by SIGPIPE. A
// SIGPIPE from elsewhere waits until let_broken_pipe(), which drops one
// that waits where the run's own writes may have raised it (dropped).
// Windows: nothing to do.
void hold_broken_pipe();
void let_broken_pipe(bool dropped);

// Names, folders and the walk of the links.

// A folder held open, so that what is made in it stays there, and is
// renamed or removed there, whatever happens meanwhile to the path it was
// reached by; and that path as the links spell it, for the reports: ""
// for the current folder, "../data/", "/dev/shm/". Windows: no descriptor
// (fd is -1), and the path is what the calls name it by.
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
    std::string name; // replace, create: the file's name in that folder
    int mode = 0;     // replace: the permission bits the finished file gets (Windows: attributes)
};

// The reason given where the file that the system reaches through a name's
// links is not the one that following them by their text reaches: a link
// under /proc to a removed file, or a file hidden by a mount. Not an errno
// of the system's: the reports say it in words of their own.
const int unreachable = 0x10000;

// The reason given where the folder operand names a device (NUL, COM1 on
// Windows, in any case or form), which no folder can be.
const int a_device = 0x10001;

// The reason given where a file is larger than a pipe holds, and no
// thread could be started to drain it as it is written.
const int larger_than_a_pipe = 0x10002;

// How many times a lookup looks at a name that changes while it looks,
// and how many lookups a write makes of a name where a regular file comes
// to stand between the lookup and the open: a name that keeps changing is
// looked at looks times looks at most, then given up.
const int looks = 5;

// Looks at name and opens no file. What the system finds through its links
// decides; a regular file, or nothing, is then found by following the
// links one by one from folder to folder, so that the temporary file goes
// beside it. A lookup that meets a change looks again, a few times. A
// lookup that fails, or a regular file that may not be written, is a
// failure: the name keeps what it holds. Windows: a Unix link is the file
// itself.
int look_up(const char *name, place &where);

// Makes folder the current folder. Windows: a device name, which the
// system would take for a folder, is refused with a_device.
int enter(const char *folder);

// Opens what look_up() found in_place to write into it; it neither creates
// nor empties a file. Sets regular where a regular file has come to stand
// there since, which must not be written in place: the descriptor is then
// closed and -1 returned.
int open_in_place(const char *path, bool &regular);

// The temporary file.

int process_id();

// A temporary file as the platform's calls reach it, and the lines to
// write where it cannot be removed as the run ends early: all made before
// the file is, so that neither its removal nor first() allocates.
struct record {
    folder in;             // the folder it is made in, held
    std::string name;      // its name there
    std::wstring wide;     // Windows: in.path and name in UTF-16; else empty
    std::string on_signal; // the line where what ends the run from outside cannot
    std::string at_exit;   // the line where the program's exit() mid-file cannot
};

// Creates r's file, which must not exist, to write: with mode (the old
// file's permission bits, or 0666) less what the umask or the folder's
// default ACL takes away.
// Returns the descriptor that created it. Windows: mode is not used; the
// file may be removed while it is open.
int create_temp(record &r, int mode);

// Whether something may stand at r's name, for a create that failed: no
// only where the look says that nothing can (no such name, a part of the
// path not a folder, a name too long), yes where it cannot tell.
bool exists(const record &r);

// Renames r's closed file over target, in the same folder. Windows: tried
// again for a second while another program holds target open, with the
// ending let through meanwhile.
int replace(const record &r, const char *target);

// Removes r's file; one already gone is no failure. It allocates nothing,
// so that first() may call it. Windows: the file is reached by its path,
// and nothing there is ENOENT: the folder may have moved with the file.
int remove_temp(const record &r);

// Gives the file open on fd its permission bits. A file system that keeps
// no Unix modes is no failure. Windows: its attributes, as place::mode
// holds them there.
int set_mode(int fd, int mode);

// Descriptors.

// A pipe to take what a run makes, so that a check needs no file
// anywhere: ends[0] to read, ends[1] to write. A write waits for room: a
// thread of the run's drains the pipe. Windows: the writing end in text mode, as
// a file is written, the reading end in binary.
int make_pipe(int ends[2]);

// Whether a pipe may be drained once written, by the thread that writes
// it, where no thread can be had: its writes then fail where it is full.
// POSIX: yes; Windows: no.
extern const bool pipes_without_waiting;

// A write into the pipe whose writing end is fd fails with EAGAIN where it
// is full, rather than wait; and the pipe is made as large as the system
// lets this user make it.
int without_waiting(int fd);

// fd moved above the standard descriptors, where it took the place of one
// that the caller closed: the next open would take its number. Closes fd
// where it moves it, and gives -1 with errno where it cannot.
int above_standard(int fd);

// Writes at most size bytes to fd. Returns how many, or -1.
long write_some(int fd, const char *bytes, std::size_t size);

// Closes a descriptor that was written, reporting what the close reports.
int close_file(int fd);

// Reads at most most bytes from fd into into. Returns how many, 0 at the
// end, or -1.
long read_into(int fd, char *into, std::size_t most);

// Closes a descriptor whose close has nothing to report: one that was only
// read, or never written.
void close_quietly(int fd);

// Standard output.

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

// Whether a line written in text mode ends in "\r\n": Windows; POSIX:
// no, "\n".
extern const bool crlf_text;

// Standard output's descriptor writes a "\n" as it is from now on, not as
// text mode would. POSIX: nothing to do.
void binary_stdout();

// A second descriptor for what standard output's is on, above the
// standard ones.
int duplicate_stdout();

// The reason for a write of standard output that failed with err, made
// plain where the C runtime's is not: on Windows a pipe whose reader has
// gone is "Invalid argument" there, and "Broken pipe" here.
int write_failure(int err);

// The stored set, read by a check.

// Opens name, through its links, to read it as a reader of a stored file
// would, above the standard descriptors. Returns 1, having opened nothing,
// where name is not a regular file, so that a pipe cannot block the read,
// and 2 where it is a directory; -1 with ENOENT where nothing is there,
// with link set to the text of a link that stands there and leads nowhere.
// Windows: a link is the file.
int open_stored(const char *name, int &fd, std::string &link);

// The names in the current folder, "." and ".." among them, appended to
// names.
int list_folder(std::vector<std::string> &names);

// The drainer of a capture: a thread, and a lock.

// A thread that runs run(arg), and its end awaited: the drainer of a
// capture. t must stay where it is until it is joined: the thread reads
// run and arg from it. Returns -1 with errno where it cannot be started.
// POSIX: it starts with the ending signals blocked, on a stack of its own
// with room for any thread-local data.
struct thread {
    std::uintptr_t id = 0;
    std::uintptr_t starter = 0; // the thread that started it
    void (*run)(void *) = nullptr;
    void *arg = nullptr;
    void *stack = nullptr;
    std::size_t stack_size = 0;
};
int start_thread(thread &t, void (*run)(void *), void *arg);
void join_thread(thread &t);

// On the thread t: each ending signal that reached it, and waits there
// blocked, sent on to the thread that started it, which alone ends the
// run. Windows: nothing to do.
void pass_on_ending(const thread &t);

// A lock, and a change to wait for under it, between a capture and its
// drainer. Its state is the platform's, made by make_condition().
struct condition {
    void *state = nullptr;
};
void make_condition(condition &c);
void free_condition(condition &c);
void lock(condition &c);
void unlock(condition &c);
// With c locked: until another thread wakes it, c locked again.
void wait_for(condition &c);
void wake_all(condition &c);

// Running the programs: the testsets command.

// The folder of the running program's own file, ending in a separator,
// where the programs of its build stand beside it; "" where it cannot
// tell.
std::string own_folder();

// A program's file name as the platform gives it: "NAME"; Windows:
// "NAME.exe".
std::string program_file(const std::string &name);

// Makes the folder, where it is missing. 0, or -1 with errno (EEXIST where
// something else stands there).
int make_folder(const std::string &path);

// How a program run by run_program() ended.
struct ending {
    int status = 0; // its exit status, where it exited
    int signal = 0; // the signal that ended it (Windows: a console's control event), or 0
};

// Runs the program at path with args, never looked up on PATH, as the
// caller runs it: its standard streams this command's, and what the
// caller ignored ignored. What would end this command meanwhile (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT; Windows: the console's control events) is
// passed on to the program, which ends by it, and stopped_by() says it;
// once it has come, no program is started. Returns 0, or -1 with errno
// where the program cannot be started.
int run_program(const std::string &path, const std::vector<std::string> &args, ending &how);

// What came to end this command since its first run_program(), or 0.
int stopped_by();

// The name of what ended a program, as ending::signal holds it: "SIGTERM";
// Windows: "Ctrl-C".
std::string ending_name(int signal);

// Ends this command as what stopped it would have: by the signal, or on
// Windows with STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_as_stopped(int signal);

} // namespace testset::sys
