// The options every program answers before it writes anything.
#pragma once

namespace testset {

// Looks for the first option among the arguments: -h, -?, /? or --help
// prints the usage and --version the version, and either ends the program
// with status 0; any other option is refused with status 2. Words that are
// not options are ignored, and so is all after the first option or "--".
// writes describes the files, such as "10.in, ten cases".
void answer_options(const char *program, int argc, char **argv, const char *writes);

} // namespace testset
