/*
 * Judges the end of a line by its last bytes of UTF-8. The tests build on one another: an item's
 * end includes a sentence's end, and a word asking for a reference counts only where no item ends.
 * They shorten views of the line and leave the caller's text as it was.
 */
#include "line_ends.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include "domain/text.h"

namespace extraction {
namespace {

std::string_view without_closers(std::string_view line) {
    // Passes repeat until one strips nothing, since closers nest in any order: of x)" the first
    // pass takes the quotation mark and the second the parenthesis.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view closer : {")", "]", "\"", "'", "\u201D", "\u2019", "\u00BB"}) {
            // Strictly longer, so that a line made up of closers keeps its last one and is not
            // stripped to nothing.
            if (line.size() > closer.size() && line.ends_with(closer)) {
                line.remove_suffix(closer.size());
                stripped = true;
            }
        }
    }
    return line;
}

}  // namespace

bool ends_sentence(std::string_view line) {
    // A closing bracket ends a line's sentence on its own: "(see clause 2.3)", "(Restrictions)".
    if (line.ends_with(')')) return true;
    const std::string_view end = without_closers(line);
    for (const char c : {'.', '?', '!', ':', ';'}) {
        if (end.ends_with(c)) return true;
    }
    return false;
}

bool ends_item(std::string_view line) {
    if (ends_sentence(line)) return true;
    for (const std::string_view joint : {"; and", "; or", ", and", ", or"}) {
        if (line.ends_with(joint)) return true;
    }
    return false;
}

bool ends_asking_reference(std::string_view line) {
    static constexpr std::string_view words[] = {
        "annex",      "appendix", "article",  "articles", "chapter",   "clause",     "clauses",      "exhibit",
        "item",       "items",    "note",     "para",     "paragraph", "paragraphs", "part",         "parts",
        "regulation", "rule",     "schedule", "section",  "sections",  "subclause",  "subparagraph", "subsection",
        "and",        "at",       "by",       "from",     "in",        "into",       "of",           "or",
        "per",        "see",      "to",       "under",    "with",      "within",
    };
    // Needed before the word list, which holds "and" and "or": "the Buyer; or" ends an item and
    // asks for nothing.
    if (ends_item(line)) return false;
    const std::size_t space = line.find_last_of(' ');
    const std::string_view last = space == std::string_view::npos ? line : line.substr(space + 1);
    // A heading in capitals ("SCHEDULE") asks for nothing.
    if (last.size() > 12 ||
        (last.size() > 1 && std::ranges::none_of(last, [](char c) { return c >= 'a' && c <= 'z'; }))) {
        return false;
    }
    std::string lower(last);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    // "sub-clause" becomes "subclause", the spelling in the list.
    if (lower.starts_with("sub-")) lower.erase(3, 1);
    return std::ranges::find(words, lower) != std::end(words);
}

bool ends_with_leader(std::string_view line) {
    constexpr std::size_t leader_dots = 5;
    constexpr std::size_t code_length = 4;
    const auto last_word = [&] {
        const std::size_t space = line.find_last_of(' ');
        return space == std::string_view::npos ? line : line.substr(space + 1);
    };
    const auto dots = [](std::string_view word) {
        return !word.empty() && word.find_first_not_of('.') == std::string_view::npos;
    };
    const auto drop = [&](std::string_view word) {
        line.remove_suffix(word.size());
        while (line.ends_with(' ')) line.remove_suffix(1);
    };
    if (const std::string_view code = last_word(); !dots(code) && code.size() <= code_length) drop(code);
    std::size_t count = 0;
    // An exhausted line yields an empty word, which dots() refuses, so the loop ends.
    for (std::string_view word = last_word(); dots(word); word = last_word()) {
        count += word.size();
        drop(word);
    }
    return count >= leader_dots;
}

bool ends_with_hyphen(std::string_view line) {
    for (const std::string_view hyphen : {"-", "\u2010", "\u00AD"}) {
        if (!line.ends_with(hyphen)) continue;
        // A hyphen breaks a word after any character but a space: "(\u03bc, \u03c4)-" and
        // "Hiawatha_-" go on as one word, "payable -" is a dash the next line's words follow
        // after a space.
        line.remove_suffix(hyphen.size());
        // The character before it alone, decoded from its lead byte: a paragraph's buffer is
        // asked at every line.
        if (line.empty()) return false;
        // Steps back over UTF-8 continuation bytes (10xxxxxx), three at most, as a character has
        // up to four bytes: in "é-" it moves from A9 to C3.
        std::size_t lead = line.size() - 1;
        while (lead > 0 && line.size() - lead < 4 && (static_cast<unsigned char>(line[lead]) & 0xC0) == 0x80) --lead;
        const std::u32string before = domain::to_code_points(line.substr(lead));
        return !before.empty() && !domain::is_white_space(before.back());
    }
    return false;
}

}  // namespace extraction
