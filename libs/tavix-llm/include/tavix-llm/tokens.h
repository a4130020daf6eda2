// About how many tokens a text makes for a model, judged by the kind of text rather than its
// bytes alone, so that a window is neither refused for English prose nor overrun by figures.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavix::llm {

// Running words in Latin script, with the single spaces between them, about four bytes a token
// but at least a token a word (and single letters apart a token each, with the space between);
// each run of up to three digits, of punctuation or of white space a token of its own (a
// tokeniser never joins a digit to a space or a letter); a token for each CJK character and
// each pictograph; other scripts about three bytes a token. Rounded up; never less than a
// tokeniser counts for figures, tables, hex runs, spaced letters and emoji, within about a
// fifth of it for prose.
[[nodiscard]] std::uint64_t estimated_tokens(std::string_view text);

}  // namespace tavix::llm
