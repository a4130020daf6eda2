/*
 * Tells how a line opens and whether its number carries on what came before. Clause numbers are
 * recognised by the domain's parser; functions that take a `key` use the number as the caller
 * gives it and compare it with the text or with an earlier key. For the next item, keys are cut
 * into parts and the last part must be one step on as a number, a letter or a roman numeral.
 * Nothing is kept between calls.
 */
#include "line_starts.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "domain/documents/heading_key.h"

namespace extraction {
namespace {

// A list's marker is this many characters at most ("a.", "ii)", "10.").
constexpr std::size_t marker_length = 4;

// The short first word a list's item opens with, ending in "." or ")"; empty for none.
std::string_view list_marker(std::string_view line) {
    // Without a space the whole line is the word. Length counts the brackets: "(iv)" fits, "(iii)"
    // is one too long.
    const std::string_view word = line.substr(0, line.find(' '));
    return word.size() <= marker_length && (word.ends_with('.') || word.ends_with(')')) ? word : std::string_view{};
}

// Reads from the right and subtracts a digit smaller than the largest seen so far: in "iv" 5 is
// added, then 1 taken off, giving 4. Returns 0 for empty text or a character other than i, v, x
// and l in either case. Loose spellings pass ("iiii" is 4), so label_follows also compares the
// written form.
int roman_value(std::string_view text) {
    int value = 0;
    int last = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const char c = static_cast<char>(*it | 0x20);
        const int digit = c == 'i' ? 1 : c == 'v' ? 5 : c == 'x' ? 10 : c == 'l' ? 50 : 0;
        if (digit == 0) return 0;
        value += digit < last ? -digit : digit;
        last = std::max(last, digit);
    }
    return value;
}

std::string roman(int value, bool upper) {
    static constexpr std::pair<int, std::string_view> numerals[] = {{50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"},
                                                                    {5, "v"},  {4, "iv"},  {1, "i"}};
    std::string out;
    // Greedy from the largest step, with the subtractive pairs as steps of their own: 14 gives
    // "x", then "iv".
    for (const auto& [step, letters] : numerals) {
        for (; value >= step; value -= step) out += letters;
    }
    if (upper) {
        for (char& c : out) c = static_cast<char>(c & ~0x20);
    }
    return out;
}

// A clause number's parts, each a dotted group ("2") or a parenthesised label ("(a)"):
// "2.1(a)" is "2", "1", "(a)". None for a label's key ("Schedule 2").
std::vector<std::string_view> key_parts(std::string_view key) {
    std::vector<std::string_view> parts;
    if (key.empty() || (key[0] != '(' && (key[0] < '0' || key[0] > '9'))) return parts;
    for (std::size_t at = 0; at < key.size();) {
        if (key[at] == '.') {
            ++at;
            continue;
        }
        // In "2.1(a)" the group "2" ends at the dot, "1" at the parenthesis, and "(a)" runs
        // through its closing one. An unclosed parenthesis takes the rest of the key.
        std::size_t end = key[at] == '(' ? key.find(')', at) : key.find_first_of(".(", at);
        if (key[at] == '(' && end != std::string_view::npos) ++end;
        parts.push_back(key.substr(at, end == std::string_view::npos ? key.size() - at : end - at));
        at = end == std::string_view::npos ? key.size() : end;
    }
    return parts;
}

// Whether the label `next` is the one after `label`, both dotted or both parenthesised: a
// number one higher, the next letter in the same case, or the next roman numeral.
bool label_follows(std::string_view label, std::string_view next) {
    const bool bracketed = label.starts_with('(');
    if (bracketed != next.starts_with('(')) return false;
    if (bracketed) {
        label = label.substr(1, label.size() - 2);
        next = next.substr(1, next.size() - 2);
    }
    // Also keeps empty text from std::stoi, which throws on it, since digits() is true of empty
    // text.
    if (label.empty() || next.empty()) return false;
    const auto digits = [](std::string_view text) {
        return text.size() <= 3 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digits(label) && digits(next)) return std::stoi(std::string(next)) == std::stoi(std::string(label)) + 1;
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    // Letters come before roman numerals, so "h" to "i" and "i" to "j" both pass here, while "i"
    // to "ii" is left to the numerals.
    if (label.size() == 1 && next.size() == 1 && ascii_letter(label[0]) && next[0] == label[0] + 1 &&
        upper(label[0]) == upper(next[0])) {
        return true;
    }
    const int value = roman_value(label);
    // The written form must match too: "iiii" after "iii" has the value 4 but is not "iv", and
    // "ii" after "I" differs in case.
    return value > 0 && roman_value(next) == value + 1 && roman(value + 1, upper(label[0])) == next;
}

}  // namespace

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool opens_with_clause_number(std::string_view line) { return domain::documents::parse_heading_key(line).has_value(); }

bool opens_with_marker(std::string_view line) { return opens_with_clause_number(line) || !list_marker(line).empty(); }

bool opens_with_letter(std::string_view line) {
    const std::string_view marker = list_marker(line);
    // list_marker cut at the first space, so after a two-character marker line[2] is that space
    // and line[3] must begin the text.
    return marker.size() == 2 && ascii_letter(marker[0]) && marker[1] == '.' && line.size() > 3 && line[3] != ' ';
}

bool opens_with_checkbox(std::string_view text) {
    std::size_t at = 0;
    const auto spaces = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] == ' ') ++at;
        return at > from;
    };
    static constexpr std::string_view glyphs[] = {"\u2610", "\u2611", "\u2612"};
    if (const auto* glyph = std::ranges::find_if(glyphs, [&](std::string_view box) { return text.starts_with(box); });
        glyph != std::end(glyphs)) {
        at = glyph->size();
    } else {
        if (text.empty() || (text[0] != '[' && text[0] != '(')) return false;
        const char close = text[0] == '[' ? ']' : ')';
        at = 1;
        if (!spaces()) return false;
        if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
            ++at;
            // A mark needs a space on its other side as well: "( x)" fails here.
            if (!spaces()) return false;
        }
        if (at == text.size() || text[at] != close) return false;
        ++at;
    }
    return spaces() && at < text.size();
}

