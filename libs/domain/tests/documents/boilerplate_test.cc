/*
 * Checks how lines that repeat at the top or bottom of document pages are recognised and removed.
 * Two lines count as the same when their normal forms agree, which lets "Page 1 of 3" and "Page 2
 * of 3" match. The tests build up from that normal form, through the choice of one candidate per
 * page, to detection and finally to stripping. Stripping edits the pages in place and returns the
 * header and footer in the wording of the first page that had them, not in normal form.
 */
#include "domain/documents/boilerplate.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace domain::documents {
namespace {

using Pages = std::vector<std::vector<std::string>>;

TEST(RunningLineNormalForm, NumbersBecomeHashesPerWordAndCaseIsKept) {
    struct Case {
        std::string_view text;
        std::string_view normal;
    };
    // A run of digits inside a word becomes one "#", so "2024/25" gives "#/#", but white space
    // still separates words and "1 2" stays "# #". White space, the no-break space included, is
    // collapsed to one space and trimmed at both ends.
    for (const auto& [text, normal] : std::initializer_list<Case>{
             {"Page 3 of 10", "Page # of #"},
             {"2024/25", "#/#"},
             {"1st", "#st"},
             {"1 2", "# #"},
             {"x3y45z", "x#y#z"},
             {"\u2163. \u00bd \u00b2", "#. # #"},  // letter and other numbers
             {"\u0661\u0662\u0663", "#"},          // Arabic-Indic digits
             {"  ACME \t\u00a0 LLP  ", "ACME LLP"},
             {"CONFIDENTIAL", "CONFIDENTIAL"},
             {"- 4 -", "- # -"},
             {"", ""},
         }) {
        EXPECT_EQ(normalize_running_line(text), normal) << text;
    }
}

// An absent line matches nothing, not even another absent line, so a missing header can't be taken
// for a match. The digits may differ but the letters must agree in case.
TEST(RunningLineNormalForm, MatchesOnlyWhenBothArePresentAndEqual) {
    EXPECT_TRUE(matches_running_line("Page 2 of 3", "Page 1 of 3"));
    EXPECT_TRUE(matches_running_line("ACME  LLP", "ACME LLP"));
    EXPECT_FALSE(matches_running_line("Confidential", "CONFIDENTIAL"));
    EXPECT_FALSE(matches_running_line(std::nullopt, "ACME"));
    EXPECT_FALSE(matches_running_line("ACME", std::nullopt));
    EXPECT_FALSE(matches_running_line(std::nullopt, std::nullopt));
}

// An empty page offers nothing. A page with one paragraph offers it as a header only, so the same
// paragraph is never a candidate for both ends.
TEST(RunningLineCandidates, FirstOfEveryPageOrLastOfPagesWithTwo) {
    const Pages pages{{}, {"only"}, {"head", "mid", "foot"}, {"a", "b"}};
    EXPECT_EQ(running_line_candidates(pages, RunningLineMode::Header),
              (std::vector<std::string_view>{"only", "head", "a"}));
    EXPECT_EQ(running_line_candidates(pages, RunningLineMode::Footer), (std::vector<std::string_view>{"foot", "b"}));
}

TEST(RunningLines, DetectsTheLineThatRepeatsOnEnoughPages) {
    struct Case {
        std::string_view name;
        std::vector<std::string_view> firsts;
        std::optional<std::string_view> header;
    };
    // Half of the pages is enough: two of four passes, two of five fails and three of five passes.
    // In the tie each line is on five of ten pages and "Draft" wins because it came first. A first
    // candidate that falls short doesn't end the search: "Lease" has two of five, then "Draft" has
    // three.
    for (const auto& [name, firsts, header] : std::initializer_list<Case>{
             {"repeats on 2 of 3", {"ACME LLP", "ACME LLP", "Recitals"}, "ACME LLP"},
             {"repeats on 2 of 4", {"Recitals", "ACME", "x", "ACME"}, "ACME"},
             {"repeats on 2 of 5", {"ACME", "ACME", "a", "b", "c"}, std::nullopt},
             {"repeats on 3 of 5", {"a", "ACME", "ACME", "b", "ACME"}, "ACME"},
             {"equal counts: the first met wins",
              {"Draft", "Lease", "Draft", "Lease", "Draft", "Lease", "Draft", "Lease", "Draft", "Lease"},
              "Draft"},
             {"a later line with enough repeats", {"Lease", "Draft", "Draft", "Lease", "Draft"}, "Draft"},
             {"clause numbers are no running line",
              {"1. Definitions", "1. Definitions", "1. Definitions"},
              std::nullopt},
             {"a header needs a letter", {"- 1 -", "- 2 -", "- 3 -"}, std::nullopt},
             {"a letter beyond ASCII is one", {"\u7b2c1\u9875", "\u7b2c2\u9875"}, "\u7b2c1\u9875"},
             {"symbols are no letters", {"\u00a7 1", "\u00a7 2"}, std::nullopt},
             {"no case folding", {"Confidential", "CONFIDENTIAL", "x"}, std::nullopt},
             // "1234. Terms" carries no clause number; the numbered ones after it share its
             // normal form and are counted though never tried themselves.
             {"skipped candidates are counted", {"1234. Terms", "1. Terms", "2. Terms", "x", "y"}, "1234. Terms"},
         }) {
        const Pages pages = [&] {
            Pages built;
            for (const std::string_view f : firsts) built.push_back({std::string(f), "body"});
            return built;
        }();
        const std::optional<std::string> got = detect_running_lines(pages, pages.size(), RunningLineMode::Header);
        EXPECT_EQ(got, header ? std::optional<std::string>(*header) : std::nullopt) << name;
    }
}

TEST(RunningLines, PageNumberFootersAreRemovedFromEveryPage) {
    Pages pages{{"ACME LEASE \u2014 CONFIDENTIAL", "one", "Page 1 of 3"},
                {"ACME LEASE \u2014 CONFIDENTIAL", "two", "Page 2 of 3"},
                {"ACME LEASE \u2014 DRAFT", "three", "Page 3 of 3"}};
    // The header is on two of three pages, which is enough to detect it, but only the pages that
    // match lose it. The "DRAFT" line on page three differs in its letters and stays as text.
    const RunningLines lines = strip_running_lines(pages, pages.size());
    EXPECT_EQ(lines.header, "ACME LEASE \u2014 CONFIDENTIAL");
    EXPECT_EQ(lines.footer, "Page 1 of 3");
    EXPECT_EQ(pages, (Pages{{"one"}, {"two"}, {"ACME LEASE \u2014 DRAFT", "three"}}));
}

// The normal form "- # -" holds no letter. That rules it out as a header but not as a footer, so
// the same lines give opposite results at the two ends.
TEST(RunningLines, BarePageNumbersAreAFooterButNoHeader) {
    Pages pages{{"x", "- 1 -"}, {"y", "- 2 -"}, {"z", "- 3 -"}, {"w", "- 4 -"}};
    const RunningLines footer = strip_running_lines(pages, pages.size());
    EXPECT_EQ(footer.header, std::nullopt);
    EXPECT_EQ(footer.footer, "- 1 -");
    EXPECT_EQ(pages, (Pages{{"x"}, {"y"}, {"z"}, {"w"}}));

    Pages as_headers{{"- 1 -", "x"}, {"- 2 -", "y"}, {"- 3 -", "z"}, {"- 4 -", "w"}};
    EXPECT_EQ(strip_running_lines(as_headers, as_headers.size()).header, std::nullopt);
}

TEST(RunningLines, ASinglePageParagraphGoesAsHeaderNeverAsFooter) {
    Pages pages{{"ACME"}, {"ACME", "body", "Page 2"}, {"ACME", "body", "Page 3"}};
    const RunningLines lines = strip_running_lines(pages, pages.size());
    EXPECT_EQ(lines.header, "ACME");
    EXPECT_EQ(lines.footer, "Page 2");
    // The first page keeps its place as an empty page after losing its only paragraph. The footer
    // wording is "Page 2" because page one had no footer candidate.
    EXPECT_EQ(pages, (Pages{{}, {"body"}, {"body"}}));

    // A lone paragraph that matches only the footer stays.
    Pages footers{{"Page 1"}, {"a", "Page 2"}, {"b", "Page 3"}};
    EXPECT_EQ(strip_running_lines(footers, footers.size()).footer, "Page 2");
    EXPECT_EQ(footers, (Pages{{"Page 1"}, {"a"}, {"b"}}));
}

TEST(RunningLines, APageOfOnlyHeaderAndFooterEndsEmpty) {
    Pages pages{{"ACME", "Page 1"}, {"ACME", "Page 2"}};
    const RunningLines lines = strip_running_lines(pages, pages.size());
    EXPECT_EQ(lines.header, "ACME");
    EXPECT_EQ(lines.footer, "Page 1");
    EXPECT_EQ(pages, (Pages{{}, {}}));
}

// On a single page every line would trivially be on all pages, so nothing is detected and the page
// is left as it was.
TEST(RunningLines, FewerThanTwoPagesHaveNone) {
    Pages one{{"ACME", "body", "Page 1"}};
    const RunningLines lines = strip_running_lines(one, 1);
    EXPECT_EQ(lines.header, std::nullopt);
    EXPECT_EQ(lines.footer, std::nullopt);
    EXPECT_EQ(one, (Pages{{"ACME", "body", "Page 1"}}));

    Pages none;
    EXPECT_EQ(strip_running_lines(none, 0).header, std::nullopt);
}

TEST(RunningLines, ThousandsOfPagesStayLinear) {
    Pages pages;
    for (int i = 0; i < 20000; ++i) {
        // Each footer has its own wording, yet all share the normal form "Page # of #". Grouping
        // by normal form keeps this to one entry instead of 20000.
        pages.push_back({"ACME LLP", "body", "Page " + std::to_string(i + 1) + " of 20000"});
    }
    const RunningLines lines = strip_running_lines(pages, pages.size());
    EXPECT_EQ(lines.header, "ACME LLP");
    EXPECT_EQ(lines.footer, "Page 1 of 20000");
    // Looking at the last page shows that stripping went through to the end.
    EXPECT_EQ(pages.back(), std::vector<std::string>{"body"});
}

}  // namespace
}  // namespace domain::documents
