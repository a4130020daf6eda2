/*
 * Checks the labels that outline numbering gives to items at different depths and positions. Small
 * trees go through number_draft_outline and are compared whole, so labels, text and nesting must
 * all match. Single labels are checked by calling number_outline directly with a depth and a
 * parent label, which saves building the levels above.
 */
#include "domain/drafting/outline.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace domain::drafting {
namespace {

// A label follows from an item's place among its siblings, so reaching position n takes a list of
// n items.
std::vector<OutlineItem> flat(std::size_t count) { return std::vector<OutlineItem>(count, OutlineItem{"t", {}}); }

TEST(OutlineNumbering, TopLevelItems) {
    const std::vector<OutlineItem> items{{"a", {}}, {"b", {}}, {"c", {}}};
    const std::vector<NumberedNode> expected{{"1.", "a", {}}, {"2.", "b", {}}, {"3.", "c", {}}};
    EXPECT_EQ(number_draft_outline(items), expected);
    EXPECT_TRUE(number_draft_outline({}).empty());
}

TEST(OutlineNumbering, NestedItemsKeepShapeAndText) {
    const std::vector<OutlineItem> items{
        {"one", {{"one.one", {{"deep", {{"deeper", {{"deepest", {}}}}}}}}}},
        {"two", {{"two.one", {}}, {"two.two", {}}}},
    };
    // The second level joins the parent's number to its own position, so "1." gives "1.1". Deeper
    // labels don't repeat their parent's.
    const std::vector<NumberedNode> expected{
        {"1.", "one", {{"1.1", "one.one", {{"(a)", "deep", {{"(i)", "deeper", {{"(i)", "deepest", {}}}}}}}}}},
        {"2.", "two", {{"2.1", "two.one", {}}, {"2.2", "two.two", {}}}},
    };
    EXPECT_EQ(number_draft_outline(items), expected);
}

TEST(OutlineNumbering, LabelsByPosition) {
    struct Case {
        std::size_t depth;
        std::optional<std::string_view> parent;
        std::size_t position;  // from 1
        std::string_view label;
    };
    // Letters count without a zero: 702 is 26 * 26 + 26, hence "zz", and 703 starts three letters.
    // Roman 4000 repeats m four times.
    for (const auto& [depth, parent, position, label] : std::initializer_list<Case>{
             {0, std::nullopt, 10, "10."},
             {1, "3.", 10, "3.10"},
             {1, "7", 2, "7.2"},  // no trailing full stop to remove
             {2, "1.1", 1, "(a)"},
             {2, "1.1", 26, "(z)"},
             {2, "1.1", 27, "(aa)"},
             {2, "1.1", 28, "(ab)"},
             {2, "1.1", 52, "(az)"},
             {2, "1.1", 53, "(ba)"},
             {2, "1.1", 702, "(zz)"},
             {2, "1.1", 703, "(aaa)"},
             {3, "(a)", 4, "(iv)"},
             {3, "(a)", 9, "(ix)"},
             {3, "(a)", 40, "(xl)"},
             {3, "(a)", 1999, "(mcmxcix)"},
             {3, "(a)", 4000, "(mmmm)"},
             {4, "(ii)", 2, "(ii)"},  // Roman at every depth from 3 on
         }) {
        const std::vector<NumberedNode> nodes = number_outline(flat(position), depth, parent);
        // Stops here on a wrong size, since back() on an empty vector is undefined.
        ASSERT_EQ(nodes.size(), position);
        EXPECT_EQ(nodes.back().number, label) << "depth " << depth << " position " << position;
    }
}

}  // namespace
}  // namespace domain::drafting
