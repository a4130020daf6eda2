#include "domain/documents/transcript.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace domain {
namespace {

using Pages = std::vector<std::pair<std::uint32_t, std::string>>;

[[nodiscard]] Pages pages_of(const std::vector<Paragraph>& paragraphs) {
    Pages out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        EXPECT_EQ(paragraphs[i].index, i);
        EXPECT_FALSE(paragraphs[i].clause_number);
        out.emplace_back(paragraphs[i].page, paragraphs[i].text);
    }
    return out;
}

TEST(PageMark, IsTheLineTheRequestAsksForAndTheReadingLooksFor) {
    EXPECT_EQ(page_mark(3), "<<<PAGE 3>>>");
    EXPECT_EQ(page_marks_request(2),
              "This file has 2 pages. Begin the text of each page with a line holding only <<<PAGE n>>>, the page's "
              "number counted from 1 in place of n, also for a page that carries no text.");
    EXPECT_TRUE(page_marks_request(1).starts_with("This file has 1 page. "));
    auto read = read_paged_transcript(page_mark(1) + "\nA\n" + page_mark(2) + "\nB", 2);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->tallies());
    EXPECT_EQ(pages_of(read->paragraphs), (Pages{{1, "A"}, {2, "B"}}));
}

TEST(ReadPagedTranscript, GivesEachParagraphThePageItsMarkOpens) {
    struct Case {
        std::string_view transcript;
        std::uint32_t page_count;
        Pages pages;
    };
    for (const auto& [transcript, page_count, pages] : std::initializer_list<Case>{
             {"<<<PAGE 1>>>\nLEASE\n  between the parties \n\n<<<PAGE 2>>>\r\nRent\n",
              2,
              {{1, "LEASE"}, {1, "between the parties"}, {2, "Rent"}}},
             // a blank page keeps its mark; white space around a mark is no text
             {"\n  <<<PAGE 1>>>  \nOne\n<<<PAGE 2>>>\n\n<<<PAGE 3>>>\nThree", 3, {{1, "One"}, {3, "Three"}}},
             // one page needs no mark
             {"Only page\nsecond line", 1, {{1, "Only page"}, {1, "second line"}}},
             {"<<<PAGE 1>>>\nOnly page", 1, {{1, "Only page"}}},
             {"", 1, {}},
             // a mark's look-alike inside a line is text
             {"<<<PAGE 1>>>\nsee <<<PAGE 2>>> below\n<<<PAGE 2>>>\nend",
              2,
              {{1, "see <<<PAGE 2>>> below"}, {2, "end"}}},
             // text written on the mark's own line belongs to its page
             {"<<<PAGE 1>>> LEASE\n<<<PAGE 2>>>Rent", 2, {{1, "LEASE"}, {2, "Rent"}}},
         }) {
        auto read = read_paged_transcript(transcript, page_count);
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(read->tallies()) << transcript;
        EXPECT_EQ(pages_of(read->paragraphs), pages) << transcript;
    }
}

