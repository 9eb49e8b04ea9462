/* A floor for the benchmark: the least a program can do to write the same
 * files, with their bytes compiled in (files.h, made by bench/run). With
 * RENAME each file is written under a temporary name and renamed into
 * place, as the programs do. */
#include <stdio.h>
#include <unistd.h>

#include "files.h"

int main(void) {
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++) {
        const char *name = files[i].name;
#ifdef RENAME
        char temp[64];
        snprintf(temp, sizeof temp, ".%s.%ld", name, (long)getpid());
        name = temp;
#endif
        FILE *f = fopen(name, "w");
        if (f == NULL || fwrite(files[i].bytes, 1, files[i].size, f) != files[i].size ||
            fclose(f) != 0)
            return 1;
#ifdef RENAME
        if (rename(temp, files[i].name) != 0)
            return 1;
#endif
    }
    return 0;
}
