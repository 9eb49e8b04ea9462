/* Runs each program given, in turn, ROUNDS times over, every run in a fresh
 * empty folder with its output on /dev/null, and prints for each the median
 * wall time of a run in microseconds: "median PROGRAM". The programs take
 * turns so that a noisy moment of the machine falls on all of them alike. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static void empty(const char *dir) {
    DIR *d = opendir(dir);
    struct dirent *e;
    char path[4096];
    while (d != NULL && (e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        unlink(path);
    }
    if (d != NULL)
        closedir(d);
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: timer ROUNDS PROGRAM...\n");
        return 2;
    }
    int rounds = atoi(argv[1]), n = argc - 2;
    double *times = malloc(sizeof(double) * rounds * n);
    char dir[] = "/tmp/bench-XXXXXX";
    if (times == NULL || rounds < 1 || mkdtemp(dir) == NULL) {
        perror("timer");
        return 2;
    }
    for (int r = 0; r < rounds; r++) {
        for (int p = 0; p < n; p++) {
            double start = now_us();
            pid_t pid = fork();
            if (pid == 0) {
                int null = open("/dev/null", O_RDWR);
                if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || chdir(dir) != 0)
                    _exit(126);
                execl(argv[2 + p], argv[2 + p], (char *)NULL);
                _exit(127);
            }
            int status;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                fprintf(stderr, "timer: %s failed\n", argv[2 + p]);
                return 1;
            }
            times[p * rounds + r] = now_us() - start;
            empty(dir);
        }
    }
    rmdir(dir);
    for (int p = 0; p < n; p++) {
        qsort(times + p * rounds, rounds, sizeof(double), by_value);
        printf("%.1f %s\n", times[p * rounds + rounds / 2], argv[2 + p]);
    }
    return 0;
}