// A transcript whose marks did not tally was kept with its marks as paragraphs, which reached
// chat and tables, and a skipped page was not named missing.
TEST(ReadPagedTranscript, MarksThatDoNotTallyNeverBecomeTextAndSaySoOfThePages) {
    struct Case {
        std::string_view transcript;
        std::uint32_t page_count;
        Pages pages;                          // page 0 throughout when the pages are unknown
        std::vector<std::uint32_t> unmarked;  // when they are known
    };
    constexpr std::uint32_t unknown = 0;
    for (const auto& [transcript, page_count, pages, unmarked] : std::initializer_list<Case>{
             {"Page one text\nPage two text", 2, {{unknown, "Page one text"}, {unknown, "Page two text"}}, {}},
             // a page short, and one skipped: the pages known, the unmarked ones named
             {"<<<PAGE 1>>>\nOne", 2, {{1, "One"}}, {2}},
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree", 3, {{1, "One"}, {3, "Three"}}, {2}},
             {"<<<PAGE 2>>>\nTwo\n<<<PAGE 4>>>\nFour", 4, {{2, "Two"}, {4, "Four"}}, {1, 3}},
             // out of range, out of order, twice
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTwo\n<<<PAGE 3>>>", 2, {{unknown, "One"}, {unknown, "Two"}}, {}},
             {"<<<PAGE 1000000000>>>\nOne", 2, {{unknown, "One"}}, {}},
             {"<<<PAGE 2>>>\nTwo\n<<<PAGE 1>>>\nOne", 2, {{unknown, "Two"}, {unknown, "One"}}, {}},
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 1>>>\nOne again", 2, {{unknown, "One"}, {unknown, "One again"}}, {}},
             // text before the first
             {"Cover\n<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTwo",
              2,
              {{unknown, "Cover"}, {unknown, "One"}, {unknown, "Two"}},
              {}},
             // malformed marks of every shape are left out, the text after a closed one kept
             {"<<<PAGE x>>>\nOne\n<<<PAGE 2>>>\nTwo", 2, {{unknown, "One"}, {unknown, "Two"}}, {}},
             {"<<<PAGE 0>>>\n<<<page 1>>>\n<<< PAGE 2 >>>\n<<<PAGE 3\n<<<PAGE 4>>\n<<<PAGES>>> Five\n"
              "<<<PAGE -6>>>\n<<<PAGE 99999999999>>>\n<<<PAGE 1.5>>>\nSix",
              6,
              {{unknown, "Five"}, {unknown, "Six"}},
              {}},
             {"<<<PAGE 1>>>\nOne\n<<<PAGE two>>>\nTwo", 2, {{unknown, "One"}, {unknown, "Two"}}, {}},
             {"Text", 0, {{unknown, "Text"}}, {}},
             // a one-page scan with a mark it does not have
             {"<<<PAGE 2>>>\nOnly", 1, {{unknown, "Only"}}, {}},
         }) {
        auto read = read_paged_transcript(transcript, page_count);
        ASSERT_TRUE(read) << read.error();
        EXPECT_FALSE(read->tallies()) << transcript;
        EXPECT_EQ(read->pages_unknown, unmarked.empty()) << transcript;
        EXPECT_EQ(read->unmarked_pages, unmarked) << transcript;
        EXPECT_EQ(pages_of(read->paragraphs), pages) << transcript;
    }
}

TEST(ReadPageTranscript, LeavesOutMarkLinesAndNumbersOnFromTheFirstIndex) {
    auto read =
        read_page_transcript("<<<PAGE 3>>>\n  Rent \r\n\n<<<PAGE 4>>> Signed\n<<<page>>>\nsee <<<PAGE 3>>>", 3, 7);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 3U);
    EXPECT_EQ((*read)[0], (Paragraph{.page = 3, .index = 7, .clause_number = std::nullopt, .text = "Rent"}));
    EXPECT_EQ((*read)[1].text, "Signed");
    EXPECT_EQ((*read)[2],
              (Paragraph{.page = 3, .index = 9, .clause_number = std::nullopt, .text = "see <<<PAGE 3>>>"}));
    EXPECT_EQ(read_page_transcript("a\nb", 1, 4294967295U).error(), too_many_paragraphs_message);
}

TEST(JoinTranscribedPages, PutsTheAddedPagesInPlaceAndNumbersOn) {
    const auto paragraph = [](std::uint32_t page, std::uint32_t index, std::string text) {
        return Paragraph{.page = page, .index = index, .clause_number = std::nullopt, .text = std::move(text)};
    };
    const std::vector<Paragraph> kept = {paragraph(1, 0, "one a"), paragraph(1, 1, "one b"), paragraph(4, 2, "four")};
    const std::vector<Paragraph> added = {paragraph(2, 0, "two"), paragraph(5, 1, "five a"), paragraph(5, 2, "five b")};
    EXPECT_EQ(pages_of(join_transcribed_pages(kept, added)),
              (Pages{{1, "one a"}, {1, "one b"}, {2, "two"}, {4, "four"}, {5, "five a"}, {5, "five b"}}));
    EXPECT_EQ(pages_of(join_transcribed_pages(kept, {})), (Pages{{1, "one a"}, {1, "one b"}, {4, "four"}}));
}

}  // namespace
}  // namespace domain
