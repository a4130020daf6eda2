// The request of one section of a draft run: the system prompt and the one user message that
// ask the model for the section's body text. A reply with text is kept as it comes, and the review
// markers that the base system prompt asks for ("[LAWYER TO CONFIRM: …]") are what
// `scan_draft_warnings` (markers.h) later finds in it. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/drafting/draft_events.h"

namespace domain::drafting {

// Why a section whose reply is blank fails: white space is no text.
inline constexpr std::string_view no_text_returned = "the model returned no text";

inline constexpr std::string_view section_request_tag = "DRAFT_SECTION_REQUEST\n";
// Two line feeds at its end (214 bytes).
inline constexpr std::string_view section_instruction =
    "Draft this section of a legal document. Write plausible section prose grounded in the brief below and, if "
    "provided, the in-scope document text. Reply with the section's body text only \u2014 no heading, no "
    "metadata.\n\n";

// The brief of the one section written when a draft has none: draft the whole document.
[[nodiscard]] std::string whole_document_brief(std::string_view draft_title);

// The base system prompt, with the matter's jurisdiction paragraph when there is one.
[[nodiscard]] std::string draft_system_prompt(const std::optional<std::string>& jurisdiction);

// The user message of one section's request: the tag, the instruction, the draft's brief when it
// is not blank (trimmed), the section's title and brief (untrimmed), then the documents context
// when there is one. Every embedded text has its fence markers neutralised.
[[nodiscard]] std::string section_request_text(const std::optional<std::string>& draft_brief,
                                               const DraftSection& section,
                                               const std::optional<std::string>& documents_context);

// About how many tokens every section's request of a draft holds besides the section's own title
// and brief and the documents' blocks (whose figures the block cache keeps): the system prompt,
// the instruction and the draft's brief. Judged before any request is built.
[[nodiscard]] std::uint64_t section_request_shared_tokens(const std::optional<std::string>& draft_brief,
                                                          std::string_view system_prompt);

// About how many tokens a section's own title and brief add to its request.
[[nodiscard]] std::uint64_t section_request_own_tokens(std::string_view title, std::string_view brief);

// The section's text from the model's whole reply, untrimmed; a reply without a visible
// character (`has_visible_text`) fails with `no_text_returned`, so the section keeps the text it
// had.
[[nodiscard]] std::expected<std::string, std::string> read_section_reply(std::string reply);

}  // namespace domain::drafting
