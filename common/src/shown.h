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

// A line of a file in double quotes, with a quote, a backslash and each
// control character written as an escape, as C would write it.
inline std::string quoted_line(const std::string &text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        if (ch == '"' || ch == '\\' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f))
            out += ch;
        else
            out += escaped(std::string(1, ch));
    }
    return out + "\"";
}

} // namespace testset
