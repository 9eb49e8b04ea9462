// Running the programs for the testsets command: beside its own file,
// through posix_spawn, with what would end the command passed on to the
// program it runs.
#include "unix.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testset::sys {

std::string own_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    const std::string own(path, static_cast<std::size_t>(n));
    return own.substr(0, own.find_last_of('/') + 1);
}

std::string program_file(const std::string &name) {
    return name;
}

int make_folder(const std::string &path) {
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    struct stat st;
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return -1;
}

// The signals that end the command, and the program it runs now.
static const int stopping[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static volatile sig_atomic_t running = 0;
static volatile sig_atomic_t stopped = 0;

// Passed on to the program, which removes its file of the moment and ends
// by it; one that reached the whole group reaches it twice, which ends it
// all the same.
extern "C" void on_stopping(int sig) {
    stopped = sig;
    if (running > 0)
        kill(static_cast<pid_t>(running), sig);
}

static void catch_stopping() {
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    struct sigaction act = {};
    act.sa_handler = on_stopping;
    sigemptyset(&act.sa_mask);
    for (int sig : stopping) {
        struct sigaction old;
        // What the caller ignored stays ignored, here and in the program.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    }
}

int run_program(const std::string &path, const std::vector<std::string> &args, ending &how) {
    catch_stopping();
    how = ending{};
    std::vector<char *> argv;
    std::vector<std::string> words = args;
    words.insert(words.begin(), path);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Held off from the spawn until the program's number is known; the
    // program starts with the mask as the caller gave it.
    sigset_t block, was;
    sigemptyset(&block);
    for (int sig : stopping)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &was);
    // Looked at while held off: one that came before is never missed by a
    // program started after it.
    if (stopped != 0) {
        sigprocmask(SIG_SETMASK, &was, nullptr);
        return 0;
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &was);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err == 0)
        running = pid;
    sigprocmask(SIG_SETMASK, &was, nullptr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running = 0;
    how.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    how.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return 0;
}

int stopped_by() {
    return stopped;
}

std::string ending_name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGKILL:
        return "SIGKILL";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal " + std::to_string(signal);
    }
}

void end_as_stopped(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // The first process of a PID namespace is not ended by its own signal.
    _exit(128 + signal);
}

} // namespace testset::sys
