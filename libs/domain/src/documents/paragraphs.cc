/*
 * Turns the plain text of a document's pages into paragraphs that carry a page, a running index
 * and, where the text opens with one, a clause number. Lines are gathered in a buffer, and a blank
 * line, or a clause number after a finished line, sends the buffer out as one paragraph. Running
 * headers and footers are looked for across the pages before the index is given out. The same
 * clause number parser serves both the cutting and the final numbering, so a change to it moves
 * paragraph breaks as well.
 */
#include "domain/documents/paragraphs.h"

#include <algorithm>
#include <array>
#include <limits>

#include "domain/documents/boilerplate.h"
#include "domain/text.h"
#include "utf8/utf8.h"

namespace domain::documents {
namespace {

using namespace std::string_view_literals;

constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();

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

// Takes one run of digits per round and goes round again only when a dot has a digit straight
// after it. "12.3(a) Fees" reads "12", then "3", then the group "(a)", and gives "12.3(a)". In "1.
// Definitions" no digit follows the dot, so one level is enough and the key is "1".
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

bool is_label_identifier(std::u32string_view id) {
    if (id.empty()) return false;
    // Up to seven letters of the Roman set pass without a check that they form a real numeral.
    // "XVIII", "12" and "B" are identifiers; "12A" is not, being neither all Roman, all digits nor
    // a single letter.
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
    // The label and identifier keep the case of the text, but the gap between them becomes one
    // space: "PART   iv: Fees" gives "PART iv".
    return to_utf8(t.substr(0, label->size())) + " " + to_utf8(id);
}

// Whether a clause number at the start of the next line opens a paragraph: the line ends a
// sentence or introduces a list, or is a heading of its own (a short numbered line alone in
// its paragraph, or a line in capitals). A wrapped line that happens to begin with "(b)" or
// "2.1" in the middle of a sentence continues it.
bool ends_before_clause(std::string_view line, bool alone) {
    std::string_view end = line;
    // Closers can be nested in any order, so passes repeat until one strips nothing. A line ending
    // in a full stop, a bracket and a quote loses the quote in the first pass and the bracket in
    // the second, which bares the full stop.
    for (;;) {
        bool stripped = false;
        for (const std::string_view closer : {")", "]", "\"", "'", "\u201D", "\u2019", "\u00BB"}) {
            // The strict comparison leaves at least one character, so a line made of closers alone
            // is not emptied.
            if (end.size() > closer.size() && end.ends_with(closer)) {
                end.remove_suffix(closer.size());
                stripped = true;
            }
        }
        if (!stripped) break;
    }
    if (end.ends_with('.') || end.ends_with('?') || end.ends_with('!') || end.ends_with(':')) return true;
    // Only ASCII letters are looked at. "SCHEDULE OF FEES" passes; a bare "2.1" does not, as it
    // holds no capital, and must qualify as a short heading below.
    if (std::ranges::none_of(line, [](char c) { return c >= 'a' && c <= 'z'; }) &&
        std::ranges::any_of(line, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return true;
    }
    if (!alone || !parse_heading_key(line)) return false;
    constexpr std::size_t heading_words = 6;
    std::size_t words = 0;
    bool in_word = false;
    for (const char c : line) {
        const bool space = c == ' ' || c == '\t';
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words <= heading_words;
}

}  // namespace

// Moves the buffer into the page as one paragraph and leaves it empty for the next. An empty or
// all-blank buffer adds nothing, so callers may flush at every blank line without checking first.
void collapse_whitespace(std::string& buffer, std::vector<std::string>& page) {
    // Written as UTF-8 straight away: an ill-formed sequence still comes out as U+FFFD.
    std::string joined;
    joined.reserve(buffer.size());
    bool pending_space = false;
    for (std::size_t at = 0; at < buffer.size();) {
        const char32_t c = utf8::next_code_point(buffer, at);
        if (is_white_space(c)) {
            // A space is owed only once something has been written, which drops leading white
            // space. It is paid when the next visible character arrives, so trailing white space
            // is never written.
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined.push_back(' ');
        pending_space = false;
        utf8::append(joined, c);
    }
    buffer.clear();
    if (!joined.empty()) page.push_back(std::move(joined));
}

std::vector<std::string> split_page_text(std::string_view page_text) {
    std::vector<std::string> page;
    std::string buffer;
    // Points into page_text rather than into the buffer, so it stays valid when the buffer grows
    // or is cleared.
    std::string_view last_line;  // the buffer's last line
    bool alone = false;          // the only line in the buffer
    std::size_t at = 0;
    while (at < page_text.size()) {
        const std::size_t end = std::min(page_text.find('\n', at), page_text.size());
        std::string_view line = page_text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.empty()) {
            collapse_whitespace(buffer, page);
            continue;
        }
        if (!buffer.empty() && parse_heading_key(line) && ends_before_clause(last_line, alone)) {
            collapse_whitespace(buffer, page);
        }
        // Must be read before the append: it tells the next round whether this line is the
        // buffer's first, and so possibly a heading of its own.
        alone = buffer.empty();
        last_line = line;
        // A line broken after a hyphen continues the same word.
        if (!buffer.empty() && buffer.back() != '-') buffer.push_back(' ');
        buffer.append(line);
    }
    collapse_whitespace(buffer, page);
    return page;
}

// The result has exactly page_count entries. Pages without a text stay empty and keep their place,
// so later page numbers do not shift; texts beyond the count are ignored.
PageParagraphs split_pages(std::span<const std::string> page_texts, std::size_t page_count) {
    PageParagraphs pages(page_count);
    const std::size_t with_text = std::min(page_count, page_texts.size());
    for (std::size_t i = 0; i < with_text; ++i) pages[i] = split_page_text(page_texts[i]);
    return pages;
}

// Steps over groups of one to six ASCII letters or digits, back to back. From position 0, "(a)(ii)
// text" ends at 7. A group that is empty, too long or unclosed stops the walk in front of it, so
// "(including tax)" is left as prose.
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
    // A letter or digit directly after the number means it belongs to a longer token: "1.2a" has
    // no key.
    if (position < text.size() && is_letter_or_digit(text[position])) return std::nullopt;
    std::u32string_view key = text.substr(0, position);
    while (!key.empty() && key.back() == U'.') key.remove_suffix(1);
    if (key.empty()) return std::nullopt;
    return to_utf8(key);
}

// The forms are tried in turn: dotted number, parenthesised groups, then label. Once a group has
// been taken its verdict is final, and the label form is not tried.
std::optional<std::string> parse_heading_key(std::string_view text) {
    const std::u32string chars = to_code_points(text);
    const std::u32string_view t = std::u32string_view(chars).substr(skip_white_space(chars, 0));
    if (auto key = dotted_number_key(t)) return key;
    if (const ParenthesisedGroups groups = skip_parenthesised_groups(t, 0); groups.taken) {
        return take_heading_key(t, groups.position);
    }
    return label_key(t);
}

std::vector<Paragraph> build_paragraphs(const PageParagraphs& pages) {
    std::vector<Paragraph> paragraphs;
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Pages count from 1, and a page without paragraphs still uses up its number.
        const auto page = static_cast<std::uint32_t>(std::min<std::size_t>(i + 1, max_u32));
        for (const std::string& text : pages[i]) {
            paragraphs.push_back(Paragraph{
                .page = page,
                .index = index,
                .clause_number = parse_heading_key(text),
                .text = text,
            });
            // The index runs on across pages and stays at the 32-bit maximum instead of wrapping
            // to 0.
            if (index < max_u32) ++index;
        }
    }
    return paragraphs;
}

PdfParagraphs paragraphs_from_pages(std::span<const std::string> page_texts, std::size_t page_count) {
    PageParagraphs pages = split_pages(page_texts, page_count);
    PdfParagraphs result;
    // Settled before strip_running_lines gets the pages, so it speaks of the text as it was split,
    // not of what is left to build paragraphs from.
    result.any_paragraph = std::ranges::any_of(pages, [](const auto& p) { return !p.empty(); });
    if (!result.any_paragraph) return result;
    RunningLines lines = strip_running_lines(pages, page_count);
    result.paragraphs = build_paragraphs(pages);
    result.running_header = std::move(lines.header);
    result.running_footer = std::move(lines.footer);
    return result;
}

PdfParagraphs paragraphs_from_pages(std::span<const std::string> page_texts) {
    return paragraphs_from_pages(page_texts, page_texts.size());
}

}  // namespace domain::documents
