// The output's platform calls on Windows, through the C runtime's wide
// calls, so that a name of any script is reached: names travel as UTF-8
// and are made UTF-16 at each call. There is no signal to catch: Ctrl-C
// leaves the temporary file of the moment.
#include "../sys.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
// clang-format off: after windows.h, which it needs
#include <shellapi.h>
// clang-format on

namespace fs = std::filesystem;

namespace testset::sys {

const char separators[] = "\\/";

static std::wstring wide(const std::string &text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

static std::string utf8(const wchar_t *text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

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

// A console shows UTF-16; a pipe or a file gets the UTF-8 bytes, with the
// text mode's line end. A line is made in a buffer of its own, so that the
// out-of-memory handler allocates nothing; only a longer one takes memory.
void say(std::initializer_list<const char *> pieces) {
    static char buf[16384];
    static wchar_t wbuf[16384];
    std::size_t len = 0;
    std::string longer;
    for (const char *piece : pieces) {
        const std::size_t n = std::strlen(piece);
        if (longer.empty() && len + n <= sizeof buf) {
            std::memcpy(buf + len, piece, n);
            len += n;
            continue;
        }
        if (longer.empty())
            longer.assign(buf, len);
        longer.append(piece, n);
    }
    const char *line = longer.empty() ? buf : longer.data();
    if (!longer.empty())
        len = longer.size();
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, written;
    if (err != INVALID_HANDLE_VALUE && err != nullptr && GetConsoleMode(err, &mode)) {
        std::fflush(stderr);
        const int n = MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(len), nullptr, 0);
        if (n > 0 && static_cast<std::size_t>(n) <= sizeof wbuf / sizeof wbuf[0]) {
            MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(len), wbuf, n);
            WriteConsoleW(err, wbuf, static_cast<DWORD>(n), &written, nullptr);
        } else {
            const std::wstring text = wide(std::string(line, len));
            WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
        return;
    }
    std::fwrite(line, 1, len, stderr);
    std::fflush(stderr);
}

void catch_signals() {}

int process_id() {
    return _getpid();
}

// Windows cannot look up some things that are there, such as a Unix device
// behind a link under Wine. Opened with no access at all, to ask what it
// is, it is neither read nor written, and a pipe cannot block the look.
static bool hidden_device(const char *path) {
    const HANDLE h =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

void close_folder(folder &f) {
    f.path.clear();
}

// A file's path in f.
static std::wstring in(const folder &f, const char *name) {
    return wide(f.path + name);
}

// Splits name after its last separator: the folder, with it, and the name.
static void split(const char *name, folder &f, std::string &own) {
    const std::string all = name;
    const std::string::size_type sep = all.find_last_of("\\/:");
    f.path = sep == std::string::npos ? "" : all.substr(0, sep + 1);
    own = sep == std::string::npos ? all : all.substr(sep + 1);
}

// A Windows program sees a Unix link as what it names, and Windows has no
// permission bits beyond read-only.
int look_up(const char *name, place &where) {
    where = place{};
    where.name = name;
    struct _stat st;
    if (_wstat(wide(name).c_str(), &st) != 0) {
        if (errno != ENOENT)
            return -1;
        where.how = hidden_device(name) ? place::in_place : place::create;
    } else if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
        // Windows would say "Permission denied" at the open.
        errno = EISDIR;
        return -1;
    } else if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        where.how = place::in_place;
    } else if ((st.st_mode & _S_IWRITE) == 0) {
        // A rename would replace a file that its owner made read-only; not
        // every Windows (nor Wine) refuses it.
        errno = EACCES;
        return -1;
    } else {
        where.how = place::replace;
    }
    if (where.how != place::in_place) {
        split(name, where.in, where.name);
        where.path = where.in.path;
    }
    return 0;
}

// The temporary file made last, its name and its wide path made at its
// create, so that removing it allocates nothing: the out-of-memory handler
// removes it.
static std::string made_name;
static std::wstring made_path;

int create_temp(const folder &f, const char *name, int, const record *) {
    // Made before the file, so that nothing is allocated once it is there.
    std::string full = f.path + name;
    std::wstring path = wide(full);
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        made_name.swap(full);
        made_path.swap(path);
    }
    return fd;
}

bool exists(const folder &f, const char *name) {
    const int err = errno;
    struct _stat st;
    const bool there = _wstat(in(f, name).c_str(), &st) == 0 || errno != ENOENT;
    errno = err;
    return there;
}

// Nothing to give: look_up() refused a read-only file.
int set_mode(int) {
    return 0;
}

