// A PDF's printed lines into paragraphs: where a paragraph ends, how lines join, the records'
// page, index and clause number, and what the running lines leave.
#include "../src/pdf_paragraphs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "page_notation.h"

namespace extraction {
namespace {

using Texts = std::vector<std::string>;
using testing::lines_of;

std::vector<PageLines> pages_of(std::initializer_list<std::string_view> texts) {
    std::vector<PageLines> pages;
    for (const std::string_view text : texts) pages.push_back(lines_of(text));
    return pages;
}

TEST(PageParagraphs, SplitsLinesIntoParagraphs) {
    struct Case {
        std::string_view page;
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
             // ...after an item, however full its line...
             {"(a) the Goods;\n(b) the Services", {"(a) the Goods;", "(b) the Services"}},
             {"(a) the Goods; and\n(b) the Services", {"(a) the Goods; and", "(b) the Services"}},
             {"1.1 the Goods, or\n1.2 the Services", {"1.1 the Goods, or", "1.2 the Services"}},
             // ...unless the items run inline, or a lettered line stands at the margin...
             {"If Customer (a) owes a balance for 30 days;\n(b) breaches Section 2.1; or",
              {"If Customer (a) owes a balance for 30 days; (b) breaches Section 2.1; or"}},
             {"Either party may end it:\na. at once", {"Either party may end it: a. at once"}},
             // A line led to its code ends a worksheet's entry; an ellipsis ends nothing.
             {"2a. Form 2555, line 18 . . . . . . . . 2a.\nb. Enter the amounts\nyou could not claim",
              {"2a. Form 2555, line 18 . . . . . . . . 2a.", "b. Enter the amounts you could not claim"}},
             {"Add lines 1 and 2c ........\nFigure the tax", {"Add lines 1 and 2c ........", "Figure the tax"}},
             {"each State . . . .\nshall have", {"each State . . . . shall have"}},
             // ...and not on a line wrapped in the middle of a sentence.
             {"The price is\n12.5% of the price\npayable", {"The price is 12.5% of the price payable"}},
             {"2.2 Suspension. If Customer has an outstanding balance for more than\n3.1 days",
              {"2.2 Suspension. If Customer has an outstanding balance for more than 3.1 days"}},
             {"1.1 Term\nas set out in Section\n4.2 below", {"1.1 Term as set out in Section 4.2 below"}},
             {"inter-\nnational trade", {"inter-national trade"}},
             {"end of\n\nclause", {"end of", "clause"}},
             {"end of\n \nclause", {"end of", "clause"}},
             {"a\u00a0\u00a0b\t\tc", {"a b c"}},
             {"one \u3000\ntwo", {"one two"}},
             {"bad\xff\xfe  bytes", {"bad\uFFFD\uFFFD bytes"}},  // each ill-formed byte one character
             {"", {}},
             {"Schedule 2\nFees", {"Schedule 2 Fees"}},  // the key opens; the next line joins
             {"THE PREMISES IN SCHEDULE\n1. The Land", {"THE PREMISES IN SCHEDULE", "1. The Land"}},
             {"see\nPart 3 of the Act", {"see Part 3 of the Act"}},
         }) {
        EXPECT_EQ(split_page_lines(lines_of(page)), paragraphs) << page;
    }
}

// The item after the one that opened the paragraph opens the next, whatever ends the line
// before; a number that does not follow on, wrapped to a line's start, stays in its sentence.
TEST(PageParagraphs, NextItemOpensAParagraphAfterAnyLineEnd) {
    // Longer than a numbered heading, and ending in neither an item's end nor a sentence's.
    const std::string goods = " the Goods delivered under the Order Form";
    struct Case {
        std::string first;
        std::string next;
        bool opens;
    };
    for (const auto& [first, next, opens] : std::initializer_list<Case>{
             {"(1) Is not a significant regulatory action under Executive Order 12866,",
              "(2) Will not affect intrastate aviation in Alaska", true},
             {"(a)" + goods, "(b) the Services", true},
             {"4.2" + goods + ",", "4.3 the Services", true},
             {"(ii)" + goods, "(iii) the Services", true},
             {"(h)" + goods, "(i) the Services", true},
             {"(iv)" + goods, "(v) the Services", true},
             {"2.1(a)" + goods, "(b) the Services", true},
             {"(9)" + goods, "(10) the Services", true},
             {"(A)" + goods, "(B) the Services", true},
             {"7." + goods, "8. the Services", true},
             // A cross reference that does not follow on stays where it was wrapped.
             {"(1)" + goods + " under paragraph", "(3) of this section", false},
             {"(a)" + goods + " under section", "(2) of the Act", false},
             {"(a)" + goods, "(B) the Services", false},
             {"4.2" + goods + " in", "5.3 below", false},
             {"4.2" + goods + " in", "4.2.1 below", false},
             {"1." + goods + " in", "(2) below", false},
             {"The Buyer under paragraph (1) and", "(2) of the Act", false},
             // Nor does the next item's number wrapped inside a cross-reference: after a word
             // asking for it, or followed by words going on with it.
             {"(a) The Seller shall deliver as set out in paragraph", "(b) of Schedule 2 and the Buyer", false},
             {"4.2" + goods + " subject to", "4.3, and the Buyer shall pay", false},
             {"(1)" + goods + " under", "(2) of this section", false},
             {"(ii)" + goods + " as set out in", "(iii) below", false},
             {"(a)" + goods + " in Clause", "(b) above", false},
             {"(A)" + goods + " and", "(B) or (C) apply", false},
             // An item's joint, or a heading in capitals, is no word asking for a reference.
             {"(a)" + goods + "; and", "(b) the Services", true},
             {"(1)" + goods + ", or", "(2) the Services", true},
             {"3.10 Layer four: formatting inside the paragraph", "3.11 The object type", true},
             {"(a)" + goods + " in", "(b) \u00d7 4.25 in", true},
             {"(a)" + goods + "; or", "(b) under the Services", true},
         }) {
        const Texts paragraphs = opens ? Texts{first, next} : Texts{first + " " + next};
        EXPECT_EQ(split_page_lines(lines_of(first + "\n" + next)), paragraphs) << first;
    }
}

// A hyphen right after any character but a space breaks a word, or a range, across the lines;
// one after a space is a dash, and the words after it stay apart from it.
TEST(PageParagraphs, LineEndHyphenJoinsAsPrinted) {
    struct Case {
        std::string_view page;
        std::string_view paragraph;
    };
    for (const auto& [page, paragraph] : std::initializer_list<Case>{
             {"non-\ncompete", "non-compete"},
             {"2019-\n2020", "2019-2020"},
             {"caf\u00e9-\nbar", "caf\u00e9-bar"},
             {"inter\u00ad\nnational", "inter\u00adnational"},
             {"co\u2010\noperate", "co\u2010operate"},
             {"payable -\n30 days", "payable - 30 days"},
             {"deposit -\n10%", "deposit - 10%"},
             {"the Term \u2010\nfive years", "the Term \u2010 five years"},
             {"clause (a)-\nfirst", "clause (a)-first"},
             {"(\u03bc, \u03c4)-\nconcentrated", "(\u03bc, \u03c4)-concentrated"},
             {"Hiawatha_-\n_Eakins.jpg", "Hiawatha_-_Eakins.jpg"},
             {"\u201Cwell\u201D-\nknown", "\u201Cwell\u201D-known"},
             {"-\nnext", "- next"},
         }) {
        EXPECT_EQ(split_page_lines(lines_of(page)), Texts{std::string(paragraph)}) << page;
    }
}

TEST(PageParagraphs, NumbersParagraphsAcrossPagesWithClauseNumbers) {
    const PdfParagraphs got =
        paragraphs_from_pages(pages_of({"1. Definitions\nThe Buyer\n\nmeans the person\n\nand the paragraph goes on",
                                        "onto this page\n\n(a) the Goods;"}),
                              2);
    EXPECT_TRUE(got.any_line);
    EXPECT_EQ(got.running_header, std::nullopt);
    EXPECT_EQ(got.running_footer, std::nullopt);
    const std::vector<domain::Paragraph> want{
        {.page = 1, .index = 0, .clause_number = "1", .text = "1. Definitions The Buyer"},
        {.page = 1, .index = 1, .clause_number = std::nullopt, .text = "means the person"},
        {.page = 1, .index = 2, .clause_number = std::nullopt, .text = "and the paragraph goes on"},
        {.page = 2, .index = 3, .clause_number = std::nullopt, .text = "onto this page"},
        {.page = 2, .index = 4, .clause_number = "(a)", .text = "(a) the Goods;"},
    };
    EXPECT_EQ(got.paragraphs, want);
}

TEST(PageParagraphs, RunningLinesLeaveBeforeNumberingEvenWithNoGapBelowThem) {
    const PdfParagraphs got =
        paragraphs_from_pages(pages_of({
                                  "ACME LEASE \u2014 CONFIDENTIAL\n\n1. Term\n\nPage 1 of 3",
                                  "ACME LEASE \u2014 CONFIDENTIAL\nThe term is\nfive years.\n\nPage 2 of 3",
                                  "ACME LEASE \u2014 CONFIDENTIAL\n\nPage 3 of 3",
                              }),
                              3);
    EXPECT_EQ(got.running_header, "ACME LEASE \u2014 CONFIDENTIAL");
    EXPECT_EQ(got.running_footer, "Page 1 of 3");
    const std::vector<domain::Paragraph> want{
        {.page = 1, .index = 0, .clause_number = "1", .text = "1. Term"},
        {.page = 2, .index = 1, .clause_number = std::nullopt, .text = "The term is five years."},
    };
    EXPECT_EQ(got.paragraphs, want);
    EXPECT_TRUE(got.any_line);  // counted before the removal emptied page 3
}

// A line recurring at the top of pages one after the other that the next line goes on from is
// the body's: an item's wrapped sentence keeps it, and the rest opens no false clause number.
TEST(PageParagraphs, AWrappedLineAtThePageTopsStaysInItsItem) {
    std::vector<PageLines> pages = pages_of({"one", "two"});
    for (const int figure : {6, 8, 10}) {
        pages.push_back(
            lines_of(fmt::format("({0}) For Model 737 airplanes listed in figure {0} of this AD,\nadd the "
                                 "information in figure {0} to paragraph\n(h)({0}) of this AD.",
                                 figure)));
    }
    for (const std::string_view text : {"six", "seven", "eight"}) pages.push_back(lines_of(text));
    const PdfParagraphs got = paragraphs_from_pages(pages, pages.size());
    ASSERT_EQ(got.paragraphs.size(), 8U);
    for (std::size_t i = 2; i < 5; ++i) {
        const auto figure = std::to_string(2 * i + 2);
        EXPECT_EQ(got.paragraphs[i].clause_number, "(" + figure + ")");
        EXPECT_EQ(got.paragraphs[i].text, fmt::format("({0}) For Model 737 airplanes listed in figure {0} of this "
                                                      "AD, add the information in figure {0} to paragraph (h)({0}) "
                                                      "of this AD.",
                                                      figure));
    }
}

TEST(PageParagraphs, PageCountDecidesWhatIsReadAndWhatRecurs) {
    struct Case {
        const char* name;
        std::vector<PageLines> pages;
        std::size_t page_count;
        std::optional<std::string> header;
        std::size_t paragraphs;
    };
    for (const auto& [name, pages, page_count, header, paragraphs] : std::initializer_list<Case>{
             {"one page keeps its running-looking lines", pages_of({"ACME LEASE\n\nbody\n\nPage 1 of 1"}), 1,
              std::nullopt, 3},
             // Counted against the pages with text: a blank page has no line to repeat.
             {"2 of 2 pages with text, of 5", pages_of({"ACME\n\none", "ACME\n\ntwo"}), 5, "ACME", 2},
             {"2 of 5 pages with text do not", pages_of({"ACME\n\none", "ACME\n\ntwo", "three", "four", "five"}), 5,
              std::nullopt, 7},
             {"pages past the count are not read", pages_of({"one", "two", "three"}), 2, std::nullopt, 2},
             {"no page at all", {}, 0, std::nullopt, 0},
         }) {
        SCOPED_TRACE(name);
        const PdfParagraphs got = paragraphs_from_pages(pages, page_count);
        EXPECT_EQ(got.running_header, header);
        EXPECT_EQ(got.paragraphs.size(), paragraphs);
        EXPECT_EQ(got.any_line, paragraphs > 0);
    }
}

}  // namespace
}  // namespace extraction
