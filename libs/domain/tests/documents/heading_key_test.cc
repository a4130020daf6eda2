/*
 * Checks the parser that reads a clause number or label, such as "2.1(a)" or "Schedule 2", from
 * the start of a paragraph and returns nothing for prose. The first test covers whole texts; the
 * second covers the two helpers, which work on decoded characters and a position.
 */
#include "domain/documents/heading_key.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace domain::documents {
namespace {

TEST(HeadingKey, ParsesClauseNumbersAndRejectsProse) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> key;
    };
    // A number part has at most three digits, and a bracketed group one to six characters. Closing
    // full stops are dropped from the key, but one before a group is kept, as in "1.(a)". What
    // follows matters too: a letter straight after the number rejects "1.1a", and an ordinary word
    // after "Part 12" marks it as prose, while a colon or dash doesn't. Label words keep the case
    // of the text.
    for (const auto& [text, key] : std::initializer_list<Case>{
             // Dotted numbers.
             {"1. Definitions", "1"},
             {"1 Definitions", std::nullopt},  // a lone number is no key
             {"1.1 Scope", "1.1"},
             {"1(a) text", "1(a)"},
             {"1.", "1"},
             {"1.2.3.", "1.2.3"},
             {"2.1(a)(ii) text", "2.1(a)(ii)"},
             {"1.(a) text", "1.(a)"},
             {"12.5% of the price", "12.5"},
             {"1.1a", std::nullopt},
             {"1234. Terms", std::nullopt},
             {"1.2345 Terms", std::nullopt},
             {"3.2.1.4 Notices", "3.2.1.4"},
             {"999.999 x", "999.999"},
             {"  \u00a0 4.2 indented", "4.2"},  // leading white space of any kind
             {"1..2", "1"},                     // the second "." is not followed by a digit
             {"1.2.", "1.2"},
             {"7", std::nullopt},
             {"\uff11. full-width digit", std::nullopt},
             // Parenthesised groups.
             {"(a) the Goods;", "(a)"},
             {"(iv)text", std::nullopt},
             {"(12) twelve", "(12)"},
             {"(abcdef) six", "(abcdef)"},
             {"(abcdefg) seven", std::nullopt},
             {"() empty", std::nullopt},
             {"(a b) space", std::nullopt},
             {"(a)(b) two", "(a)(b)"},
             {"(a)(bcdefgh) second fails", "(a)"},
             {"(a", std::nullopt},
             {"(Seller) means the party named above", "(Seller)"},
             {"(Purchaser) means", std::nullopt},
             // Labels.
             {"Part 12 of the Act", std::nullopt},
             {"Part 12: Remedies", "Part 12"},
             {"Part XVIII.", "Part XVIII"},
             {"Part AB", std::nullopt},
             {"Partnership", std::nullopt},
             {"schedule 3", "schedule 3"},
             {"SCHEDULE 2 \u2014 Fees", "SCHEDULE 2"},
             {"Schedule\t2", std::nullopt},
             {"Schedule  2", "Schedule 2"},
             {"Schedule", std::nullopt},
             {"Schedule ", std::nullopt},
             {"Annexure B", "Annexure B"},
             {"Annexure b \u2013 Plans", "Annexure b"},
             {"Part mmmdccc", "Part mmmdccc"},  // seven roman letters
             {"Part mmmdcccx", std::nullopt},   // eight
             {"Part 1234", std::nullopt},
             {"Part 1a", std::nullopt},
             {"Part 4 ; next", "Part 4"},
             {"Part 4 , next", "Part 4"},
             {"Part 4-", "Part 4"},
             {"Part 4 (a)", std::nullopt},
             {"PART\u00a0 4", std::nullopt},  // a no-break space is not the space
             {"The Buyer shall", std::nullopt},
             {"", std::nullopt},
         }) {
        const std::optional<std::string> got = parse_heading_key(text);
        EXPECT_EQ(got, key ? std::optional<std::string>(*key) : std::nullopt) << text;
    }
}

TEST(HeadingKey, SkipsGroupsAndTakesKeysAtAPosition) {
    struct SkipCase {
        std::u32string_view text;
        std::size_t from;
        std::size_t to;
        bool taken;
    };
    // The returned position is just past the last complete group: "(a)" is three characters and
    // "(iv)" four, so the first case ends at 7. If no group is taken, the start position comes
    // back unchanged, even when it lies past the end of the text.
    for (const auto& [text, from, to, taken] : std::initializer_list<SkipCase>{
             {U"(a)(iv) x", 0, 7, true},
             {U"1(a)", 1, 4, true},
             {U"(a)(", 0, 3, true},  // stops at the "(" that failed
             {U"(abcdefg)", 0, 0, false},
             {U"(ab", 0, 0, false},  // the text ends inside the group
             {U"x(a)", 0, 0, false},
             {U"(a)", 5, 5, false},  // past the end
         }) {
        const ParenthesisedGroups groups = skip_parenthesised_groups(text, from);
        EXPECT_EQ(groups.position, to);
        EXPECT_EQ(groups.taken, taken);
    }
    // The number is where the key ends. The first five characters, "1.2..", lose their closing
    // stops and give "1.2".
    EXPECT_EQ(take_heading_key(U"1.2.. x", 5), "1.2");
    // Nothing is left once the stops are removed, so there is no key.
    EXPECT_EQ(take_heading_key(U"...", 3), std::nullopt);
    // The character at the end position is a letter, which rejects the key; in the next case the
    // text simply ends there and "1" is accepted.
    EXPECT_EQ(take_heading_key(U"1a", 1), std::nullopt);
    EXPECT_EQ(take_heading_key(U"1", 1), "1");
}

}  // namespace
}  // namespace domain::documents
