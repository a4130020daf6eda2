// The system prompt that the chat and draft jobs share: the base text, how extra paragraphs
// join it, and the paragraph naming a matter's governing law and its other jurisdictions.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/common/value_sets.h"

namespace domain::prompts {

// Five paragraphs, one blank line between two, no line feed at the end (907 bytes).
extern const std::string_view base_system_prompt;

// The base system prompt, then each extra paragraph that is not blank, as given (untrimmed),
// every piece separated from the next by "\n\n".
[[nodiscard]] std::string build_system_prompt(const std::vector<std::string>& extra_paragraphs);

// How a jurisdiction is named in a prompt ("England and Wales", "the State of New York").
[[nodiscard]] std::string_view jurisdiction_prose_name(Jurisdiction jurisdiction);

// The governing law, then the other in-scope jurisdictions in their order (the governing law
// among them is named once), then how to weigh them; one line.
[[nodiscard]] std::string jurisdiction_paragraph(Jurisdiction governing_law,
                                                 const std::vector<Jurisdiction>& jurisdictions);

}  // namespace domain::prompts
