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

static const char usage[] =
    " [-h | --help | --version | --list] [--check] [--eol=lf | --eol=crlf] [--] [folder]\n";

// The files the program writes, in their order, as the build read them
// from its source: "1.in 2.in"; null for a program that did not say.
static const char *files = nullptr;

void files_written(const char *list) {
    files = list;
}

// Ends the program once the answer is out, or reports that it is not.
[[noreturn]] static void exit_answered(const char *program) {
    // The flush alone is not enough: an earlier write may have failed while the last one succeeds,
    // and the stream's error flag still tells.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report(program, "cannot write standard output", reason(sys::write_failure(errno)));
        std::exit(1);
    }
    std::exit(0);
}

[[noreturn]] static void usage_error(const char *program, const char *what, const char *arg) {
    report(program, arg != nullptr ? (std::string(what) + " " + shown(arg, true)).c_str() : what);
    const char *const line[] = {"usage: ", program, usage};
    sys::say(line);
    std::exit(2);
}

static bool is_help(const char *arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
           std::strcmp(arg, "-?") == 0 || (sys::slash_help && std::strcmp(arg, "/?") == 0);
}

// What --help says first, and of the folder: a program's, or the
// testsets command's.
struct about {
    const char *writes;
    const char *folder;
};

[[noreturn]] static void answer_option(const char *program, const char *arg, const about &text) {
    if (is_help(arg)) {
        std::printf("usage: %s%s", program, usage);
        std::printf("%s\n"
                    "\n"
                    "  folder       %s\n"
                    "  --check      compare the files in the folder with these, writing nothing\n"
                    "  --eol=lf, --eol=crlf\n"
                    "               end every line so, in writing and in a check; without it\n"
                    "               lines end as this platform writes text (%s), and a\n"
                    "               check takes either, one for the whole set; the last\n"
                    "               --eol given counts\n"
                    "  -h, --help   this text (also -?%s)\n"
                    "  --version    the version\n"
                    "  --list       the files it writes, one a line, in their order\n"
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
                    text.writes, text.folder, sys::crlf_text ? "\\r\\n" : "\\n",
                    sys::slash_help ? " and /?" : "", sys::manual[0], program, sys::manual[1]);
        exit_answered(program);
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s (testsets) %s\n", program, TESTSET_VERSION);
        exit_answered(program);
    }
    if (std::strcmp(arg, "--list") == 0 && files != nullptr) {
        for (const char *at = files; *at != '\0';) {
            const std::size_t length = std::strcspn(at, " ");
            std::printf("%.*s\n", static_cast<int>(length), at);
            at += length + (at[length] == ' ' ? 1 : 0);
        }
        exit_answered(program);
    }
    usage_error(program, "unknown option", arg);
}

// The line end that --eol names, as getopt_long takes a required value:
// "--eol=crlf", or "--eol" and the next word.
static line_end eol_value(const char *program, const char *value) {
    if (value == nullptr)
        usage_error(program, "--eol takes lf or crlf", nullptr);
    if (std::strcmp(value, "lf") == 0)
        return line_end::lf;
    if (std::strcmp(value, "crlf") == 0)
        return line_end::crlf;
    usage_error(program, "--eol takes lf or crlf, not", value);
}

static bool is_option(const char *arg) {
    return arg[0] == '-' || (sys::slash_help && std::strcmp(arg, "/?") == 0);
}

// The options in order, the first other than --check and --eol deciding;
// every other word is the folder, one at most.
static arguments parse(const char *program, int argc, char **argv, const about &text) {
    static const char eol_is[] = "--eol=";
    arguments args;
    bool options_ended = false;
    const char *extra = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options_ended || !is_option(arg)) {
            if (args.folder == nullptr)
                args.folder = arg;
            else if (extra == nullptr)
                extra = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0)
            options_ended = true;
        else if (std::strcmp(arg, "--check") == 0)
            args.check = true;
        else if (std::strcmp(arg, "--eol") == 0)
            args.eol = eol_value(program, i + 1 < argc ? argv[++i] : nullptr);
        else if (std::strncmp(arg, eol_is, sizeof eol_is - 1) == 0)
            args.eol = eol_value(program, arg + sizeof eol_is - 1);
        else if (std::strcmp(arg, "--list") == 0 && argc > 2)
            usage_error(program, "--list takes nothing more", nullptr);
        else
            answer_option(program, arg, text);
    }
    if (extra != nullptr)
        usage_error(program, "extra operand", extra);
    return args;
}

// Exactly as if the program were run there. A check that cannot get
// there could not be made, which is not a difference.
static void enter_folder(const char *program, const arguments &args) {
    if (args.folder == nullptr || sys::enter(args.folder) == 0)
        return;
    const int err = errno;
    report(program,
           ((args.check ? "cannot check " : "cannot write into ") + shown(args.folder)).c_str(),
           reason(err));
    std::exit(args.check ? 2 : 1);
}

arguments take_arguments(const char *program, int argc, char **argv, const char *writes) {
    sys::take_utf8(argc, argv);
    // As early as this, for a program that did not catch them before its
    // start: the first process of a PID namespace would drop an ending
    // signal that nothing catches.
    catch_ending();
    const std::string first = std::string("Writes ") + writes +
                              ",\ninto folder or into the current folder. Give each program a "
                              "folder\nof its own: they share file names.";
    const arguments args =
        parse(program, argc, argv, {first.c_str(), "where the files go; it must exist"});
    enter_folder(program, args);
    return args;
}

arguments take_command_arguments(const char *program, int argc, char **argv, const char *writes,
                                 const char *folder) {
    sys::take_utf8(argc, argv);
    return parse(program, argc, argv, {writes, folder});
}

} // namespace testset
