// Where the sentences of one paragraph end, for the rule that an elided quote may not leave
// out the end of a sentence. Pure; safe from any thread (each thread keeps its own iterator).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace domain::citations {

// Each end as the position (a code point of `text`) where what follows it begins, ascending:
// ICU's sentence breaks with its English abbreviations, less those after "v.", "Co.", "No.",
// "ex rel." and an initial; and also a full stop closed by a quotation mark, ")" or "]", a
// full stop or a semicolon before a clause number ("… at any time. (b) …", "…; (b) …").
// Line breaks inside the paragraph end nothing. Nullopt when ICU cannot build its iterator.
[[nodiscard]] std::optional<std::vector<std::size_t>> sentence_ends(std::u32string_view text);

}  // namespace domain::citations
