/*
 * Small filters over models, texts and prompt pieces. The prompt cursor carries its position
 * between calls, so repeated calls to next_prompt_piece walk the pieces once.
 */
#include "domain/settings/filters.h"

#include <utility>

#include "domain/text.h"

namespace domain::settings {

// An unset embedding flag counts as not embedding, and an unset image flag as able to read images,
// so a model is dropped only on an explicit statement.
bool is_candidate_for_job(const ModelCapabilities& model, ModelRole role) {
    if (model.embedding.value_or(false)) return false;
    if (role == ModelRole::Reading) return model.supports_image_input.value_or(true);
    return true;
}

std::vector<std::string> other_than(std::span<const std::string> texts, std::string_view excluded) {
    std::vector<std::string> kept;
    for (const std::string& text : texts) {
        if (text != excluded) kept.push_back(text);
    }
    return kept;
}

bool is_nonblank_piece(std::string_view piece) { return !is_blank(piece); }

std::optional<std::string_view> next_prompt_piece(PromptPieceCursor& cursor) {
    // The leading piece is considered once, blank or not.
    const std::optional<std::string_view> leading = std::exchange(cursor.leading_, std::nullopt);
    if (leading && is_nonblank_piece(*leading)) return leading;
    while (cursor.next_ < cursor.pieces_.size()) {
        // The index moves on before the blank test, so a skipped piece is never looked at again.
        const std::string_view piece = cursor.pieces_[cursor.next_++];
        if (is_nonblank_piece(piece)) return piece;
    }
    return std::nullopt;
}

}  // namespace domain::settings
