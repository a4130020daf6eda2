// Outline numbering for reading and exporting drafts: gives every item of an outline its
// label ("1.", "1.1", "(a)", "(iv)"). Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace domain::drafting {

struct OutlineItem {
    std::string text;
    std::vector<OutlineItem> children;
};

struct NumberedNode {
    std::string number;  // the label
    std::string text;
    std::vector<NumberedNode> children;
    friend bool operator==(const NumberedNode&, const NumberedNode&) = default;
};

// Labels by depth: 0 "n.", 1 the parent's label without its trailing "." then ".n",
// 2 "(letters)" in bijective base 26, 3 and deeper "(roman)". Siblings count from 1.
[[nodiscard]] std::vector<NumberedNode> number_draft_outline(std::span<const OutlineItem> items);

// The recursive step: `siblings` at `depth`, under a parent labelled `parent_label` (none at
// the top level). Only depth 1 uses the parent's label.
[[nodiscard]] std::vector<NumberedNode> number_outline(std::span<const OutlineItem> siblings, std::size_t depth,
                                                       std::optional<std::string_view> parent_label);

}  // namespace domain::drafting
