// How much a model request may carry for the chosen model, and about how much one carries,
// judged before the request is built or sent: a request beyond the model's context window can
// only fail, after a long upload, and a large one costs its size again at every copy.
//
// Called from command bodies and run tasks on any thread; the model lists asked for are kept
// for the life of the process behind a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/selection.h"
#include "infra/chat/document_blocks.h"
#include "lib/app_state.h"

namespace qlmr::commands {

// What every client asks the model to leave for its answer (the clients' output limit).
inline constexpr std::uint64_t reserved_output_tokens = 8192;

// About how many tokens `bytes` bytes of UTF-8 make, rounded up: one for every three bytes.
// Tokenisers give English prose about four bytes a token and most other scripts about three,
// so this never reads a request as smaller than the provider will count it.
[[nodiscard]] std::uint64_t estimated_tokens(std::size_t bytes);

// The bytes a document's text brings into a prompt: its paragraphs with a line feed each, and
// room for the block's fence and attributes; 0 for a document without text.
[[nodiscard]] std::size_t document_text_bytes(const infra::chat::CachedDocument& document);

struct ModelWindow {
    std::uint64_t tokens = 0;  // the model's context window
    bool listed = false;       // given by the provider's model list, not assumed
};

// The context window of the selection's model. The provider's model list is asked (once for
// the process per provider and address) only when `needed` tokens would not fit the window
// assumed for the provider, so a small request never waits for it; a model the list does not
// give a window for keeps the assumed one.
[[nodiscard]] ModelWindow model_window(const AppState& state, const RequiredSelection& selection,
                                       std::uint64_t needed);

// Whether `tokens` of request leave the window room for the answer.
[[nodiscard]] bool fits(std::uint64_t tokens, const ModelWindow& window);

}  // namespace qlmr::commands
