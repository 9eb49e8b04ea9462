/*
 * Scans the arguments in order and ends the process at the first option, so the caller gets
 * control back only when there is none to answer. Help and version text share one exit, which
 * turns a failed write into status 1.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testset {

static const char usage[] = "usage: %s [-h | --help | --version]\n";

// Ends the program once the answer is out, or reports that it is not.
[[noreturn]] static void answered(const char *program) {
    // The text may still sit in the buffer, so a full disk can first show at this flush; ferror
    // catches a write that failed earlier, after which the flush itself can succeed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                     errno != 0 ? std::strerror(errno) : "write error");
        std::exit(1);
    }
    std::exit(0);
}

void answer_options(const char *program, int argc, char **argv, const char *writes) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return;
        // "/?" has no dash and would be skipped as a word if not named here. A lone "-" counts as
        // an option and is refused below.
        if (arg[0] != '-' && std::strcmp(arg, "/?") != 0)
            continue;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
            std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0) {
            std::printf(usage, program);
            std::printf("Writes %s,\n"
                        "into the current folder, which should be its own: the programs\n"
                        "share file names. Each file replaces the one of its name only once\n"
                        "it is complete. -?, /? and --help are -h; words that are not\n"
                        "options are ignored.\n"
                        "Exit status: 0 when every file is written, 1 when one cannot be,\n"
                        "with the reason on standard error, 2 for an unknown option.\n",
                        writes);
            answered(program);
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("%s (testsets) %s\n", program, TESTSET_VERSION);
            answered(program);
        }
        std::fprintf(stderr, "%s: unknown option '%s'\n", program, arg);
        std::fprintf(stderr, usage, program);
        std::exit(2);
    }
}

} // namespace testset
