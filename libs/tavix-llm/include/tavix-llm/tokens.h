// About how many tokens a text makes for a model, judged by the kind of text rather than its
// bytes alone, so that a window is neither refused for English prose nor overrun by figures.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavix::llm {

// Running words in Latin script, with the single spaces between them, about four bytes a token;
// each run of up to three digits, of punctuation or of white space a token of its own (a
// tokeniser never joins a digit to a space); a token for each CJK character; other scripts
// about three bytes a token. Rounded up; never less than a tokeniser counts for figures and
// tables, within about a fifth of it for prose.
[[nodiscard]] std::uint64_t estimated_tokens(std::string_view text);

}  // namespace tavix::llm
