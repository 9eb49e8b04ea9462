// interrupt [OPTION...] RESULTS PROGRAM [ARG...]: starts PROGRAM on this
// console, presses Ctrl-C on the console when the options say, waits for
// PROGRAM to end and writes its exit status as 0xXXXXXXXX into
// RESULTS.status; what it printed goes into RESULTS.out and RESULTS.err.
// For the tests of the Windows programs under Wine, which gives a console
// only on a terminal. It ignores Ctrl-C itself, by a handler of its own
// that PROGRAM does not inherit.
//
//   --when PATTERN   press once a file that PATTERN matches is there (such
//                    as .6.in.*), or once PROGRAM has ended
//   --after US       press so many microseconds after that, or after the
//                    start
//   --hold NAME      hold NAME open without delete sharing, as another
//                    program may, from before the start until PROGRAM ends
//   --hold-found     hold the file that --when found, the same way
//   --let-go MS      after the press, let NAME go so many milliseconds
//                    after the event is out, while PROGRAM may still run
//   --ignored        start PROGRAM with Ctrl-C ignored, as start /b does
//   --detached       start PROGRAM with DETACHED_PROCESS and null standard
//                    handles instead, and press nothing
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

static HANDLE pressed;

// Its own Ctrl-C, ignored: the event is out once it is here.
static BOOL WINAPI heard(DWORD) {
    SetEvent(pressed);
    return TRUE;
}

[[noreturn]] static void fail(const char *what) {
    std::fprintf(stderr, "interrupt: %s: error %lu\n", what, GetLastError());
    std::exit(1);
}

// An argument as CommandLineToArgvW takes it back.
static std::string quoted(const char *arg) {
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char *c = arg; *c != '\0'; c++) {
        if (*c == '\\') {
            slashes++;
            continue;
        }
        out.append(*c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += *c;
    }
    out.append(2 * slashes, '\\');
    return out + "\"";
}

static HANDLE inheritable(const std::string &name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    const HANDLE h = CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(name.c_str());
    return h;
}

// Tried again for two seconds where the name is being renamed or removed
// just then: each try of the program's rename opens it for deletion.
static HANDLE held(const char *name) {
    for (int tries = 0;; tries++) {
        const HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        if (GetLastError() != ERROR_SHARING_VIOLATION || tries == 2000)
            fail(name);
        Sleep(1);
    }
}

int main(int argc, char **argv) {
    const char *when = nullptr, *hold = nullptr;
    long long after = -1, let_go = -1;
    bool hold_found = false, ignored = false, detached = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        const std::string option = argv[i];
        if (option == "--when" && i + 1 < argc)
            when = argv[++i];
        else if (option == "--after" && i + 1 < argc)
            after = std::atoll(argv[++i]);
        else if (option == "--hold" && i + 1 < argc)
            hold = argv[++i];
        else if (option == "--let-go" && i + 1 < argc)
            let_go = std::atoll(argv[++i]);
        else if (option == "--hold-found")
            hold_found = true;
        else if (option == "--ignored")
            ignored = true;
        else if (option == "--detached")
            detached = true;
        else
            break;
    }
    if (argc - i < 2) {
        std::fprintf(stderr,
                     "usage: interrupt [--when PATTERN] [--after US] [--hold NAME] "
                     "[--hold-found] [--let-go MS] [--ignored | --detached] RESULTS PROGRAM "
                     "[ARG...]\n");
        return 2;
    }
    const std::string results = argv[i++];
    std::string line;
    for (; i < argc; i++)
        line += (line.empty() ? "" : " ") + quoted(argv[i]);

    pressed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE name_held = hold != nullptr ? held(hold) : nullptr;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    DWORD flags = 0;
    if (detached) {
        flags = DETACHED_PROCESS;
    } else {
        si.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
        si.hStdOutput = inheritable(results + ".out", GENERIC_WRITE, CREATE_ALWAYS);
        si.hStdError = inheritable(results + ".err", GENERIC_WRITE, CREATE_ALWAYS);
    }
    // Passed on to PROGRAM at its start, and taken back for this program
    // once it is started.
    if (ignored && !SetConsoleCtrlHandler(nullptr, TRUE))
        fail("SetConsoleCtrlHandler");
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si,
                        &pi))
        fail("CreateProcess");
    if (!SetConsoleCtrlHandler(nullptr, FALSE) || !SetConsoleCtrlHandler(heard, TRUE))
        fail("SetConsoleCtrlHandler");

    HANDLE found_held = nullptr;
    if (!detached && (when != nullptr || after >= 0)) {
        LARGE_INTEGER frequency, from, now;
        QueryPerformanceFrequency(&frequency);
        for (bool there = when == nullptr; !there;) {
            WIN32_FIND_DATAA found;
            const HANDLE search = FindFirstFileA(when, &found);
            there = search != INVALID_HANDLE_VALUE;
            if (there) {
                FindClose(search);
                if (hold_found) {
                    const std::string in = when;
                    const std::size_t sep = in.find_last_of("\\/");
                    const std::string dir = sep == std::string::npos ? "" : in.substr(0, sep + 1);
                    found_held = held((dir + found.cFileName).c_str());
                }
            } else if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
                there = true;
            }
        }
        QueryPerformanceCounter(&from);
        do
            QueryPerformanceCounter(&now);
        while ((now.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart < after);
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
            fail("GenerateConsoleCtrlEvent");
        if (WaitForSingleObject(pressed, 60000) != WAIT_OBJECT_0)
            fail("no Ctrl-C came back");
        // PROGRAM has heard it too, unless it ignores it: its rename may
        // go on now.
        if (let_go >= 0 && name_held != nullptr) {
            Sleep(static_cast<DWORD>(let_go));
            CloseHandle(name_held);
            name_held = nullptr;
        }
    }
    // Bounded, so that a PROGRAM that never ends says so.
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        fail("PROGRAM did not end within 120 s");
    }
    if (found_held != nullptr)
        CloseHandle(found_held);
    if (name_held != nullptr)
        CloseHandle(name_held);
    DWORD status;
    if (!GetExitCodeProcess(pi.hProcess, &status))
        fail("GetExitCodeProcess");
    std::FILE *out = std::fopen((results + ".status").c_str(), "wb");
    if (out == nullptr || std::fprintf(out, "0x%08lX\n", status) < 0 || std::fclose(out) != 0)
        fail("cannot write the status");
    // Ended at once, never through the C runtime's and the DLLs' clean-up:
    // under Wine, that can meet the thread of the console event that this
    // program heard, and end in a crash (1 run in 300 or so on a busy
    // machine).
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
