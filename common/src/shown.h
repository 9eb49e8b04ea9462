// Names as the reports show them: one line that a shell takes back as the
// name, the way GNU ls --quoting-style=shell-escape shows it.
#pragma once

#include "sys.h"
#include "unprintable.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace testset {

// A path as the user finds it: inside folder, the operand as typed, joined
// with the separator that it uses itself, else the platform's own; to a
// drive's current folder ("Z:"), with none. Without a folder, or for an
// absolute path, the path itself.
inline std::string in_folder(const char *folder, const std::string &path) {
    if (folder == nullptr || (!path.empty() && path[0] == '/'))
        return path;
    const std::string in = folder;
    const std::string::size_type last = in.find_last_of(sys::separators);
    if ((last != std::string::npos && last + 1 == in.size()) || sys::is_drive(in))
        return in + path;
    return in + (last != std::string::npos ? in[last] : sys::separators[0]) + path;
}

// The length of the printable UTF-8 character that starts text[i], or 0
// where a control character, DEL, a C1 control, a code point that
// unprintable.h names or a byte that is not part of valid UTF-8 stands
// there.
inline std::size_t printable(const std::string &text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return c >= 0x20 && c != 0x7f ? 1 : 0;
    const std::size_t len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > text.size())
        return 0;
    unsigned long code = c & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; k++) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    const bool overlong = (len == 3 && code < 0x800) || (len == 4 && code < 0x10000);
    if (overlong || code <= 0x9F || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    // The last range that starts at or before code.
    const auto *after = std::upper_bound(
        std::begin(unprintable_ranges), std::end(unprintable_ranges), code,
        [](unsigned long c, const std::uint32_t(&range)[2]) { return c < range[0]; });
    return after != std::begin(unprintable_ranges) && code <= after[-1][1] ? 0 : len;
}

// A byte as C writes it in a string: \n and its kind, else three octal digits.
inline std::string c_escape(unsigned char c) {
    static const char names[] = "\aa\bb\ff\nn\rr\tt\vv";
    for (const char *p = names; *p != '\0'; p += 2)
        if (static_cast<unsigned char>(*p) == c)
            return std::string("\\") + p[1];
    return std::string("\\") + static_cast<char>('0' + (c >> 6)) +
           static_cast<char>('0' + ((c >> 3) & 7)) + static_cast<char>('0' + (c & 7));
}

// name as a shell takes it back: as it is where it holds nothing a shell
// would read otherwise, else in single quotes, or double quotes for a
// single quote among otherwise plain text, with each character that
// cannot be shown as a $'\n' piece. always: quoted even where it need not
// be, as the usage errors show an argument. A separator of this platform's
// paths, such as Windows's "\", is plain.
inline std::string shown(const std::string &name, bool always = false) {
    const char *const also_plain = sys::separators;
    static const std::string plain_anywhere = "%+,-./:@]_";
    const auto plain = [&](char c, std::size_t at) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               plain_anywhere.find(c) != std::string::npos ||
               (c != '\0' && std::string(also_plain).find(c) != std::string::npos) ||
               ((c == '#' || c == '~') && at > 0) || ((c == '{' || c == '}') && name.size() > 1);
    };
    bool bare = !name.empty() && !always, quote = false, hidden = false, doubled = true;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = printable(name, i);
        if (len == 0) {
            bare = doubled = false;
            hidden = true;
            i++;
            continue;
        }
        const char c = name[i];
        if (len == 1 && !plain(c, i)) {
            bare = false;
            quote = quote || c == '\'';
        }
        // Only text that double quotes leave as it is, as ls has it: a
        // leading ~ or # is, another one is not.
        doubled =
            doubled && (len > 1 || c == '\'' || c == ' ' || ((c == '#' || c == '~') && i == 0) ||
                        (plain(c, i) && c != '#' && c != '~' && c != '{' && c != '}'));
        i += len;
    }
    if (bare)
        return name;
    if (quote && !hidden && doubled)
        return "\"" + name + "\"";
    // A quote as '\'', which also closes a $'...' piece of escapes before
    // it; other text after such a piece opens a quote again with ''.
    std::string out = "'";
    bool escaping = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = printable(name, i);
        if (len == 0) {
            out += escaping ? "" : "'$'";
            out += c_escape(static_cast<unsigned char>(name[i++]));
            escaping = true;
        } else if (name[i] == '\'') {
            out += "'\\''";
            escaping = false;
            i++;
        } else {
            out += escaping ? "''" : "";
            out += name.substr(i, len);
            escaping = false;
            i += len;
        }
    }
    return out + "'";
}

} // namespace testset
