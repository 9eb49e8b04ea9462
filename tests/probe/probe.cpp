// probe: a program of the tests' own, built from the library as the
// programs of the set are. It writes 6.in, whose bytes are those of
// tests/expected/probe/6.in, so that the tests of what every program
// shares run whatever the list of programs holds.
#include "options.h"
#include "output.h"

#include <iostream>

#include "probe_text.h"

int main(int argc, char **argv) {
    const testset::arguments args =
        testset::take_arguments("probe", argc, argv, "6.in, the tests' own fixed lines");
    testset::output out("probe", args, &std::cout);
    out.open("6.in");
    // Line by line, as a program of the set writes.
    for (const char *line = probe_text; *line != '\0';) {
        const char *end = line;
        while (*end != '\0' && *end != '\n')
            end++;
        std::cout.write(line, end - line);
        if (*end == '\n')
            std::cout << '\n';
        line = *end == '\0' ? end : end + 1;
    }
    return out.close();
}
