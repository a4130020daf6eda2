// Reading a scan's request and the reading of its reply, side by side: each case gives the
// scan's page count, the exact system message of the whole file's request, and replies with the
// pages their paragraphs are read onto; a page's request is pinned the same way.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/documents/transcript.h"

namespace domain {
namespace {

// Every request's system message, as the model reads it.
constexpr std::string_view page_prompt =
    "Transcribe the text of this page exactly as it appears.\n"
    "\n"
    "Copy the words that are there. Do not summarise, describe, explain, translate, correct spelling, expand "
    "abbreviations, or add anything the page does not contain. Preserve the reading order and keep each paragraph on "
    "its own line.\n"
    "\n"
    "If part of the page is illegible, write [illegible] in its place rather than guessing at the words. If the page "
    "carries no text at all, reply with nothing.\n"
    "\n"
    "Reply with the transcription only \u2014 no preamble, no commentary.";

using Pages = std::vector<std::pair<std::uint32_t, std::string>>;
// Pages are counted from 1, so 0 can never be mistaken for a real page.
constexpr std::uint32_t unknown = 0;

// Reduces paragraphs to page and text pairs that compare with ==, and checks their indexes on the
// way, so each caller gets that check too.
[[nodiscard]] Pages pages_of(const std::vector<Paragraph>& paragraphs) {
    Pages out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // The index runs through the whole reply and does not restart on a new page: two
        // paragraphs on page 1 and one on page 2 are 0, 1 and 2.
        EXPECT_EQ(paragraphs[i].index, i);
        out.emplace_back(paragraphs[i].page, paragraphs[i].text);
    }
    return out;
}

// The mark for `page` as the prompt spells it: what follows "holding only" up to the comma, with
// the page's number in place of n.
[[nodiscard]] std::string mark_as_asked(std::string_view prompt, std::uint32_t page) {
    constexpr std::string_view before = "a line holding only ";
    const std::size_t from = prompt.find(before);
    // If the phrase was not found, this search starts at npos and finds nothing either. The mark
    // itself must hold no comma, since the first one ends it.
    const std::size_t to = prompt.find(',', from);
    EXPECT_TRUE(from != std::string_view::npos && to != std::string_view::npos) << prompt;
    // EXPECT_TRUE only records the failure, and gtest's ASSERT macros cannot be used in a function
    // that returns a value, so this return keeps npos out of the arithmetic below.
    if (from == std::string_view::npos || to == std::string_view::npos) return {};
    std::string mark(prompt.substr(from + before.size(), to - from - before.size()));
    // The search is case-sensitive, so the capitals of "<<<PAGE n>>>" are passed over and page 2
    // gives "<<<PAGE 2>>>".
    const std::size_t n = mark.find('n');
    EXPECT_NE(n, std::string::npos) << mark;
    if (n != std::string::npos) mark.replace(n, 1, std::to_string(page));
    return mark;
}

// One reply with the result expected of it; the page count comes from the Case that holds it.
struct Reading {
    std::string reply;
    Pages pages;
    // Pages whose mark never came: marks 1 and 3 out of three pages give {2}. A page that has its
    // mark but no text is not listed, and the list stays empty when the pages are unknown.
    std::vector<std::uint32_t> unmarked;
    // True when the marks cannot place the text, as with text before the first mark, marks out of
    // order, or no marks in a file of several pages. Every paragraph then carries page 0, even
    // those that followed a mark.
    bool pages_unknown = false;
};

struct Case {
    std::string_view name;
    std::uint32_t page_count;
    // A view into one of the test's local strings, which are declared before the cases and so
    // outlive them.
    std::string_view marks_request;
    std::vector<Reading> readings;
};

TEST(ScanTranscriptContract, TheWholeFilePromptAsksForTheMarksThatTheTranscriptReaderReads) {
    ASSERT_EQ(page_prompt.size(), 510U);
    ASSERT_EQ(transcription_prompt, page_prompt);
    const std::string two_pages =
        "This file has 2 pages. Begin the text of each page with a line holding only <<<PAGE n>>>, the page's number "
        "counted from 1 in place of n, also for a page that carries no text.";
    // The count of one takes the singular "page"; the rest of the request is unchanged.
    const std::string one_page =
        "This file has 1 page. Begin the text of each page with a line holding only <<<PAGE n>>>, the page's number "
        "counted from 1 in place of n, also for a page that carries no text.";
    const std::string three_pages =
        "This file has 3 pages. Begin the text of each page with a line holding only <<<PAGE n>>>, the page's number "
        "counted from 1 in place of n, also for a page that carries no text.";
    // In the first reading the lines are trimmed, and the carriage return after the second mark
    // does not stop it from being read as a mark. An empty reply leaves the pages unknown for two
    // pages but not for one, where all text can only belong to page 1.
    const std::vector<Case> cases = {
        {"two pages",
         2,
         two_pages,
         {
             {"<<<PAGE 1>>>\nLEASE\n  between the parties \n<<<PAGE 2>>>\r\nRent",
              {{1, "LEASE"}, {1, "between the parties"}, {2, "Rent"}},
              {},
              false},
             {"<<<PAGE 1>>>\n\n<<<PAGE 2>>>\nRent", {{2, "Rent"}}, {}, false},
             {"<<<PAGE 1>>>\nLEASE", {{1, "LEASE"}}, {2}, false},
             {"LEASE\nRent", {{unknown, "LEASE"}, {unknown, "Rent"}}, {}, true},
             {"Here is the transcript:\n<<<PAGE 1>>>\nLEASE\n<<<PAGE 2>>>\nRent",
              {{unknown, "Here is the transcript:"}, {unknown, "LEASE"}, {unknown, "Rent"}},
              {},
              true},
             {"", {}, {}, true},
         }},
        {"one page, whose mark may be left out",
         1,
         one_page,
         {
             {"<<<PAGE 1>>>\nLEASE", {{1, "LEASE"}}, {}, false},
             {"LEASE\nRent", {{1, "LEASE"}, {1, "Rent"}}, {}, false},
             {"", {}, {}, false},
         }},
        {"three pages, one without a mark",
         3,
         three_pages,
         {
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree", {{1, "One"}, {3, "Three"}}, {2}, false},
             {"<<<PAGE 1>>>\nOne\n<<<PAGE 3>>>\nThree\n<<<PAGE 2>>>\nTwo",
              {{unknown, "One"}, {unknown, "Three"}, {unknown, "Two"}},
              {},
              true},
         }},
    };
    for (const Case& c : cases) {
        const std::string prompt = whole_scan_prompt(c.page_count);
        EXPECT_EQ(prompt, std::string(page_prompt) + "\n\n" + std::string(c.marks_request)) << c.name;
        // A reply written as the prompt asks, a mark before every page, tallies.
        std::string as_asked;
        Pages asked_pages;
        for (std::uint32_t page = 1; page <= c.page_count; ++page) {
            // The mark is taken from the prompt rather than spelled out here, so a prompt whose
            // marks the reader no longer understands fails the test. For two pages the reply
            // becomes "<<<PAGE 1>>>", "text of page 1", "<<<PAGE 2>>>", "text of page 2", each on
            // its own line.
            as_asked += mark_as_asked(prompt, page) + "\ntext of page " + std::to_string(page) + "\n";
            asked_pages.emplace_back(page, "text of page " + std::to_string(page));
        }
        const auto read_as_asked = read_paged_transcript(as_asked, c.page_count);
        // Fatal, because the result is dereferenced right after.
        ASSERT_TRUE(read_as_asked) << c.name;
        EXPECT_TRUE(read_as_asked->tallies()) << c.name;
        EXPECT_EQ(pages_of(read_as_asked->paragraphs), asked_pages) << c.name;
        for (const Reading& reading : c.readings) {
            const auto read = read_paged_transcript(reading.reply, c.page_count);
            ASSERT_TRUE(read) << c.name << ": " << reading.reply;
            EXPECT_EQ(pages_of(read->paragraphs), reading.pages) << c.name << ": " << reading.reply;
            EXPECT_EQ(read->unmarked_pages, reading.unmarked) << c.name << ": " << reading.reply;
            EXPECT_EQ(read->pages_unknown, reading.pages_unknown) << c.name << ": " << reading.reply;
            // A transcript tallies only when its pages are known and none lacks a mark: page 1
            // alone marked out of two leaves {2} unmarked, so it does not.
            EXPECT_EQ(read->tallies(), !reading.pages_unknown && reading.unmarked.empty()) << c.name;
        }
    }
}

// A page's request asks for no mark; a reply that writes one anyway never makes it text.
TEST(ScanTranscriptContract, APagePromptsReplyIsReadOntoItsPageWhateverMarksItCarries) {
    // Holds no unmarked list or unknown flag, since the caller already names the page.
    struct PageReading {
        std::string_view reply;
        Pages pages;
    };
    // Marks are dropped whether they name the right page, another page or none: "<<<PAGE 9>>>
    // LEASE" leaves "LEASE" on page 4, and "<<<page>>>" leaves nothing. "[illegible]" is ordinary
    // text and stays.
    for (const auto& [reply, pages] : std::vector<PageReading>{
             {"LEASE\n  between the parties \r\n\n[illegible] Rent",
              {{4, "LEASE"}, {4, "between the parties"}, {4, "[illegible] Rent"}}},
             {"<<<PAGE 4>>>\nLEASE", {{4, "LEASE"}}},
             {"<<<PAGE 9>>> LEASE\n<<<page>>>", {{4, "LEASE"}}},
             {"", {}},
         }) {
        // Page 4 is given by the call, so no mark in the reply can move a paragraph elsewhere.
        // With 0 as the last argument, pages_of expects the indexes to start at 0.
        const auto read = read_page_transcript(reply, 4, 0);
        ASSERT_TRUE(read) << reply;
        EXPECT_EQ(pages_of(*read), pages) << reply;
    }
}

}  // namespace
}  // namespace domain
