// Names as the reports show them: on one line, whatever the name holds.
#pragma once

#include <string>

namespace testset {

// name with each control character written as an escape (\n, \t, \r or
// \ooo), so that a report stays one line and sends nothing to a terminal.
inline std::string escaped(const std::string &name) {
    std::string out;
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        out += '\\';
        if (c == '\n') {
            out += 'n';
        } else if (c == '\t') {
            out += 't';
        } else if (c == '\r') {
            out += 'r';
        } else {
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out;
}

// As escaped(), and an empty name as '', so that it can be seen.
inline std::string shown(const std::string &name) {
    return name.empty() ? "''" : escaped(name);
}

} // namespace testset
