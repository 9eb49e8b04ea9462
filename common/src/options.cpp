/*
 * Turns the command line into the settings of a run, or ends the program with an answer or a usage
 * error. take_arguments goes over the arguments twice, first for options and then for the folder,
 * and enters the folder last. The helpers that answer or complain never return, so the code after
 * a call to them relies on the argument having been accepted. Exit status 2 marks a usage error or
 * a check that could not be made, 1 an answer or a folder that failed.
 */
#include "options.h"
#include "report.h"
#include "shown.h"
#include "sys.h"
#include "tempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testset {

// Starts with a space because both users print it straight after the program's name.
static const char usage[] =
    " [-h | --help | --version] [--check] [--eol=lf | --eol=crlf] [--] [folder]\n";

// Ends the program once the answer is out, or reports that it is not.
[[noreturn]] static void answered(const char *program) {
    // The flush alone is not enough: an earlier write may have failed while the last one succeeds,
    // and the stream's error flag still tells.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report(program, "cannot write standard output", reason(sys::write_failure(errno)));
        std::exit(1);
    }
    std::exit(0);
}

[[noreturn]] static void misused(const char *program, const char *what, const char *arg) {
    report(program, (std::string(what) + " " + shown(arg, true)).c_str());
    const char *const line[] = {"usage: ", program, usage};
    sys::say(line);
    std::exit(2);
}

// Does not return: help and version leave through answered with 0 or 1, anything else through
// misused with 2.
[[noreturn]] static void answer(const char *program, const char *arg, const char *writes) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
        std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0) {
        std::printf("usage: %s%s", program, usage);
        // The five %s take, in order, writes, the line end with its backslashes visible, and the
        // manual's name in three pieces around program.
        std::printf("Writes %s,\n"
                    "into folder or into the current folder. Give each program a folder\n"
                    "of its own: they share file names.\n"
                    "\n"
                    "  folder       where the files go; it must exist\n"
                    "  --check      compare the files in the folder with these, writing nothing\n"
                    "  --eol=lf, --eol=crlf\n"
                    "               end every line so, in writing and in a check; without it\n"
                    "               lines end as this platform writes text (%s), and a\n"
                    "               check takes either, one for the whole set\n"
                    "  -h, --help   this text (also -? and /?)\n"
                    "  --version    the version\n"
                    "  --           the end of the options: a folder that begins with -\n"
                    "               comes after it\n"
                    "\n"
                    "Exit status: 0 when all is written; 1 when a file or the folder cannot\n"
                    "be written, with one line on standard error; 2 for a usage error.\n"
                    "With --check: 0 when every file holds these values; 1 when a file\n"
                    "differs, is missing or is not a regular file, or an interrupted run\n"
                    "left its temporary file, with one line for each that says where; 2\n"
                    "when the check could not be made.\n"
                    "Nothing in the environment is used. %s%s%s tells the details.\n",
                    writes, sys::crlf_text ? "\\r\\n" : "\\n", sys::manual[0], program,
                    sys::manual[1]);
        answered(program);
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s (testsets) %s\n", program, TESTSET_VERSION);
        answered(program);
    }
    misused(program, "unknown option", arg);
}

// --eol=lf or --eol=crlf into eol; false for any other option.
static const char eol_option[] = "--eol=";

// Compares the six characters of the prefix without its null, so a bare --eol does not match and
// ends as an unknown option.
static bool is_eol(const char *arg) {
    return std::strncmp(arg, eol_option, sizeof eol_option - 1) == 0;
}

// A later --eol replaces an earlier one. A wrong value ends the run at once, even if --help
// follows.
static bool take_eol(const char *program, const char *arg, line_end &eol) {
    if (!is_eol(arg))
        return false;
    const char *value = arg + sizeof eol_option - 1;
    if (std::strcmp(value, "lf") == 0)
        eol = line_end::lf;
    else if (std::strcmp(value, "crlf") == 0)
        eol = line_end::crlf;
    else
        misused(program, "--eol takes lf or crlf, not", value);
    return true;
}

// A lone - counts as an option too, and so is refused as unknown.
static bool is_option(const char *arg) {
    return arg[0] == '-' || std::strcmp(arg, "/?") == 0;
}

// On success the current folder has changed, so relative names now lead into args.folder, which
// stays as typed for the reports.
arguments take_arguments(const char *program, int argc, char **argv, const char *writes) {
    sys::take_utf8(argc, argv);
    // As early as this, for a program that did not catch them before its
    // start: the first process of a PID namespace would drop an ending
    // signal that nothing catches.
    catch_ending();
    // The first option before "--" other than --check decides, wherever it
    // stands: --help helps whatever else is there.
    arguments args;
    // Equal to argc as long as no -- is found, which also keeps the first loop going.
    int end = argc;
    for (int i = 1; i < argc && end == argc; i++) {
        if (std::strcmp(argv[i], "--") == 0)
            end = i;
        else if (std::strcmp(argv[i], "--check") == 0)
            args.check = true;
        else if (take_eol(program, argv[i], args.eol))
            continue;
        else if (is_option(argv[i]))
            answer(program, argv[i], writes);
    }
    // A second pass, so that "a b --help" gives the help instead of complaining about b.
    for (int i = 1; i < argc; i++) {
        // Past the first -- nothing is skipped: in "-- --check" end is 1, and --check becomes the
        // folder.
        if (i == end || (i < end && (std::strcmp(argv[i], "--check") == 0 || is_eol(argv[i]))))
            continue;
        if (args.folder != nullptr)
            misused(program, "extra operand", argv[i]);
        // Points into argv, without a copy.
        args.folder = argv[i];
    }
    // Exactly as if the program were run there. A check that cannot get
    // there could not be made, which is not a difference.
    if (args.folder != nullptr && sys::enter(args.folder) != 0) {
        // Kept before the message is built, since building it may change errno.
        const int err = errno;
        report(program,
               ((args.check ? "cannot check " : "cannot write into ") + shown(args.folder)).c_str(),
               reason(err));
        std::exit(args.check ? 2 : 1);
    }
    return args;
}

} // namespace testset
