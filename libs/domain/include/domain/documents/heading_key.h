// Clause numbers ("heading keys"): the number or label that opens a paragraph's text, as a PDF
// paragraph, a running line's test and a list item's start ask for it. Pure functions, safe
// from any thread.
//
// Texts are UTF-8; positions below are code points (an ill-formed UTF-8 sequence counts as
// one character, see domain/text.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace domain::documents {

struct ParenthesisedGroups {
    std::size_t position = 0;  // at the "(" of the group that failed, or past the last ")"
    bool taken = false;
};

// Skips "(x)" groups of 1 to 6 ASCII letters or digits from `position`.
[[nodiscard]] ParenthesisedGroups skip_parenthesised_groups(std::u32string_view text, std::size_t position);

// The key `text[0, position)` without trailing "."; none when an ASCII letter or digit
// follows at `position` or nothing is left.
[[nodiscard]] std::optional<std::string> take_heading_key(std::u32string_view text, std::size_t position);

// The clause number that opens the text: a dotted number ("1.", "2.1(a)(ii)"), parenthesised
// groups ("(a)") or a label ("Schedule 2", "Part XVIII", "Annexure B"); none otherwise.
[[nodiscard]] std::optional<std::string> parse_heading_key(std::string_view text);

}  // namespace domain::documents
