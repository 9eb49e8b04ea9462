// testsets: writes every program's set, each into a folder of its own
// under one folder, or checks them, by running the programs of the same
// build, which stand beside this command's own file.
#include "options.h"
#include "report.h"
#include "shown.h"
#include "sys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The build's list of programs, in its order: TESTSET_PROGRAM_NAMES, and
// each program's files behind it in TESTSET_FILES, "scrivlet/10.in ...".
static const char *const programs[] = {TESTSET_PROGRAM_NAMES};

int main(int argc, char **argv) {
    testset::files_written(TESTSET_FILES);
    const testset::arguments args = testset::take_command_arguments(
        "testsets", argc, argv,
        "Writes every program's set, each into folder/program (the current folder\n"
        "when none is given), making the folders that are missing; with --check,\n"
        "checks them. The programs are those beside this command. Its status is\n"
        "the worst of the programs', and a program that cannot be run or that\n"
        "was ended is said in one line.",
        "where the sets go, each in a folder of its own; made where missing");
    const std::string beside = testset::sys::own_folder();
    int worst = 0;
    if (!args.check && args.folder != nullptr && testset::sys::make_folder(args.folder) != 0) {
        const int err = errno;
        testset::report("testsets", ("cannot write into " + testset::shown(args.folder)).c_str(),
                        testset::reason(err));
        return 1;
    }
    for (const char *program : programs) {
        const std::string set = testset::in_folder(args.folder, program);
        // Where it cannot be made, the program says why it cannot write there.
        if (!args.check)
            testset::sys::make_folder(set);
        std::vector<std::string> words;
        if (args.check)
            words.push_back("--check");
        if (args.eol != testset::line_end::text_mode)
            words.push_back(args.eol == testset::line_end::lf ? "--eol=lf" : "--eol=crlf");
        words.push_back("--");
        words.push_back(set);
        testset::sys::ending how;
        const int ran =
            testset::sys::run_program(beside + testset::sys::program_file(program), words, how);
        // Ended from outside: the program was ended with the command, and
        // said nothing of it; no other starts.
        if (testset::sys::stopped_by() != 0)
            testset::sys::end_as_stopped(testset::sys::stopped_by());
        int status = how.status;
        if (ran != 0) {
            const int err = errno;
            testset::report("testsets", (std::string("cannot run ") + program).c_str(),
                            testset::reason(err));
            status = 2;
        } else if (how.signal != 0) {
            testset::report("testsets", (std::string(program) + " was ended by " +
                                         testset::sys::ending_name(how.signal))
                                            .c_str());
            status = 2;
        }
        // Writing knows no 2 but for a usage error: a program that could
        // not be run, or was ended, is a failure of the run.
        if (!args.check && status > 1)
            status = 1;
        worst = status > worst ? status : worst;
    }
    // Ended after the last program: never 0.
    if (testset::sys::stopped_by() != 0)
        testset::sys::end_as_stopped(testset::sys::stopped_by());
    return worst;
}
