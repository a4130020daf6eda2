#include "sentence_ends.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "domain/documents/heading_key.h"
#include "domain/text.h"

namespace domain::citations {
namespace {

using namespace std::string_view_literals;

// Abbreviations a legal text writes before a capital that ICU's English list lacks; an
// initial (one capital and a stop, as in "U. S.") is read apart.
constexpr std::array extra_abbreviations{U"v."sv, U"Co."sv, U"No."sv};

bool is_closing_mark(char32_t c) { return U"\"\u201d\u2019)]"sv.find(c) != std::u32string_view::npos; }

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The sentence iterator of this thread; null when ICU could not build one.
icu::BreakIterator* iterator() {
    thread_local const std::unique_ptr<icu::BreakIterator> built = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale english(ULOC_ENGLISH);
        std::unique_ptr<icu::FilteredBreakIteratorBuilder> builder(
            icu::FilteredBreakIteratorBuilder::createInstance(english, status));
        if (U_FAILURE(status) || !builder) return std::unique_ptr<icu::BreakIterator>();
        std::unique_ptr<icu::BreakIterator> plain(icu::BreakIterator::createSentenceInstance(english, status));
        if (U_FAILURE(status) || !plain) return std::unique_ptr<icu::BreakIterator>();
        // The builder takes the plain iterator over, whether or not it succeeds.
        std::unique_ptr<icu::BreakIterator> filtered(builder->build(plain.release(), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::BreakIterator>();
        return filtered;
    }();
    return built.get();
}

// The white-space-separated word that ends just before `end`.
std::u32string_view word_before(std::u32string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && !is_white_space(text[start - 1])) --start;
    return text.substr(start, end - start);
}

// Whether the full stop at `stop` closes one of the abbreviations above, not a sentence.
bool abbreviation_stop(std::u32string_view text, std::size_t stop) {
    const std::u32string_view word = word_before(text, stop + 1);
    if (std::ranges::find(extra_abbreviations, word) != extra_abbreviations.end()) return true;
    if (word.size() == 2 && u_isupper(static_cast<UChar32>(word[0]))) return true;
    if (word != U"rel.") return false;
    std::size_t before = stop + 1 - word.size();
    while (before > 0 && is_white_space(text[before - 1])) --before;
    return before < stop + 1 - word.size() && word_before(text, before) == U"ex";
}

// What ends before `next` (the first character after white space), read back over the white
// space: a stop that ends a sentence, one closed by a quotation mark or bracket, a semicolon,
// or none of them.
enum class Before { Nothing, Stop, ClosedStop, Semicolon };

Before ending_before(std::u32string_view text, std::size_t next) {
    std::size_t at = next;
    while (at > 0 && is_white_space(text[at - 1])) --at;
    if (at == next || at == 0) return Before::Nothing;
    if (text[at - 1] == U';') return Before::Semicolon;
    std::size_t marks = 0;
    while (at > 0 && is_closing_mark(text[at - 1])) {
        --at;
        ++marks;
    }
    if (at == 0 || text[at - 1] != U'.') return Before::Nothing;
    if (marks > 0) return Before::ClosedStop;
    return abbreviation_stop(text, at - 1) ? Before::Nothing : Before::Stop;
}

// The code points of `text` as ICU's UTF-16, each UTF-16 unit's code point noted.
struct Utf16 {
    icu::UnicodeString text;
    std::vector<std::size_t> code_point;  // per unit, and one past the end
};

Utf16 utf16_of(std::u32string_view text) {
    Utf16 out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = is_line_break(text[i]) ? U' ' : text[i];
        out.text.append(static_cast<UChar32>(c));
        out.code_point.resize(static_cast<std::size_t>(out.text.length()), i);
    }
    out.code_point.push_back(text.size());
    return out;
}

}  // namespace

std::optional<std::vector<std::size_t>> sentence_ends(std::u32string_view text) {
    icu::BreakIterator* breaks = iterator();
    if (breaks == nullptr) return std::nullopt;
    const Utf16 utf16 = utf16_of(text);
    breaks->setText(utf16.text);

    std::vector<std::size_t> ends;
    for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
        const std::size_t next = utf16.code_point[static_cast<std::size_t>(at)];
        if (next >= text.size()) break;
        // ICU breaks after "? " and "! " too; only a stop is asked about abbreviations.
        std::size_t last = next;
        while (last > 0 && is_white_space(text[last - 1])) --last;
        if (last > 0 && text[last - 1] == U'.' && last < next && abbreviation_stop(text, last - 1)) continue;
        ends.push_back(next);
    }
    // What ICU reads as one sentence but a lawyer does not: a stop closed by a mark before a
    // small letter, and a clause number after a stop or a semicolon.
    for (std::size_t next = 1; next < text.size(); ++next) {
        if (is_white_space(text[next]) || !is_white_space(text[next - 1])) continue;
        const Before before = ending_before(text, next);
        if (before == Before::Nothing) continue;
        // A stop closed by a quotation mark or a bracket ends its sentence whatever follows, so
        // only the others read what follows for a clause number.
        if (before == Before::ClosedStop || documents::parse_heading_key(to_utf8(text.substr(next, 24))).has_value()) {
            ends.push_back(next);
        }
    }
    std::ranges::sort(ends);
    const auto [first, last] = std::ranges::unique(ends);
    ends.erase(first, last);
    return ends;
}

}  // namespace domain::citations
