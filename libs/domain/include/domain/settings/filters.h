// Small filters that choose which items take part in a model job: the models a job role may
// use (model routing), and the texts and prompt pieces that go into a prompt (prompt
// assembly). Pure; none fails or changes its inputs. Safe from any thread; a cursor belongs
// to one caller at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/value_sets.h"

namespace domain::settings {

// The two flags of a provider's model-list entry that the candidate rule reads; none means
// the provider did not report the flag.
struct ModelCapabilities {
    std::optional<bool> embedding;
    std::optional<bool> supports_image_input;
};

// Embedding models serve no role; the reading role (page images into text) also refuses a
// model reported to take no image input. Unreported: not an embedding model, takes images.
[[nodiscard]] bool is_candidate_for_job(const ModelCapabilities& model, ModelRole role);

// Every text not exactly equal to `excluded` (case and spacing count), in order, repeats kept.
[[nodiscard]] std::vector<std::string> other_than(std::span<const std::string> texts, std::string_view excluded);

// Holds a character that is not Unicode White_Space.
[[nodiscard]] bool is_nonblank_piece(std::string_view piece);

class PromptPieceCursor;

// The next non-blank piece, unchanged (not trimmed), or none once all are spent.
[[nodiscard]] std::optional<std::string_view> next_prompt_piece(PromptPieceCursor& cursor);

// A cursor over the pieces of one prompt: the leading piece, then the list. It refers to the
// caller's texts, which must outlive it.
class PromptPieceCursor {
public:
    PromptPieceCursor(std::optional<std::string_view> leading, std::span<const std::string> pieces)
        : leading_(leading), pieces_(pieces) {}

    friend std::optional<std::string_view> next_prompt_piece(PromptPieceCursor& cursor);

private:
    std::optional<std::string_view> leading_;  // cleared once considered
    std::span<const std::string> pieces_;
    std::size_t next_ = 0;
};

}  // namespace domain::settings
