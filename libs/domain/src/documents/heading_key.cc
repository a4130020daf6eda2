/*
 * Recognises the clause number or label that opens a text and returns it as a key, or nullopt when
 * the text reads as prose. parse_heading_key skips leading white space and tries three shapes in
 * turn: a dotted number, parenthesised groups alone, and a word such as Schedule with an
 * identifier. The first two end in take_heading_key, which rejects a match that runs straight into
 * a letter or digit.
 */
#include "domain/documents/heading_key.h"

#include <algorithm>
#include <array>

#include "domain/text.h"

namespace domain::documents {
namespace {

using namespace std::string_view_literals;

// Clause numbers are ASCII throughout: a full-width digit or an accented letter is neither.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_letter_or_digit(char32_t c) { return is_letter(c) || is_digit(c); }

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

bool starts_with_ignoring_ascii_case(std::u32string_view text, std::u32string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char32_t a, char32_t b) { return ascii_lower(a) == ascii_lower(b); });
}

std::size_t skip_white_space(std::u32string_view text, std::size_t at) {
    while (at < text.size() && is_white_space(text[at])) ++at;
    return at;
}

// In "4.2(a) Rent" the loop reads 4, goes on past the stop to 2, then takes the group, giving
// "4.2(a)".
std::optional<std::string> dotted_number_key(std::u32string_view t) {
    std::size_t p = 0;
    bool dot_seen = false;
    for (;;) {
        const std::size_t start = p;
        while (p < t.size() && is_digit(t[p])) ++p;
        const std::size_t digits = p - start;
        // Four digits are a year or an amount, not a clause.
        if (digits == 0 || digits > 3) return std::nullopt;
        if (p < t.size() && t[p] == U'.') {
            // A stop leads on only when a digit follows. Otherwise it ends the number, and is
            // enough to accept a lone one: "1. Definitions" gives "1".
            if (p + 1 < t.size() && is_digit(t[p + 1])) {
                dot_seen = true;
                ++p;
                continue;
            }
            return take_heading_key(t, skip_parenthesised_groups(t, p + 1).position);
        }
        const ParenthesisedGroups groups = skip_parenthesised_groups(t, p);
        // A bare number ("1 Definitions") opens ordinary prose too often to count.
        if (!dot_seen && !groups.taken) return std::nullopt;
        return take_heading_key(t, groups.position);
    }
}

bool is_roman_digit(char32_t c) { return U"IVXLCDMivxlcdm"sv.find(c) != std::u32string_view::npos; }

// Up to seven Roman digits, up to three decimal digits or a single letter pass, so "XIV", "12" and
// "B" do but "of" does not.
bool is_label_identifier(std::u32string_view id) {
    if (id.empty()) return false;
    if (id.size() <= 7 && std::ranges::all_of(id, is_roman_digit)) return true;
    if (id.size() <= 3 && std::ranges::all_of(id, is_digit)) return true;
    return id.size() == 1 && is_letter(id[0]);
}

std::optional<std::string> label_key(std::u32string_view t) {
    constexpr std::array labels{U"Schedule"sv, U"Annexure"sv, U"Part"sv};
    const auto label =
        std::ranges::find_if(labels, [&](std::u32string_view l) { return starts_with_ignoring_ascii_case(t, l); });
    if (label == labels.end()) return std::nullopt;

    std::size_t p = label->size();
    // Only a plain space: "Schedule\t2" is more often a table cell than a heading.
    if (p >= t.size() || t[p] != U' ') return std::nullopt;
    p = skip_white_space(t, p + 1);
    const std::size_t id_start = p;
    while (p < t.size() && is_letter_or_digit(t[p])) ++p;
    const std::u32string_view id = t.substr(id_start, p - id_start);
    if (!is_label_identifier(id)) return std::nullopt;
    p = skip_white_space(t, p);
    // "Part 12 of the Act" is a reference in prose, not a heading.
    if (p < t.size() && U"\u2014\u2013-:.,;"sv.find(t[p]) == std::u32string_view::npos) {
        return std::nullopt;
    }
    // The label keeps the capitals of the text and the gap becomes one space: "SCHEDULE   2 -
    // Rent" gives "SCHEDULE 2".
    return to_utf8(t.substr(0, label->size())) + " " + to_utf8(id);
}

}  // namespace

// The position moves only past a complete group of one to six letters or digits: "(a)(ii) x" is
// taken up to the space, "(a)(see below)" just to the end of "(a)".
ParenthesisedGroups skip_parenthesised_groups(std::u32string_view text, std::size_t position) {
    ParenthesisedGroups result{.position = position, .taken = false};
    std::size_t& p = result.position;
    while (p < text.size() && text[p] == U'(') {
        std::size_t q = p + 1;
        std::size_t taken = 0;
        while (taken < 6 && q < text.size() && is_letter_or_digit(text[q])) {
            ++q;
            ++taken;
        }
        if (q >= text.size() || taken == 0 || text[q] != U')') break;
        p = q + 1;
        result.taken = true;
    }
    return result;
}

std::optional<std::string> take_heading_key(std::u32string_view text, std::size_t position) {
    position = std::min(position, text.size());
    // The number must end here: "4.2a" gives no key rather than "4.2".
    if (position < text.size() && is_letter_or_digit(text[position])) return std::nullopt;
    // A closing stop is not part of the key: "12." gives "12".
    std::u32string_view key = text.substr(0, position);
    while (!key.empty() && key.back() == U'.') key.remove_suffix(1);
    if (key.empty()) return std::nullopt;
    return to_utf8(key);
}

std::optional<std::string> parse_heading_key(std::string_view text) {
    const std::u32string chars = to_code_points(text);
    // t is a view into chars, so chars must stay alive until the key has been copied out as UTF-8.
    const std::u32string_view t = std::u32string_view(chars).substr(skip_white_space(chars, 0));
    if (auto key = dotted_number_key(t)) return key;
    if (const ParenthesisedGroups groups = skip_parenthesised_groups(t, 0); groups.taken) {
        return take_heading_key(t, groups.position);
    }
    return label_key(t);
}

}  // namespace domain::documents
