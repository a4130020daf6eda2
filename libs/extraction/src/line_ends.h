// How a printed line ends, as the layout and the paragraph step read it: whether it ends a
// sentence, whether it ends a list item or the introduction to a list, and whether it breaks
// a word. Pure, safe from
// any thread.
#pragma once

#include <string_view>

namespace extraction {

// A closing parenthesis, or after any closing brackets and quotation marks ". ? ! : ;".
[[nodiscard]] bool ends_sentence(std::string_view line);

// A sentence's end, or an item that runs on into the next ("; and", "; or", ", and", ", or").
[[nodiscard]] bool ends_item(std::string_view line);

// A word that asks for the reference a wrapped line goes on with ("as set out in paragraph",
// "subject to", "under"), not after an item's joint ("; and").
[[nodiscard]] bool ends_asking_reference(std::string_view line);

// A leader to the line's code at the right: dots spaced out or run together, five at least
// (an ellipsis has three or four), then perhaps a short code ("Enter line 2 . . . . . 3.").
[[nodiscard]] bool ends_with_leader(std::string_view line);

// A word broken at the line's end: "-", the hyphen U+2010, or a soft hyphen (U+00AD), which
// typesetters draw as a hyphen where they break a word and which shows nothing anywhere else,
// right after any character but a space ("non-", "2019-", "(a)-"); after a space it is a dash.
[[nodiscard]] bool ends_with_hyphen(std::string_view line);

}  // namespace extraction
