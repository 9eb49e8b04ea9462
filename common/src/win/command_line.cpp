// The command line on Windows: the arguments from the UTF-16 command line,
// made UTF-8, paths with either separator and drive names, and the HTML
// page that --help names.
#include "win.h"

#include <string>
#include <vector>
#include <windows.h>
// clang-format off: after windows.h, which it needs
#include <shellapi.h>
// clang-format on

namespace testset::sys {

const bool slash_help = true;

const char *const manual[2] = {"The manual, share\\doc\\testsets\\", ".html beside bin\\,"};

const char separators[] = "\\/";

bool is_drive(const std::string &folder) {
    return folder.size() == 2 && folder[1] == ':' &&
           ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

// The words live as long as the program: argv points into them.
void take_utf8(int &argc, char **&argv) {
    static std::vector<std::string> words;
    static std::vector<char *> pointers;
    int n = 0;
    wchar_t **given = CommandLineToArgvW(GetCommandLineW(), &n);
    if (given == nullptr)
        return;
    for (int i = 0; i < n; i++)
        words.push_back(utf8(given[i]));
    LocalFree(given);
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    argc = n;
    argv = pointers.data();
}

} // namespace testset::sys
