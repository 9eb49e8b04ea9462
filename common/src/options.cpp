#include "options.h"
#include "sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testset {

static const char usage[] = "usage: %s [-h | --help | --version] [folder]\n";

// Ends the program once the answer is out, or reports that it is not.
[[noreturn]] static void answered(const char *program) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                     errno != 0 ? std::strerror(errno) : "write error");
        std::exit(1);
    }
    std::exit(0);
}

[[noreturn]] static void misused(const char *program, const char *what, const char *arg) {
    std::fprintf(stderr, "%s: %s '%s'\n", program, what, arg);
    std::fprintf(stderr, usage, program);
    std::exit(2);
}

[[noreturn]] static void answer(const char *program, const char *arg, const char *writes) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
        std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0) {
        std::printf(usage, program);
        std::printf("Writes %s.\n"
                    "The files go into folder, or into the current folder, which should\n"
                    "be their own: the programs share file names. Each file replaces the\n"
                    "one of its name only once it is complete, and keeps its read, write\n"
                    "and execute bits (not setuid, setgid or sticky); a new one gets 0666\n"
                    "less the umask. -?, /? and --help are -h.\n"
                    "Exit status: 0 when every file is written, and for -h and --version;\n"
                    "1 when a file, the folder or this text cannot be written, or memory\n"
                    "runs out, with the reason on standard error; 2 for a usage error.\n"
                    "A signal that ends the run ends the program by that signal.\n",
                    writes);
        answered(program);
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s (testsets) %s\n", program, TESTSET_VERSION);
        answered(program);
    }
    misused(program, "unknown option", arg);
}

static bool is_option(const char *arg) {
    return arg[0] == '-' || std::strcmp(arg, "/?") == 0;
}

void take_arguments(const char *program, int argc, char **argv, const char *writes) {
    // The first option before "--" decides, wherever it stands: --help
    // helps whatever else is there.
    int end = argc;
    for (int i = 1; i < argc && end == argc; i++) {
        if (std::strcmp(argv[i], "--") == 0)
            end = i;
        else if (is_option(argv[i]))
            answer(program, argv[i], writes);
    }
    const char *folder = nullptr;
    for (int i = 1; i < argc; i++) {
        if (i == end)
            continue;
        if (folder != nullptr)
            misused(program, "extra operand", argv[i]);
        folder = argv[i];
    }
    // Exactly as if the program were run there.
    if (folder != nullptr && sys::enter(folder) != 0) {
        std::fprintf(stderr, "%s: cannot write into %s: %s\n", program, folder,
                     std::strerror(errno));
        std::exit(1);
    }
}

} // namespace testset
