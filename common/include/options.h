// The arguments every program takes before it writes anything.
#pragma once

namespace testset {

// The line end that a run writes, or that a check asks of every file:
// as the platform's text mode writes it ("\n", Windows "\r\n"), unless
// --eol=lf or --eol=crlf names one.
enum class line_end { text_mode, lf, crlf };

// What a run is to do, from its arguments.
struct arguments {
    const char *folder = nullptr; // the folder operand as given, or null: the current folder
    bool check = false;           // --check: compare the stored files, write nothing
    line_end eol = line_end::text_mode;
};

// Catches the signals that end a run, then answers the options and moves
// into the folder operand, if one is given. The first option other than
// --check and --eol decides: -h, -?, --help (and /? on Windows) prints the
// usage and --version the version, and either ends the program with
// status 0; any other option is refused with status 2. --eol takes lf or
// crlf, as "--eol=lf" or "--eol lf", any other value with status 2; the
// last --eol given counts. "--" ends the options. One word that is not an
// option is the folder; a folder that cannot be entered ends the program
// with status 1 (2 for --check), a second word with status 2. writes
// describes the files, such as "10.in, ten cases".
arguments take_arguments(const char *program, int argc, char **argv, const char *writes);

// The same options for a command that runs the programs (testsets): it
// neither catches the ending signals nor enters the folder. writes: what
// --help says first; folder: what it says of the folder.
arguments take_command_arguments(const char *program, int argc, char **argv, const char *writes,
                                 const char *folder);

// The files that the program writes, in their order, separated by spaces,
// which --list prints one a line: set before main by the start-up that the
// build links into each program, from the files its source names. Without
// it, --list is an unknown option.
void files_written(const char *list);

} // namespace testset
