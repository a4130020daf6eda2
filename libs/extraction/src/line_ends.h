// How a printed line ends, as the layout and the paragraph step read it: whether it ends a
// sentence, and whether it ends a list item or the introduction to a list. Pure, safe from
// any thread.
#pragma once

#include <string_view>

namespace extraction {

// A closing parenthesis, or after any closing brackets and quotation marks ". ? ! : ;".
[[nodiscard]] bool ends_sentence(std::string_view line);

// A sentence's end, or an item that runs on into the next ("; and", "; or", ", and", ", or").
[[nodiscard]] bool ends_item(std::string_view line);

}  // namespace extraction
