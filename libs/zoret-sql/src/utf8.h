// Code points as messages about names and row values show them.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utf8/utf8.h"

namespace zoret::sql::detail {

// Decodes the code point at `pos` and advances past it; each byte of an ill-formed sequence
// reads as one U+FFFD, so a message shows how many bytes were bad.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
    return utf8::next_code_point(s, pos, utf8::Replace::EachByte);
}

// Marks that join the character before them; shown escaped so a message stays readable.
inline bool is_combining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
           (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Controls, invisible format characters, private-use and non-characters.
inline bool is_unprintable(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) || (c & 0xFFFE) == 0xFFFE || c >= 0xF0000;
}

// Appends `c` as it reads inside a quoted literal: tab, CR, LF, NUL, backslash and the quote
// itself as backslash escapes, invisible characters (and, where asked, a combining mark that
// would join the quote) as \u{hex}.
inline void append_escaped(std::string& out, char32_t c, char quote, bool escape_combining) {
    switch (c) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case U'\0': out += "\\0"; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
    } else if (is_unprintable(c) || (escape_combining && is_combining(c))) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        utf8::append(out, c);
    }
}

}  // namespace zoret::sql::detail
