/* How early a program catches the signals that end it: runs it ROUNDS
 * times as the first process of a PID namespace of its own (as root), each
 * in a fresh folder, and sends it SIGTERM at a random moment within
 * WITHIN microseconds of its start, its exec. A signal that comes before its
 * handlers are set is dropped by the kernel, and the run goes on to exit
 * 0; counts those runs.
 *
 * usage: early PROGRAM [ROUNDS [WITHIN]] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: early PROGRAM [ROUNDS [WITHIN]]\n");
        return 2;
    }
    /* Each run changes into a folder of its own before it starts PROGRAM:
     * a relative path would name nothing there. */
    char *program = realpath(argv[1], NULL);
    if (program == NULL) {
        perror(argv[1]);
        return 2;
    }
    argv[1] = program;
    const int rounds = argc > 2 ? atoi(argv[2]) : 500;
    const int within = argc > 3 ? atoi(argv[3]) : 150;
    int exited = 0, ended = 0, other = 0, over = 0;
    srand(1);
    for (int i = 0; i < rounds; i++) {
        char dir[] = "/tmp/early-XXXXXX";
        if (mkdtemp(dir) == NULL) {
            perror("mkdtemp");
            return 1;
        }
        const long long delay = (long long)(rand() % (within + 1)) * 1000;
        const pid_t middle = fork();
        if (middle == 0) {
            if (unshare(CLONE_NEWPID) != 0)
                _exit(3);
            /* The start is the exec: a pipe closed by it says when. */
            int started[2];
            if (pipe2(started, O_CLOEXEC) != 0)
                _exit(2);
            const pid_t first = fork();
            if (first == 0) {
                const int quiet = open("/dev/null", O_WRONLY);
                if (chdir(dir) != 0 || quiet < 0 || dup2(quiet, 2) < 0)
                    _exit(127);
                execl(argv[1], argv[1], (char *)NULL);
                _exit(127);
            }
            close(started[1]);
            char none;
            if (read(started[0], &none, 1) != 0)
                _exit(2);
            const long long start = now_ns();
            while (now_ns() - start < delay) {
            }
            /* A run already over is not counted as one that lost it. */
            siginfo_t info = {0};
            if (waitid(P_PID, first, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == first)
                _exit(4);
            kill(first, SIGTERM);
            int status;
            waitpid(first, &status, 0);
            _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0
                  : WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM ? 1
                                                                               : 2);
        }
        int status;
        waitpid(middle, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            fprintf(stderr, "early: unshare: a PID namespace needs root\n");
            return 1;
        }
        const int how = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        over += how == 4;
        exited += how == 0;
        ended += how == 1;
        other += how == 2 || how > 4;
        char rm[64];
        snprintf(rm, sizeof rm, "rm -rf %s", dir);
        if (system(rm) != 0)
            return 1;
    }
    printf("%s: %d runs signalled within %d us of the exec: %d lost the signal and exited 0, "
           "%d ended by it, %d were over before it, %d otherwise\n",
           argv[1], rounds, within, exited, ended, over, other);
    return 0;
}
