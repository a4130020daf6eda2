/*
 * Reads and writes UTF-8 by hand. A lead byte below 0x80 is passed through directly, and anything
 * else goes to decode, which judges one sequence and reports its value, its length and whether it
 * is well formed. The validity check stops at the first bad sequence, while the repair copies good
 * ones unchanged and puts a replacement in for bad ones, then moves on by the chosen policy.
 * Encoding is the separate last step.
 */
#include "utf8/utf8.h"

namespace utf8 {

// Needs at < text.size(), since the lead byte is read without a check.
Sequence decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t trailing = 0;
    char32_t value = 0;
    // The second byte's range is what rules out overlong forms, surrogates and values above
    // U+10FFFF; every later byte is any continuation byte.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        value = lead & 0x0Fu;
        // E0 9F BF would give U+07FF, which fits in two bytes, so E0 needs a second byte of A0 or
        // more.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};  // a continuation byte or a lead no well-formed sequence starts with
    }
    std::size_t length = 1;
    for (; trailing > 0; --trailing, ++length) {
        // On failure, length counts only the bytes accepted so far. For E2 82 78 it is 2, so the
        // caller resumes at 78 and that byte is not lost.
        if (at + length >= text.size()) return {replacement_character, length, false};
        const auto byte = static_cast<unsigned char>(text[at + length]);
        if (byte < low || byte > high) return {replacement_character, length, false};
        value = (value << 6) | (byte & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {value, length, true};
}

bool is_valid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // Plain ASCII is by far the common case.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Sequence s = decode(text, at);
        if (!s.well_formed) return false;
        at += s.length;
    }
    return true;
}

std::string to_valid(std::string_view text, Replace replace) {
    std::string out;
    // Only a starting size: one bad byte can grow into the three-byte replacement.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out.push_back(text[at++]);
            continue;
        }
        const Sequence s = decode(text, at);
        if (s.well_formed) {
            out.append(text.substr(at, s.length));
            at += s.length;
        } else {
            out.append(replacement);
            // Stepping by 1 makes the leftover continuation bytes fail in turn, each adding its
            // own replacement.
            at += replace == Replace::MaximalSubpart ? s.length : 1;
        }
    }
    return out;
}

void append_beyond_ascii(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC gives E0|2, 80|02 and 80|2C, so E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace utf8
