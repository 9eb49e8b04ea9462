// Running the programs for the testsets command: beside its own file,
// through CreateProcessW, with a command line that the program's C
// runtime takes apart into exactly the words given. The console's control
// events reach the program as they reach this command; the command waits
// for its end, and starts no other.
#include "win.h"

#include <atomic>
#include <cerrno>
#include <direct.h>
#include <sys/stat.h>

namespace testset::sys {

std::string own_folder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        return "";
    path.resize(n);
    const std::string own = utf8(path.c_str());
    return own.substr(0, own.find_last_of("\\/") + 1);
}

std::string program_file(const std::string &name) {
    return name + ".exe";
}

int make_folder(const std::string &path) {
    const std::wstring w = wide(path);
    if (_wmkdir(w.c_str()) == 0)
        return 0;
    struct _stat st;
    if (errno == EEXIST && _wstat(w.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR)
        return 0;
    return -1;
}

// One word as the C runtime takes it back: in quotes where it needs them,
// a quote escaped, and the backslashes before a quote, or before the
// closing one, doubled; others stand as they are ("Z:\sets\").
static std::wstring quoted(const std::wstring &word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; i++) {
        std::size_t backslashes = 0;
        while (i < word.size() && word[i] == L'\\') {
            backslashes++;
            i++;
        }
        if (i == word.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (word[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out += word[i];
    }
    return out + L"\"";
}

// What a console's control event ends a program with.
static const DWORD control_c_exit = 0xC000013A;

// The event that came while a program ran; the program gets it too.
static std::atomic<int> stopped{0};

static BOOL WINAPI on_event(DWORD event) {
    if (event == CTRL_LOGOFF_EVENT)
        return FALSE;
    stopped.store(1);
    return TRUE;
}

int run_program(const std::string &path, const std::vector<std::string> &args, ending &how) {
    static const bool caught = SetConsoleCtrlHandler(on_event, TRUE) != 0;
    (void)caught;
    how = ending{};
    if (stopped.load() != 0)
        return 0;
    const std::wstring program = wide(path);
    std::wstring line = quoted(program);
    for (const std::string &arg : args)
        line += L" " + quoted(wide(arg));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &info))
        return failed(GetLastError());
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    how.status = code == control_c_exit ? 0 : static_cast<int>(code);
    how.signal = code == control_c_exit ? 1 : 0;
    return 0;
}

int stopped_by() {
    return stopped.load();
}

std::string ending_name(int) {
    return "Ctrl-C";
}

void end_as_stopped(int) {
    ExitProcess(control_c_exit);
}

} // namespace testset::sys
