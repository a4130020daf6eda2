/*
 * Text helpers that work on code points rather than bytes. UTF-8 is decoded front to back by a
 * decoder that moves the position along, and ICU answers the questions about characters outside
 * ASCII. Blankness and visibility are separate tests: is_blank looks only for white space, while
 * has_visible_text also discounts control and format characters, lone marks and fillers.
 */
#include "domain/text.h"

#include <unicode/uchar.h>

#include "utf8/utf8.h"

namespace domain {

// Each decoded code point uses up at least one byte, so the byte count is enough room.
std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) out.push_back(utf8::next_code_point(text, at));
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) utf8::append(out, c);
    return out;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) (void)utf8::next_code_point(text, at);
    return count;
}

bool is_white_space(char32_t c) {
    // ASCII's white space is tab to carriage return and the space; no property lookup for it.
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// Covers more than decimal digits: the Roman numeral U+2167 and the fraction U+00BD count too.
bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
    // U+00AA is the first alphabetic code point after ASCII, so nothing below it needs a lookup.
    if (c < 0xAA) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

std::string_view trim_white_space(std::string_view text) {
    // One forward walk: UTF-8 cannot be decoded backwards reliably once it may be ill-formed.
    std::size_t begin = text.size();
    // begin keeps the start of the first character that is not white space, end the position after
    // the latest one. For " a b " they finish at 1 and 4, which gives "a b".
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (is_white_space(utf8::next_code_point(text, at))) continue;
        if (begin == text.size()) begin = start;
        end = at;
    }
    // Blank text gives an empty view at the end of the input, still pointing into the same buffer.
    if (begin >= end) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

std::u32string_view trim_white_space(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_white_space(text[begin])) ++begin;
    while (end > begin && is_white_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

namespace {

// Marks count as invisible by themselves; an accented letter is still visible through its base
// letter. A zero-width space, U+200B, is a format character and not white space, so text made only
// of it is not blank yet has nothing visible.
[[nodiscard]] bool is_invisible(char32_t c) {
    if (c < 0x80) return c <= U' ' || c == 0x7F;
    switch (c) {
        case 0x115F:  // Hangul fillers
        case 0x1160:
        case 0x3164:
        case 0xFFA0:
        case 0x2800:  // the blank Braille pattern
            return true;
        default: break;
    }
    if (is_white_space(c)) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK: return true;
        default: return false;
    }
}

}  // namespace

bool has_visible_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!is_invisible(utf8::next_code_point(text, at))) return true;
    }
    return false;
}

// Zero marks an ill-formed sequence, so a caller stepping by the result has to handle it or it
// will not advance.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const utf8::Sequence s = utf8::decode(text, at);
    return s.well_formed ? s.length : 0;
}

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

}  // namespace domain
