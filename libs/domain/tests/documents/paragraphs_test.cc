/*
 * Checks how extracted page text turns into numbered paragraphs, from the small key recognisers up
 * to whole documents. A key at the start of a line helps decide whether that line opens a new
 * paragraph; the paragraphs are then grouped by page, lines repeated across pages are taken off,
 * and what is left gets its index and clause number. The tests follow that order, so when several
 * fail at once the first one is usually nearest the cause. Most are tables walked by one loop.
 */
#include "domain/documents/paragraphs.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace domain::documents {
namespace {

using Texts = std::vector<std::string>;

// A number needs a dot or a parenthesised group before it counts: "1. Definitions" gives "1", "1
// Definitions" gives nothing. The rows also fix the size limits: "999.999" passes while "1234."
// and "1.2345" fail, and "(abcdef)" passes while the seven letters of "(abcdefg)" fail. A dot that
// ends the key is dropped, but one inside it stays, as in "1.(a)".
TEST(HeadingKey, ParsesClauseNumbersAndRejectsProse) {
    struct Case {
        std::string_view text;
        // Unset means the text has no key at all, which differs from an empty key.
        std::optional<std::string_view> key;
    };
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
        // A string_view becomes a std::string only by explicit conversion, so the wanted key is
        // built by hand. A missing key stays nullopt, so a function that returned an empty string
        // instead would fail these rows.
        EXPECT_EQ(got, key ? std::optional<std::string>(*key) : std::nullopt) << text;
    }
}

// Works on UTF-32 text, so positions count code points, not bytes.
TEST(HeadingKey, SkipsGroupsAndTakesKeysAtAPosition) {
    struct SkipCase {
        std::u32string_view text;
        std::size_t from;
        // Position just after the last complete group, or the start position unchanged when no
        // group was read. For "(a)(iv) x" from 0 that is 3 + 4 = 7; for "(a)(" it is 3, because
        // the open second group is not consumed.
        std::size_t to;
        bool taken;
    };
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
    // The second argument is where the key ends. The first five characters of "1.2.. x" are
    // "1.2..", and both closing dots are dropped. With "..." nothing remains after that, so the
    // result is unset rather than empty.
    EXPECT_EQ(take_heading_key(U"1.2.. x", 5), "1.2");
    EXPECT_EQ(take_heading_key(U"...", 3), std::nullopt);
    // The character after the key matters too: a letter directly behind the "1" refuses it, while
    // the end of the text in the next check allows it. That bare "1" is accepted here although
    // parse_heading_key refuses a lone "7", so the rule against lone numbers is not applied at
    // this level.
    EXPECT_EQ(take_heading_key(U"1a", 1), std::nullopt);
    EXPECT_EQ(take_heading_key(U"1", 1), "1");
}

// A key at the start of a line is not enough to split: what comes before must look finished. "The
// price is fixed." lets "12.5% of it" open a paragraph, while "The price is" pulls the same number
// into its sentence. A semicolon does not finish a sentence here, so "30 days;" and "(b) breaches"
// stay together. Joined lines get one space, except after a hyphen, which is kept with no space:
// "inter-" and "national" give "inter-national".
TEST(PageText, SplitsLinesIntoParagraphs) {
    struct Case {
        std::string_view page;
        // A page of nothing but white space gives an empty list, not a list with one empty
        // paragraph.
        Texts paragraphs;
    };
    for (const auto& [page, paragraphs] : std::initializer_list<Case>{
             {"1 Definitions\nThe Buyer shall", {"1 Definitions The Buyer shall"}},
             // A clause number opens a paragraph after a sentence, a colon or a heading...
             {"The price is fixed.\n12.5% of it\nis payable", {"The price is fixed.", "12.5% of it is payable"}},
             {"2.1 Scope\n(a) the Goods;", {"2.1 Scope", "(a) the Goods;"}},
             {"Customer will not:\n(i) copy it", {"Customer will not:", "(i) copy it"}},
             {"as the parties agree (in writing).\u201D\n(b) The rest",
              {"as the parties agree (in writing).\u201D", "(b) The rest"}},
             {"DEFINITIONS\n1.1 Terms", {"DEFINITIONS", "1.1 Terms"}},
             // ...not on a line wrapped in the middle of a sentence.
             {"The price is\n12.5% of the price\npayable", {"The price is 12.5% of the price payable"}},
             {"If Customer (a) owes a balance for 30 days;\n(b) breaches Section 2.1; or",
              {"If Customer (a) owes a balance for 30 days; (b) breaches Section 2.1; or"}},
             {"2.2 Suspension. If Customer has an outstanding balance for more than\n3.1 days",
              {"2.2 Suspension. If Customer has an outstanding balance for more than 3.1 days"}},
             {"1.1 Term\nas set out in Section\n4.2 below", {"1.1 Term as set out in Section 4.2 below"}},
             {"inter-\nnational trade", {"inter-national trade"}},
             {"non-\n  compete", {"non-compete"}},
             {"end of\n\nclause", {"end of", "clause"}},
             {"A\r\n\r\n\r\nB", {"A", "B"}},
             {"a\u00a0\u00a0b\t\tc", {"a b c"}},
             {"  one  \n\t two \u3000", {"one two"}},
             {"last\n", {"last"}},
             {"\n\n \n", {}},
             {"", {}},
             {"Schedule 2\nFees", {"Schedule 2 Fees"}},  // the key opens; the next line joins
             {"see\nPart 3 of the Act", {"see Part 3 of the Act"}},
         }) {
        EXPECT_EQ(split_page_text(page), paragraphs) << page;
    }
}

