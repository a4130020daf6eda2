// How a failed model call reads to the lawyer: what happened and what to do, in plain words,
// naming the provider the job ran on. The provider's or the transport's own text is for the
// log (the clients have withheld the key from it). Pure functions, safe from any thread, apart
// from `model_failure`, which also writes the log record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/common/value_sets.h"
#include "tavix-protocol/tool.h"

namespace qlmr::commands {

// "Anthropic", "Google Gemini", "OpenAI", "Fireworks"; any other id as it is.
[[nodiscard]] std::string_view provider_display_name(std::string_view provider_id);

// "this document is too long for the model chosen for tables (about 612,000 tokens; the model
// takes 200,000)": what is too long depends on the job; either figure may be unknown. With
// `kept`, the room the request leaves for the answer is named beside both figures ("about
// 14,000 tokens, and 8,192 kept for the answer; the model takes 20,000").
[[nodiscard]] std::string too_long_text(domain::ModelRole role, std::optional<std::uint64_t> tokens,
                                        std::optional<std::uint64_t> window,
                                        std::optional<std::uint64_t> kept = std::nullopt);

// "the model chosen for tables takes 3,000 tokens, which leaves no room beside the 8,192 kept
// for its answer — choose a model with a larger window in Settings → Model access": a request to a model whose
// window the answer's room alone fills, whatever the documents.
[[nodiscard]] std::string answer_room_text(domain::ModelRole role, std::uint64_t window, std::uint64_t kept);

// "612,000": a token count as a rough figure reads, to the nearest thousand from ten thousand on.
[[nodiscard]] std::string rough_count(std::uint64_t tokens);

// The plain words for a failed call on `provider_id` in a job of `role`. A failure that is no
// exchange's (a refused content, a cancelled call) keeps its own display text.
[[nodiscard]] std::string model_failure_words(std::string_view provider_id, domain::ModelRole role,
                                              const tavix::protocol::ToolError& error);

// The same words, after an error record under `log_target` that keeps the call's own text with
// the request's label and the provider.
[[nodiscard]] std::string model_failure(std::string_view log_target, std::string_view label,
                                        std::string_view provider_id, domain::ModelRole role,
                                        const tavix::protocol::ToolError& error);

}  // namespace qlmr::commands
