/*
 * Checks the scan that finds unresolved markers, in square brackets or double braces, in the text
 * of a draft's numbered nodes. Nodes go through scan_draft_warnings, which adds a warning for each
 * marker with the node's number, a kind chosen from the marker's text, and a snippet of the words
 * around it. The tests cover what counts as a marker and in which order findings come, how the
 * snippet is cut, the running time on text without closers, and the JSON form. Positions and
 * window widths count code points, not bytes.
 */
#include "domain/drafting/markers.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/text.h"
#include "test_support/cpu_time.h"

namespace domain::drafting {
namespace {

// What a case expects of one warning; the node number is left out because it is the same for all
// cases.
struct Finding {
    WarningKind kind;
    std::string_view snippet;
};

// Starts from an empty vector, so the result holds this scan's warnings alone.
std::vector<DraftWarning> scan(const std::vector<NumberedNode>& nodes) {
    std::vector<DraftWarning> warnings;
    scan_draft_warnings(nodes, warnings);
    return warnings;
}

// Both kinds of marker need their closer, and an empty pair still counts. "Citation needed" has to
// be the whole text once outer white space and case are set aside, so a double space or a full
// stop inside makes it a Placeholder. "Lawyer to confirm" only has to come first, which is why
// "Lawyer to confirmation" matches too.
TEST(MarkerScan, FindsMarkersOfEachKind) {
    using enum WarningKind;
    struct Case {
        std::string_view text;
        std::vector<Finding> findings;
    };
    // Within one node the bracket findings come before the brace findings, whatever their place in
    // the text. In "{{date}} is the day agreed by [x]" the marker [x] is reported first. Its
    // window of twenty reaches back into the word "is", so that piece is dropped and the snippet
    // starts at "the".
    for (const auto& [text, findings] : std::initializer_list<Case>{
             {"See [citation needed] here.", {{CitationNeeded, "See [citation needed] here."}}},
             {"[ Citation Needed ]", {{CitationNeeded, "[ Citation Needed ]"}}},
             {"[\u00a0citation needed\n]", {{CitationNeeded, "[\u00a0citation needed\n]"}}},
             {"[citation  needed]", {{Placeholder, "[citation  needed]"}}},
             {"[citation needed.]", {{Placeholder, "[citation needed.]"}}},
             {"[LAWYER TO CONFIRM: the date of the lease]",
              {{LawyerToConfirm, "[LAWYER TO CONFIRM: the date of the lease]"}}},
             {"[lawyer to confirm]", {{LawyerToConfirm, "[lawyer to confirm]"}}},
             {"[  Lawyer to confirmation]", {{LawyerToConfirm, "[  Lawyer to confirmation]"}}},
             {"[Client name] signed on {{date}}.",
              {{Placeholder, "[Client name] signed on {{date}}."}, {Placeholder, "name] signed on {{date}}."}}},
             {"{{date}} [x]", {{Placeholder, "{{date}} [x]"}, {Placeholder, "{{date}} [x]"}}},
             // Far enough apart that the snippets tell which finding comes first.
             {"{{date}} is the day agreed by [x]",
              {{Placeholder, "the day agreed by [x]"}, {Placeholder, "{{date}} is the day agreed"}}},
             {"[a [b] c]", {{Placeholder, "[a [b] c]"}}},
             {"[]", {{Placeholder, "[]"}}},
             {"[1]\n[two\nlines]", {{Placeholder, "[1]\n[two\nlines]"}, {Placeholder, "[1]\n[two\nlines]"}}},
             {"a [b", {}},
             {"a ] b [", {}},
             {"{{}}", {{Placeholder, "{{}}"}}},
             {"{{}", {}},
             {"{x} {{y}", {}},
             {"{{[citation needed]}}",
              {{CitationNeeded, "{{[citation needed]}}"}, {Placeholder, "{{[citation needed]}}"}}},
             {"{{a}} {{b}}", {{Placeholder, "{{a}} {{b}}"}, {Placeholder, "{{a}} {{b}}"}}},
         }) {
        const std::vector<DraftWarning> warnings = scan({{"4.", std::string(text), {}}});
        // The sizes have to agree before the loop indexes both vectors, so a mismatch ends the
        // test here.
        ASSERT_EQ(warnings.size(), findings.size()) << text;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(warnings[i].node_number, "4.") << text;
            EXPECT_EQ(warnings[i].kind, findings[i].kind) << text << " #" << i;
            EXPECT_EQ(warnings[i].snippet, findings[i].snippet) << text << " #" << i;
        }
    }
}

// The walk goes depth first: "(a)", a child of 1.1, comes before 1.2, and the whole of node 1
// before node 2. The brace and bracket in node 1 give two warnings with the same snippet, since
// each window covers the whole short text.
TEST(MarkerScan, NodeBeforeChildrenBeforeNextSibling) {
    const std::vector<NumberedNode> nodes{
        {"1.", "{{p}} [a]", {{"1.1", "[b]", {{"(a)", "[c]", {}}}}, {"1.2", "[d]", {}}}},
        {"2.", "[e]", {}},
    };
    std::vector<std::pair<std::string, std::string>> seen;
    for (const DraftWarning& warning : scan(nodes)) {
        seen.emplace_back(warning.node_number, warning.snippet);
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"1.", "{{p}} [a]"}, {"1.", "{{p}} [a]"}, {"1.1", "[b]"}, {"(a)", "[c]"}, {"1.2", "[d]"}, {"2.", "[e]"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(scan(nodes).front().kind, WarningKind::Placeholder);
}

// The scan adds to the caller's vector and never clears it, so the warning already there stays
// first.
TEST(MarkerScan, AppendsToExistingWarnings) {
    std::vector<DraftWarning> warnings{{"9.", WarningKind::Placeholder, "old"}};
    scan_draft_warnings(std::vector<NumberedNode>{{"1.", "[x]", {}}}, warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].snippet, "old");
    EXPECT_EQ(warnings[1].snippet, "[x]");
}

TEST(MarkerContext, UpToTwentyCodePointsEachSide) {
    // Words of four letters and a space: the window ends where the text does or on a word's end.
    std::u32string text;
    for (char32_t c = 0; c < 100; ++c) text.push_back(c % 5 == 4 ? U' ' : U'A' + c % 26);
    // The last argument is the position of the marker's last character, not one past it. Here the
    // window runs from 10 to 60; position 60 is the first letter of a word that goes on, so it is
    // dropped with the space at 59, leaving 10 to 58, which is 49 characters.
    EXPECT_EQ(warning_context(text, 30, 40), to_utf8(std::u32string_view(text).substr(10, 49)));
    // The start stops at 0 instead of going negative. The end is 8 + 20 = 28, the last letter of a
    // word, so all 29 characters stay.
    EXPECT_EQ(warning_context(text, 5, 8), to_utf8(std::u32string_view(text).substr(0, 29)));
    // The end stops at the text's last position, 99. That is a space and is trimmed, leaving 70 to
    // 98.
    EXPECT_EQ(warning_context(text, 90, 95), to_utf8(std::u32string_view(text).substr(70, 29)));

    // Accented letters count one each, so all twenty stay in the snippet.
    std::string before = "x ";
    for (int i = 0; i < 20; ++i) before += "é";
    const std::vector<DraftWarning> warnings =
        scan(std::vector<NumberedNode>{{"1.", before + "[citation needed]", {}}});
    ASSERT_EQ(warnings.size(), 1u);
    // The substr here counts bytes and takes off "x ", which is two. The window starts exactly on
    // the first accented letter, right after the space, so the word is whole and kept.
    EXPECT_EQ(warnings[0].snippet, before.substr(2) + "[citation needed]");
}

// The list of what to resolve showed "n any Contract Year …": snippets are cut between words.
TEST(MarkerContext, ASnippetStartsAndEndsOnAWholeWord) {
    struct Case {
        std::string_view text;
        std::string_view snippet;
    };
    // A word cut by the window is dropped entirely, even when it touches the marker: a long word
    // right before or after [x] leaves only "[x]". The marker itself is never shortened, and white
    // space at the snippet's ends is trimmed.
    for (auto [text, snippet] : std::initializer_list<Case>{
             {"The Supplier shall pay the fees in any Contract Year [LAWYER TO CONFIRM: cap] and no more than that.",
              "any Contract Year [LAWYER TO CONFIRM: cap] and no more than"},
             // The window's edge falls just after a word, or on white space: nothing is lost.
             {"abc defghijklmnopqrstu [x] vwxyzabcdefghijklmn pq", "defghijklmnopqrstu [x] vwxyzabcdefghijklmn"},
             {"0123456789 Supercalifragilisticexpialidocious[x]", "[x]"},
             {"[x]unbrokenwordlongerthantwentyletters", "[x]"},
             {"  \t [x] \n ", "[x]"},
             {"a [ spaced ] b", "a [ spaced ] b"},
         }) {
        const std::vector<DraftWarning> warnings = scan({{"1.", std::string(text), {}}});
        ASSERT_EQ(warnings.size(), 1u) << text;
        EXPECT_EQ(warnings[0].snippet, snippet) << text;
    }
}

// Regression: long texts full of unclosed openers froze the draft view.
TEST(MarkerScan, UnclosedOpenersScanInLinearTime) {
    // Neither text holds a closer, so a scan that searched for one afresh from each opener would
    // run to the end of the text every time.
    for (const std::string& text : {std::string(500'000, '['), [] {
                                        std::string braces;
                                        for (int i = 0; i < 500'000; ++i) braces += "{{";
                                        return braces;
                                    }()}) {
        const auto started = test_support::cpu_time();
        EXPECT_TRUE(scan({{"1.", text, {}}}).empty());
        // A guard: a scan quadratic in the openers takes hours.
        EXPECT_LT(test_support::cpu_time() - started, std::chrono::seconds(10));
    }
}

// The ordered_json type keeps keys in the order they were inserted, so comparing the dumped text
// checks key order as well as names and kind texts.
TEST(MarkerJson, WarningKeysAndKindTexts) {
    struct Case {
        WarningKind kind;
        std::string_view json;
    };
    for (const auto& [kind, json] : std::initializer_list<Case>{
             {WarningKind::CitationNeeded, R"({"nodeNumber":"1.","kind":"citationNeeded","snippet":"[x]"})"},
             {WarningKind::Placeholder, R"({"nodeNumber":"1.","kind":"placeholder","snippet":"[x]"})"},
             {WarningKind::LawyerToConfirm, R"({"nodeNumber":"1.","kind":"lawyerToConfirm","snippet":"[x]"})"},
         }) {
        EXPECT_EQ(nlohmann::ordered_json(DraftWarning{"1.", kind, "[x]"}).dump(), json);
    }
}

}  // namespace
}  // namespace domain::drafting
