// make-unprintable: writes common/src/unprintable.h, the code points from
// U+00A0 on that glibc's iswprint rejects in C.UTF-8, each run of them a
// range, every code point asked in turn. tests/lint makes it again and
// holds the committed table to it, where the C library is the one it was
// made with:
//   c++ -o make-unprintable common/tools/make-unprintable.cpp
//   ./make-unprintable | clang-format --assume-filename=unprintable.h
#include <clocale>
#include <cstdio>
#include <cwctype>
#include <gnu/libc-version.h>

int main() {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "make-unprintable: no C.UTF-8 locale here\n");
        return 1;
    }
    std::printf("// The code points from U+00A0 on that a terminal is not to be sent as\n"
                "// they are: those that glibc %s's iswprint rejects in C.UTF-8\n"
                "// (unassigned code points, U+2028 and U+2029, the noncharacters such as\n"
                "// U+FFFE). GNU ls escapes the same ones, so the reports show names as it\n"
                "// does, whatever the local C library says. Made by\n"
                "// common/tools/make-unprintable.cpp, a range a pair.\n"
                "#pragma once\n\n#include <cstdint>\n\nnamespace testset {\n\n"
                "inline const std::uint32_t unprintable_ranges[][2] = {\n",
                gnu_get_libc_version());
    long first = -1;
    for (long code = 0xA0; code <= 0x110000; code++) {
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        const bool rejected =
            code <= 0x10FFFF && (surrogate || std::iswprint(static_cast<wint_t>(code)) == 0);
        if (rejected && first < 0)
            first = code;
        if (!rejected && first >= 0) {
            std::printf("{0x%lX, 0x%lX},\n", first, code - 1);
            first = -1;
        }
    }
    std::printf("};\n\n} // namespace testset\n");
    return 0;
}