int open_in_place(const char *path, bool &regular) {
    regular = false;
    const int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_TEXT);
    if (fd < 0)
        return -1;
    struct _stat st;
    if (_fstat(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return fd;
    _close(fd);
    regular = true;
    return -1;
}

// A descriptor moved above the three standard ones, where the caller
// closed one of them: the next open would take its number.
static int kept(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = kept(_dup(fd));
    const int err = errno;
    _close(fd);
    errno = err;
    return moved;
}

// The caller's standard output, kept aside; -1 where none.
static int caller_stdout = -1;

void keep_stdout() {
    const int out = _fileno(stdout);
    caller_stdout = out >= 0 ? kept(_dup(out)) : -1;
}

int restore_stdout() {
    return caller_stdout < 0 || _dup2(caller_stdout, _fileno(stdout)) == 0 ? 0 : -1;
}

void release_stdout() {
    if (caller_stdout >= 0)
        _close(caller_stdout);
    caller_stdout = -1;
}

// In text mode, as a file is written; read back in binary, as it is.
int make_pipe(int ends[2]) {
    if (_pipe(ends, 65536, _O_TEXT | _O_NOINHERIT) != 0)
        return -1;
    _setmode(ends[0], _O_BINARY);
    return 0;
}

int above_standard(int fd) {
    return kept(fd);
}

namespace {

struct start {
    void (*run)(void *);
    void *arg;
};

unsigned __stdcall started(void *p) {
    const start s = *static_cast<start *>(p);
    delete static_cast<start *>(p);
    s.run(s.arg);
    return 0;
}

} // namespace

// Through the C runtime, so that the thread may use it.
int start_thread(thread &t, void (*run)(void *), void *arg) {
    start *given = new start{run, arg};
    const std::uintptr_t h = _beginthreadex(nullptr, 0, started, given, 0, nullptr);
    if (h == 0) {
        delete given;
        return -1;
    }
    t.id = h;
    return 0;
}

void join_thread(thread &t) {
    const HANDLE h = reinterpret_cast<HANDLE>(t.id);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

// The descriptor's text mode goes with it to standard output's.
int redirect_stdout(int fd) {
    const int out = _fileno(stdout);
    int err = 0;
    if (fd != out) {
        if (_dup2(fd, out) == -1)
            err = errno;
        // A close that fails may leave fd open, and a check's pipe would
        // then never end.
        if (_close(fd) != 0 && err == 0)
            err = errno;
    }
    errno = err;
    return err != 0 ? -1 : 0;
}

long read_some(int fd, std::string &bytes, std::size_t most) {
    const std::size_t had = bytes.size();
    const unsigned want = most < 1u << 30 ? static_cast<unsigned>(most) : 1u << 30;
    bytes.resize(had + want);
    const int n = _read(fd, &bytes[had], want);
    bytes.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    return n;
}

void close_quietly(int fd) {
    _close(fd);
}

int close_stdout() {
    return _close(_fileno(stdout));
}

// std::rename cannot replace a file on Windows; this can. Windows refuses
// for a moment to replace a file that another program has open, as a
// second run writing the same name in the folder may.
int replace(const folder &f, const char *temp, const char *target) {
    const fs::path from = in(f, temp), to = in(f, target);
    std::error_code ec;
    fs::rename(from, to, ec);
    for (int tries = 0; ec == std::errc::permission_denied && tries < 20; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ec.clear();
        fs::rename(from, to, ec);
    }
    if (!ec)
        return 0;
    const std::error_condition why = ec.default_error_condition();
    errno = why.category() == std::generic_category() ? why.value() : EIO;
    return -1;
}

int discard(const folder &f, const char *temp) {
    const bool made = made_name.size() == f.path.size() + std::strlen(temp) &&
                      made_name.compare(0, f.path.size(), f.path) == 0 &&
                      made_name.compare(f.path.size(), std::string::npos, temp) == 0;
    const int r = made ? _wremove(made_path.c_str()) : _wremove(in(f, temp).c_str());
    return r == 0 || errno == ENOENT ? 0 : -1;
}

int open_stored(const char *name, int &fd, std::string &) {
    struct _stat st;
    const std::wstring path = wide(name);
    if (_wstat(path.c_str(), &st) != 0)
        return hidden_device(name) ? 1 : -1;
    if ((st.st_mode & _S_IFMT) != _S_IFREG)
        return 1;
    fd = kept(_wopen(path.c_str(), _O_RDONLY | _O_BINARY));
    return fd < 0 ? -1 : 0;
}

// Windows says "Invalid argument" for a file given as the folder; POSIX's
// reason is the clearer one.
int enter(const char *folder) {
    const std::wstring path = wide(folder);
    if (_wchdir(path.c_str()) == 0)
        return 0;
    struct _stat st;
    if (errno == EINVAL && _wstat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFDIR)
        errno = ENOTDIR;
    return -1;
}

} // namespace testset::sys
