#include "testset.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace testset {

void output::open(const char *name) {
    finish();
    file_ = name;
    errno = 0;
    if (std::freopen(name, "w", stdout) == nullptr)
        fail_file(errno);
}

void output::close() {
    finish();
    file_ = nullptr;
}

// Checked before the next reopen, since freopen would drop a failed flush of
// the file it closes without a word.
void output::finish() {
    if (file_ == nullptr)
        return;
    // A write that failed earlier may have left only errno behind: the stream
    // discards what it could not write, so a later flush can succeed.
    int err = errno;
    std::cout.flush();
    bool failed = !std::cout;
    if (std::fflush(stdout) != 0) {
        failed = true;
        err = errno;
    }
    if (failed || std::ferror(stdout))
        fail_file(err);
}

void output::fail(const char *what) const {
    std::fprintf(stderr, "%s: %s\n", program_, what);
    std::exit(1);
}

void output::fail_file(int err) const {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program_, file_,
                 err != 0 ? std::strerror(err) : "write error");
    std::exit(1);
}

} // namespace testset