bool continues_inline(std::string_view paragraph, std::string_view key) {
    if (key.size() < 3 || key.front() != '(' || key.back() != ')') return false;
    const std::string_view label = key.substr(1, key.size() - 2);
    // A label can be read in more than one way, so each possible predecessor is collected: "(v)"
    // gives "u" and "iv". "(a)" and "(1)" give none, so they never continue a paragraph.
    std::vector<std::string> before;
    if (label.size() == 1 && ascii_letter(label[0]) && (label[0] | 0x20) != 'a') {
        before.emplace_back(1, static_cast<char>(label[0] - 1));
    }
    if (std::ranges::all_of(label, [](char c) { return c >= '0' && c <= '9'; }) && label.size() <= 3) {
        const int number = std::stoi(std::string(label));
        if (number > 1) before.push_back(std::to_string(number - 1));
    }
    if (const int value = roman_value(label); value > 1) {
        before.push_back(roman(value - 1, label[0] >= 'A' && label[0] <= 'Z'));
    }
    return std::ranges::any_of(before, [&](const std::string& label_before) {
        const std::string marker = "(" + label_before + ")";
        // The first occurrence decides. At position 0 it is the paragraph's own number, not an
        // enumeration within the sentence.
        const std::size_t at = paragraph.find(marker);
        return at != std::string_view::npos && at > 0;
    });
}

bool opens_reference(std::string_view line, std::string_view key, bool asked) {
    // A label's key ("Schedule 3, line 48") is no item that follows on.
    if (key.empty() || ascii_letter(key[0]) || !line.starts_with(key)) return false;
    std::string_view rest = line.substr(key.size());
    while (rest.starts_with('.')) rest.remove_prefix(1);
    if (rest.starts_with(',')) return true;
    if (!rest.starts_with(' ')) return false;
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const std::string_view word = rest.substr(0, rest.find_first_of(" ,;:."));
    static constexpr std::string_view words[] = {"of", "and", "or", "above", "below"};
    if (std::ranges::find(words, word) != std::end(words)) return true;
    // After a word asking for a reference, a lower-case word goes on with the sentence.
    return asked && !word.empty() && word[0] >= 'a' && word[0] <= 'z';
}

bool next_item(std::string_view opening, std::string_view key) {
    const auto before = key_parts(opening);
    const auto parts = key_parts(key);
    // Also guards back() and end() - 1 below, which need at least one part.
    if (before.empty() || parts.empty()) return false;
    if (parts.size() == 1 && before.size() > 1 && parts[0].starts_with('(')) {
        return label_follows(before.back(), parts[0]);
    }
    // Same depth and same leading parts: "4.3" follows "4.2", but "5.1" does not, since "5" is not
    // "4".
    return parts.size() == before.size() && std::equal(parts.begin(), parts.end() - 1, before.begin()) &&
           label_follows(before.back(), parts.back());
}

}  // namespace extraction
