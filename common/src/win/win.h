// What the Windows files share among themselves, behind sys.h: names
// travel as UTF-8 and are made UTF-16 at each call.
#pragma once

#include "../sys.h"

#include <string>

#include <windows.h>

namespace testset::sys {

inline std::wstring wide(const std::string &text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string utf8(const wchar_t *text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// -1, with errno for err as the C runtime sets it for the errors that a
// file's calls meet (tempfile.cpp).
int failed(DWORD err);

// Whether path is something Windows cannot look up but can open, such as
// a Unix device behind a link under Wine (walk.cpp).
bool hidden_device(const char *path);

} // namespace testset::sys
