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

TEST(PageMark, IsTheLineTheRequestAsksForAndTheSplitLooksFor) {
    EXPECT_EQ(page_mark(3), "<<<PAGE 3>>>");
    EXPECT_EQ(page_marks_request(2),
              "This file has 2 pages. Begin the text of each page with a line holding only <<<PAGE n>>>, the page's "
              "number counted from 1 in place of n, also for a page that carries no text.");
    EXPECT_TRUE(page_marks_request(1).starts_with("This file has 1 page. "));
    auto split = split_paged_transcript(page_mark(1) + "\nA\n" + page_mark(2) + "\nB", 2);
    ASSERT_TRUE(split && *split);
    EXPECT_EQ(pages_of(**split), (Pages{{1, "A"}, {2, "B"}}));
}

TEST(SplitPagedTranscript, GivesEachParagraphThePageItsMarkOpens) {
    struct Case {
        std::string_view transcript;
        std::uint32_t page_count;
        Pages pages;
    };
    for (const auto& [transcript, page_count, pages] : std::initializer_list<Case>{
             {"<<<PAGE 1>>>\nLEASE\n  between the parties \n\n<<<PAGE 2>>>\r\nRent\n", 2,
              {{1, "LEASE"}, {1, "between the parties"}, {2, "Rent"}}},
             // a blank page keeps its mark; white space around a mark is no text
             {"\n  <<<PAGE 1>>>  \nOne\n<<<PAGE 2>>>\n\n<<<PAGE 3>>>\nThree", 3, {{1, "One"}, {3, "Three"}}},
             // one page needs no mark
             {"Only page\nsecond line", 1, {{1, "Only page"}, {1, "second line"}}},
             {"<<<PAGE 1>>>\nOnly page", 1, {{1, "Only page"}}},
             {"", 1, {}},
             // a mark's look-alike inside a line is text
             {"<<<PAGE 1>>>\nsee <<<PAGE 2>>> below\n<<<PAGE 2>>>\nend", 2,
              {{1, "see <<<PAGE 2>>> below"}, {2, "end"}}},
         }) {
        auto split = split_paged_transcript(transcript, page_count);
        ASSERT_TRUE(split) << split.error();
        ASSERT_TRUE(*split) << transcript;
        EXPECT_EQ(pages_of(**split), pages) << transcript;
    }
}

// A two-page bulletin read whole came back with every paragraph on page 1.
TEST(SplitPagedTranscript, ATranscriptWhosePagesCannotBeToldApartGivesNone) {
    for (const auto& [transcript, page_count] : std::initializer_list<std::pair<std::string_view, std::uint32_t>>{
             {"Page one text\nPage two text", 2},                    // no marks
             {"<<<PAGE 1>>>\nOne", 2},                               // a page short
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTwo\n<<<PAGE 3>>>", 2},  // a page too many
             {"<<<PAGE 2>>>\nTwo\n<<<PAGE 1>>>\nOne", 2},             // out of order
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 1>>>\nOne again", 2},       // twice
             {"Cover\n<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTwo", 2},      // text before the first
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree", 3},           // one skipped
             {"<<<PAGE x>>>\nOne\n<<<PAGE 2>>>\nTwo", 2},             // not a number
             {"Text", 0},
         }) {
        auto split = split_paged_transcript(transcript, page_count);
        ASSERT_TRUE(split) << split.error();
        EXPECT_FALSE(*split) << transcript;
    }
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
