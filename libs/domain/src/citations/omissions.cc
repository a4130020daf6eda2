/*
 * Decides which stretches of a paragraph an elided quote may skip. The constructor walks the text
 * forwards, then backwards, and fills tables indexed by code point position; the queries
 * afterwards only look up and compare entries. Positions run from 0 to the text's length
 * inclusive, and callers must stay in that range, because no query checks its arguments against
 * it.
 */
#include "omissions.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "domain/citations/protocol.h"
#include "domain/text.h"
#include "sentence_ends.h"

namespace domain::citations {
namespace {

// What makes a word a word: a letter or digit, as the matcher keeps them.
bool is_word_character(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// A figure's digits stay together across these: "1,500,000", "4.2", "1 500" with a no-break,
// figure, thin or narrow space, "１，５００" and "٤٫٢٥" as fullwidth and Arabic texts write them.
bool is_figure_separator(char32_t c) {
    switch (c) {
        case U',':
        case U'.':
        case U'\'':
        case U'\u2019':
        case U'\u00a0':
        case U'\u2007':
        case U'\u2009':
        case U'\u202f':
        case U'\uff0c':
        case U'\uff0e':
        case U'\u066b':
        case U'\u066c': return true;
        default: return false;
    }
}

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'?' || c == U'!'; }

// Exactly three digits from `at`, then no digit: a group of thousands as "20 000 000" prints it.
bool group_of_three(std::u32string_view text, std::size_t at) {
    if (text.size() < at + 3) return false;
    for (std::size_t k = at; k < at + 3; ++k) {
        if (!is_digit(text[k])) return false;
    }
    return text.size() == at + 3 || !is_digit(text[at + 3]);
}

}  // namespace

Omissions::Omissions(std::u32string text) : text_(std::move(text)) {
    const std::size_t n = text_.size();
    words_before_.assign(n + 1, 0);
    word_seen_in_token_.assign(n, false);
    bool seen = false;
    // A word is a run without white space, counted at its first letter or digit: "a-b c" gives the
    // entries 0 1 1 1 1 2, so the hyphenated pair is one word.
    for (std::size_t i = 0; i < n; ++i) {
        const bool white = is_white_space(text_[i]);
        if (white) seen = false;
        word_seen_in_token_[i] = seen;
        const bool starts_word = !white && !seen && is_word_character(text_[i]);
        if (starts_word) seen = true;
        words_before_[i + 1] = words_before_[i] + (starts_word ? 1 : 0);
    }
    next_word_.assign(n + 1, n);
    token_end_.assign(n + 1, n);
    next_solid_.assign(n + 1, n);
    punctuation_end_.assign(n + 1, n);
    next_mark_.assign(n + 1, n);
    // Runs backwards because each entry copies its right neighbour; the entry n left at the end
    // means that nothing was found.
    for (std::size_t i = n; i-- > 0;) {
        const bool word = is_word_character(text_[i]);
        const bool white = is_white_space(text_[i]);
        next_word_[i] = word ? i : next_word_[i + 1];
        token_end_[i] = white ? i : token_end_[i + 1];
        next_solid_[i] = white ? next_solid_[i + 1] : i;
        punctuation_end_[i] = word || white ? i : punctuation_end_[i + 1];
        next_mark_[i] = is_sentence_mark(text_[i]) ? i : next_mark_[i + 1];
    }
    // Without sentence ends nothing can be left out safely: every stretch then holds one.
    next_end_.assign(n + 2, 0);
    if (const auto ends = sentence_ends(text_)) {
        // n + 1 lies past every valid end, so it stands for "no sentence end follows". The extra
        // entry keeps the lookup at begin + 1 valid when begin is n.
        next_end_.assign(n + 2, n + 1);
        for (const std::size_t end : *ends) next_end_[end] = end;
        for (std::size_t i = n + 1; i-- > 0;) next_end_[i] = std::min(next_end_[i], next_end_[i + 1]);
    }
    inside_figure_.assign(n + 1, false);
    for (std::size_t i = 1; i < n; ++i) {
        const char32_t c = text_[i];
        // In "1 500" the space joins, as a digit precedes it and exactly three follow, so
        // positions 1 to 4 are all inside the figure. In "12 50" it does not, and a cut at the
        // space is allowed.
        const bool joined = is_digit(c) ? is_digit(text_[i - 1]) || inside_figure_[i]
                                        : (is_figure_separator(c) || (c == U' ' && group_of_three(text_, i + 1))) &&
                                              is_digit(text_[i - 1]) && i + 1 < n && is_digit(text_[i + 1]);
        if (!joined) continue;
        inside_figure_[i] = true;
        if (!is_digit(c)) inside_figure_[i + 1] = true;
    }
}

bool Omissions::allowed(std::size_t begin, std::size_t end) const {
    // Where sentence ends are unknown the entry is 0, so even an empty stretch is refused.
    if (next_end_[begin + 1] <= end) return false;
    if (inside_figure_[begin] || inside_figure_[end]) return false;
    return words(begin, end) <= max_elided_words;
}

std::size_t Omissions::after_sentence_mark(std::size_t at) const {
    // A mark counts only inside the punctuation run starting here: for a stop and closing quote at
    // 4 and 5 the result is 6, while for ", yes." at 4 the mark lies at 9, past the run's end at
    // 5, and 4 is returned.
    return next_mark_[at] < punctuation_end_[at] ? punctuation_end_[at] : at;
}

std::size_t Omissions::after_white_space(std::size_t at) const { return next_solid_[at]; }

std::size_t Omissions::words(std::size_t begin, std::size_t end) const {
    std::size_t count = words_before_[end] - words_before_[begin];
    // The difference misses a word whose first letter lies before begin. For "can't go" from 4 it
    // gives 1, and the remaining "t" adds the second. The size test comes first because
    // word_seen_in_token_ has no entry for n.
    if (begin < text_.size() && word_seen_in_token_[begin] && next_word_[begin] < std::min(token_end_[begin], end)) {
        ++count;
    }
    return count;
}

}  // namespace domain::citations
