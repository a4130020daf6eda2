#include "domain/documents/matching.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/text.h"

namespace domain::documents {
namespace {

std::string utf8(std::u32string_view text) { return to_utf8(text); }

TEST(MatchNormalize, KeepsLettersAndDigitsDecomposedAndLowerCased) {
    struct Case {
        std::string_view input;
        std::u32string_view chars;
        std::vector<std::size_t> source;
    };
    for (const auto& [input, chars, source] : std::initializer_list<Case>{
             {"Café, №5", U"cafeno5", {0, 1, 2, 3, 6, 6, 7}},
             {"ﬁnal²", U"final2", {0, 0, 1, 2, 3, 4}},
             {"  ", U"", {}},
             {"straße", U"straße", {0, 1, 2, 3, 4, 5}},
             {"İ", U"i", {0}},                         // I + dropped combining dot
             {"ΑΣ", U"ασ", {0, 1}},                    // no final-sigma context rule
             {"Ａ１", U"a1", {0, 1}},                  // full-width forms
             {"Ⅻ٣", U"xii٣", {0, 0, 0, 1}},            // Nl and Nd
             {"½", U"12", {0, 0}},                     // fraction slash dropped
             {"ª中", U"a中", {0, 1}},                  // ª is the first non-ASCII letter kept
             {"한", U"\u1112\u1161\u11ab", {0, 0, 0}}, // Hangul with a trailing consonant
             {"가", U"\u1100\u1161", {0, 0}},          // and without
             {"a\u00b1b\u2603c", U"abc", {0, 2, 4}},   // ± and a symbol dropped
             {"x\xff" "y", U"xy", {0, 2}},             // an ill-formed byte is one character
         }) {
        const NormalizedText normalized = normalize_for_match(input);
        EXPECT_EQ(utf8(normalized.chars), utf8(chars)) << input;
        EXPECT_EQ(normalized.source, source) << input;
    }
}

TEST(MatchPrepare, JoinsRunsAndKeepsEachRunsStart) {
    const std::vector<std::string> runs{"Ab", "", "--", "c d"};
    const PreparedRuns prepared = prepare_runs(runs);
    EXPECT_EQ(utf8(prepared.joined), "abcd");
    ASSERT_EQ(prepared.runs.size(), 4u);
    EXPECT_EQ(prepared.runs[0].start, 0u);
    EXPECT_EQ(prepared.runs[1].start, 2u);
    EXPECT_EQ(prepared.runs[2].start, 2u);
    EXPECT_EQ(prepared.runs[3].start, 2u);
    EXPECT_EQ(prepared.runs[3].source, (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(prepare_runs(std::vector<std::string>{}).joined.empty());
}

TEST(MatchSplit, CutsAtThreeFullStopsAndEllipsis) {
    struct Case {
        std::string_view quote;
        std::vector<std::u32string> fragments;
    };
    for (const auto& [quote, fragments] : std::initializer_list<Case>{
             {"The Tenant shall ... pay the rent… monthly.",
              {U"thetenantshall", U"paytherent", U"monthly"}},
             {"...", {}},
             {"…", {}},
             {"", {}},
             {"?!", {}},
             {"p. 4", {U"p4"}},
             {"p.. 4", {U"p4"}},
             {"a...b", {U"a", U"b"}},
             {"a....b", {U"a", U"b"}},
             {"a…b…", {U"a", U"b"}},
             {"... a ... , ... b", {U"a", U"b"}},
         }) {
        EXPECT_EQ(split_quote_fragments(quote), fragments) << quote;
    }
}

TEST(MatchFindFragment, FirstOccurrenceOrNone) {
    struct Case {
        std::u32string_view joined;
        std::u32string_view needle;
        std::optional<std::size_t> at;
    };
    for (const auto& [joined, needle, at] : std::initializer_list<Case>{
             {U"abcabc", U"bc", 1},
             {U"abcabc", U"abc", 0},
             {U"aabaabaaab", U"aaab", 6},  // a partial match must not skip the real one
             {U"abc", U"abcd", std::nullopt},
             {U"abc", U"", std::nullopt},
             {U"", U"a", std::nullopt},
             {U"abc", U"x", std::nullopt},
         }) {
        EXPECT_EQ(find_fragment(joined, needle), at) << utf8(joined) << " / " << utf8(needle);
    }
}

TEST(MatchLocate, MapsFragmentsBackToRuns) {
    struct Case {
        std::string name;
        std::vector<std::string> runs;
        std::string quote;
        std::optional<std::vector<RunSlice>> slices;
    };
    const std::string thirty = "abcdefghijklmnopqrstuvwxyzabcd";
    for (const auto& [name, runs, quote, slices] : std::initializer_list<Case>{
             {"crosses runs",
              {"The Tenant shall pay", "the rent monthly."},
              "tenant shall pay the rent",
              {{{0, 4, 16}, {1, 0, 8}}}},
             {"case and punctuation ignored",
              {"Intro.", "The Tenant shall"},
              "THE TENANT, SHALL",
              {{{1, 0, 16}}}},
             {"punctuation only", {"The rent."}, "?!", std::nullopt},
             {"elision only", {"The rent."}, "...", std::nullopt},
             {"not found", {"The rent."}, "the lease ... the term", std::nullopt},
             {"only the second fragment found",
              {"pay the rent"},
              "the lease ... the rent",
              {{{0, 4, 8}}}},
             {"fragments searched independently",
              {"one two three"},
              "three … one",
              {{{0, 8, 5}, {0, 0, 3}}}},
             {"first thirty compared, whole length spanned",
              {thirty + "XXXXXXXXXXXXXXXXXXXX"},
              thirty + "yyyyyyyyyy",
              {{{0, 0, 40}}}},
             {"span cut at the end of the text", {thirty}, thirty + "yyyyyyyyyy", {{{0, 0, 30}}}},
             {"ligature is one character", {"a ﬁne day"}, "fine", {{{0, 2, 3}}}},
             {"sharp s is not ss", {"Hauptstraße"}, "STRASSE", std::nullopt},
             {"dotted capital I", {"İstanbul"}, "istanbul", {{{0, 0, 8}}}},
             {"blank runs keep their index", {"", "--", "Hello world"}, "world", {{{2, 6, 5}}}},
             {"positions count code points",
              {"éé «déjà vu»"},
              "deja vu",
              {{{0, 4, 7}}}},
         }) {
        const std::optional<SpanMatch> match = locate_quote_in_runs(runs, quote);
        if (!slices) {
            EXPECT_EQ(match, std::nullopt) << name;
        } else {
            EXPECT_EQ(match, SpanMatch{*slices}) << name;
        }
    }
}

TEST(MatchFindInRuns, NonOverlappingOccurrencesInOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> runs;
        std::string needle;
        std::vector<SpanMatch> matches;
    };
    for (const auto& [name, runs, needle, matches] : std::initializer_list<Case>{
             {"never overlap", {"aaaa"}, "aa", {{{{0, 0, 2}}}, {{{0, 2, 2}}}}},
             {"punctuation only needle", {"aaaa"}, "...", {}},
             {"none", {"aaaa"}, "b", {}},
             {"no runs", {}, "a", {}},
             {"across runs, whole needle compared",
              {"Rent is due. Rent", "is due."},
              "rent is due",
              {{{{0, 0, 11}}}, {{{0, 13, 4}, {1, 0, 6}}}}},
         }) {
        EXPECT_EQ(find_in_runs(runs, needle), matches) << name;
    }
}

TEST(MatchFindInRuns, LongNeedleStaysLinear) {
    // A needle that almost matches everywhere: comparing at every position would take
    // about 10^10 steps.
    const std::vector<std::string> runs{std::string(1'000'000, 'a')};
    const std::string needle = std::string(10'000, 'a') + "b";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(find_in_runs(runs, needle).empty());
    // Only the first 30 characters of a quote are compared.
    EXPECT_EQ(locate_quote_in_runs(runs, needle), (SpanMatch{{{0, 0, 10'001}}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // quadratic takes hours
}

TEST(MatchJson, SpanMatchKeysInOrder) {
    const nlohmann::ordered_json json = SpanMatch{{{0, 4, 16}, {1, 0, 8}}};
    EXPECT_EQ(json.dump(),
              R"({"slices":[{"runIndex":0,"charStart":4,"charLen":16},)"
              R"({"runIndex":1,"charStart":0,"charLen":8}]})");
    EXPECT_EQ(nlohmann::ordered_json(SpanMatch{}).dump(), R"({"slices":[]})");
}

}  // namespace
}  // namespace domain::documents