// The page count decides the length of the result, not the number of texts: with three texts, a
// count of 2 drops "c" and a count of 4 adds an empty page at the end.
TEST(PageText, PagesFollowThePageCount) {
    const Texts texts{"a", "b", "c"};
    EXPECT_EQ(split_pages(texts, 2), (PageParagraphs{{"a"}, {"b"}}));
    EXPECT_EQ(split_pages(texts, 4), (PageParagraphs{{"a"}, {"b"}, {"c"}, {}}));
    EXPECT_TRUE(split_pages({}, 0).empty());
}

// Pages count from 1 and indexes from 0, and the index runs on across pages, so page 2 starts at
// 3. A page break ends a paragraph even in mid-sentence: "and the paragraph goes on" and "onto
// this page" stay two. The clause number loses its dot while the text keeps it.
TEST(PdfParagraphs, NumbersParagraphsAcrossPagesWithClauseNumbers) {
    const Texts pages{
        "1. Definitions\nThe Buyer\n\nmeans the person\n\nand the paragraph goes on",
        "onto this page\n\n(a) the Goods;",
    };
    const PdfParagraphs got = paragraphs_from_pages(pages);
    EXPECT_TRUE(got.any_paragraph);
    EXPECT_EQ(got.running_header, std::nullopt);
    EXPECT_EQ(got.running_footer, std::nullopt);
    const std::vector<Paragraph> want{
        {.page = 1, .index = 0, .clause_number = "1", .text = "1. Definitions The Buyer"},
        {.page = 1, .index = 1, .clause_number = std::nullopt, .text = "means the person"},
        {.page = 1, .index = 2, .clause_number = std::nullopt, .text = "and the paragraph goes on"},
        {.page = 2, .index = 3, .clause_number = std::nullopt, .text = "onto this page"},
        {.page = 2, .index = 4, .clause_number = "(a)", .text = "(a) the Goods;"},
    };
    EXPECT_EQ(got.paragraphs, want);
}

// Running lines must go before indexes are given, or the header of page 2 would take index 1 from
// "The term is five years.". Page 3 holds nothing else and so adds no paragraph.
TEST(PdfParagraphs, RemovesRunningLinesBeforeNumbering) {
    const Texts pages{
        "ACME LEASE \u2014 CONFIDENTIAL\n\n1. Term\n\nPage 1 of 3",
        "ACME LEASE \u2014 CONFIDENTIAL\n\nThe term is\nfive years.\n\nPage 2 of 3",
        "ACME LEASE \u2014 CONFIDENTIAL\n\nPage 3 of 3",
    };
    const PdfParagraphs got = paragraphs_from_pages(pages);
    EXPECT_EQ(got.running_header, "ACME LEASE \u2014 CONFIDENTIAL");
    // The three footers differ in their page number and still count as one running line; the
    // wording reported is that of the first page.
    EXPECT_EQ(got.running_footer, "Page 1 of 3");
    const std::vector<Paragraph> want{
        {.page = 1, .index = 0, .clause_number = "1", .text = "1. Term"},
        {.page = 2, .index = 1, .clause_number = std::nullopt, .text = "The term is five years."},
    };
    EXPECT_EQ(got.paragraphs, want);
    EXPECT_TRUE(got.any_paragraph);  // counted before the removal emptied page 3
}

// With a single page nothing can repeat, so the header, the body and the footer all stay as
// paragraphs.
TEST(PdfParagraphs, OnePageKeepsItsRunningLookingLines) {
    const Texts pages{"ACME LEASE\n\nbody\n\nPage 1 of 1"};
    const PdfParagraphs got = paragraphs_from_pages(pages);
    EXPECT_EQ(got.running_header, std::nullopt);
    EXPECT_EQ(got.running_footer, std::nullopt);
    EXPECT_EQ(got.paragraphs.size(), 3u);
}

TEST(PdfParagraphs, NoTextAnywhereIsReportedForTheScanTest) {
    // No pages at all and pages holding just white space must give the same answer.
    for (const Texts& pages : {Texts{}, Texts{"", " \n\n\t"}}) {
        const PdfParagraphs got = paragraphs_from_pages(pages);
        EXPECT_FALSE(got.any_paragraph);
        EXPECT_TRUE(got.paragraphs.empty());
        EXPECT_EQ(got.running_header, std::nullopt);
        EXPECT_EQ(got.running_footer, std::nullopt);
    }
}

// Two texts are given with a larger page count, so the remaining pages are blank yet still weigh
// in the share: "ACME" on 2 of 4 pages is enough, on 2 of 5 it is not.
TEST(PdfParagraphs, PagesWithoutTextCountTowardsTheRunningLineQuota) {
    const Texts texts{"ACME\n\none", "ACME\n\ntwo"};
    EXPECT_EQ(paragraphs_from_pages(texts, 4).running_header, "ACME");  // 2 of 4 pages
    const PdfParagraphs five = paragraphs_from_pages(texts, 5);         // 2 of 5 pages
    EXPECT_EQ(five.running_header, std::nullopt);
    // "ACME" was not taken off, so both copies remain beside "one" and "two".
    EXPECT_EQ(five.paragraphs.size(), 4u);
}

}  // namespace
}  // namespace domain::documents
