// How a printed line opens, as the layout, the paragraph step and the running-line pass read
// it: with a clause number, a list's marker, a choice's box, or the next item of the list
// that a paragraph opened. How it ends is line_ends.h. Pure, safe from any thread.
#pragma once

#include <string_view>

namespace extraction {

[[nodiscard]] bool ascii_letter(char c);

// Whether the line opens with a clause number: the domain's heading key ("1.", "2.1(a)",
// "Schedule 2"), which a paragraph's record carries. A numbered line is never a running line.
[[nodiscard]] bool opens_with_clause_number(std::string_view line);

// A list's marker opens the line: a clause number, or a short first word ending in "." or ")"
// ("a.", "ii)").
[[nodiscard]] bool opens_with_marker(std::string_view line);

// A lettered item's marker that the clause-number grammar leaves unkeyed, text after it
// ("a. if the other party").
[[nodiscard]] bool opens_with_letter(std::string_view line);

// A choice's box at the line's start, text after it: "[ ]" or "( x )" with spaces inside, so
// that a clause "(a)" or "(x)" is none, or a ballot box glyph.
[[nodiscard]] bool opens_with_checkbox(std::string_view line);

// Whether the paragraph so far runs inline the enumeration that a line opening with the
// clause number `key` continues: "(b)" after an "(a)" within the paragraph, not at its start,
// is the same sentence wrapped.
[[nodiscard]] bool continues_inline(std::string_view paragraph, std::string_view key);

// Whether a line opening with the clause number `key` is the item after the one whose number
// `opening` opened the paragraph: "(2)" after "(1)", "4.3" after "4.2", or "(b)" after "2.1(a)".
[[nodiscard]] bool next_item(std::string_view opening, std::string_view key);

// Whether the clause number `key` opening the line is a reference going on, not an item:
// followed by ",", "of", "and", "or", "above" or "below" ("4.3, and", "(2) of this section"),
// or, where the line before ends with a word asking for a reference (`asked`), by a word in
// lower case ("paragraph" / "(b) the Buyer may"). A label's key ("Schedule 3") never is.
[[nodiscard]] bool opens_reference(std::string_view line, std::string_view key, bool asked);

}  // namespace extraction
