// Ends at once with STATUS_CONTROL_C_EXIT, as a program ended by Ctrl-C
// does, whatever it is given: a stand-in for one in the README's examples.
#include <windows.h>

int main() {
    ExitProcess(0xC000013A);
}
