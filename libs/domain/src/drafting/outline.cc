/*
 * Turns a nested outline into a matching tree in which each node carries its printed number. The
 * depth picks the style, "1." then "1.1" then "(a)" then "(i)" for all deeper levels, and only the
 * second level reads the parent's label. Numbers come from the position among siblings, so moving
 * or removing an item renumbers those after it.
 */
#include "domain/drafting/outline.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace domain::drafting {
namespace {

// Bijective base 26: 26 is "z", 27 "aa".
std::string letters(std::size_t n) {
    std::string out;
    // There is no zero digit, so one is taken off before both the remainder and the division: 28
    // gives 'b', then 1 gives 'a', reversed to "ab". Zero gives an empty string.
    while (n > 0) {
        out.push_back(static_cast<char>('a' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    std::ranges::reverse(out);
    return out;
}

// Greedy and unbounded above: 4000 is "mmmm".
std::string roman(std::size_t n) {
    static constexpr std::array<std::pair<std::size_t, std::string_view>, 13> pairs{{
        {1000, "m"},
        {900, "cm"},
        {500, "d"},
        {400, "cd"},
        {100, "c"},
        {90, "xc"},
        {50, "l"},
        {40, "xl"},
        {10, "x"},
        {9, "ix"},
        {5, "v"},
        {4, "iv"},
        {1, "i"},
    }};
    std::string out;
    for (const auto& [value, text] : pairs) {
        for (; n >= value; n -= value) out += text;
    }
    return out;
}

std::string label(std::size_t n, std::size_t depth, std::optional<std::string_view> parent) {
    switch (depth) {
        case 0: return fmt::format("{}.", n);
        case 1: {
            std::string_view base = parent.value_or("");
            // The parent "2." loses its dot, so its third child is "2.3" and not "2..3".
            if (base.ends_with('.')) base.remove_suffix(1);
            return fmt::format("{}.{}", base, n);
        }
        case 2: return fmt::format("({})", letters(n));
        default: return fmt::format("({})", roman(n));
    }
}

}  // namespace

std::vector<NumberedNode> number_draft_outline(std::span<const OutlineItem> items) {
    return number_outline(items, 0, std::nullopt);
}

std::vector<NumberedNode> number_outline(std::span<const OutlineItem> siblings, std::size_t depth,
                                         std::optional<std::string_view> parent_label) {
    std::vector<NumberedNode> nodes;
    nodes.reserve(siblings.size());
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        const OutlineItem& item = siblings[i];
        std::string number = label(i + 1, depth, parent_label);
        // The children borrow a view of number, so they must be built before the next line moves
        // it away.
        std::vector<NumberedNode> children = number_outline(item.children, depth + 1, number);
        nodes.push_back({std::move(number), item.text, std::move(children)});
    }
    return nodes;
}

}  // namespace domain::drafting
