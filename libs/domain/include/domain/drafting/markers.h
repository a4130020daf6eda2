// The review-marker scan of a numbered draft: finds requests for a citation, questions for
// the lawyer ("[LAWYER TO CONFIRM: ...]") and unfilled placeholders ("[...]", "{{...}}"),
// each with a snippet of context. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "domain/drafting/outline.h"

namespace domain::drafting {

enum class WarningKind { CitationNeeded, Placeholder, LawyerToConfirm };

// "citationNeeded", "placeholder", "lawyerToConfirm".
[[nodiscard]] std::string_view to_text(WarningKind kind);

struct DraftWarning {
    std::string node_number;
    WarningKind kind = WarningKind::Placeholder;
    std::string snippet;
    friend bool operator==(const DraftWarning&, const DraftWarning&) = default;
};

// Appends the findings of every node, depth-first (a node, its children, its next sibling).
// Per node, all bracket findings come before all double-brace findings, each in text order.
// Linear in the length of each text.
void scan_draft_warnings(std::span<const NumberedNode> nodes, std::vector<DraftWarning>& warnings);

// The code points first..last of `text` with up to 20 more on each side, unchanged, narrowed
// to whole words: a word the 20 would cut, and white space at either edge, are left out.
[[nodiscard]] std::string warning_context(std::u32string_view text, std::size_t first, std::size_t last);

// {"nodeNumber", "kind", "snippet"}.
void to_json(nlohmann::ordered_json& out, const DraftWarning& warning);

}  // namespace domain::drafting
