/*
 * Checks how a quote or search term is found in a document held as runs of text, even when case,
 * accents, spacing or punctuation differ. Text is reduced to comparable characters that remember
 * their source positions, and the runs are joined so that a match can cross from one to the next.
 * A quote is also cut into fragments at its elisions, and these have to occur in order. A hit is
 * mapped back to slices, each a run index, a start and a length in code points. The first tests
 * take these steps singly, the later ones run the whole path.
 */
#include "domain/documents/matching.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/text.h"
#include "test_support/cpu_time.h"

namespace domain::documents {
namespace {

// Turns code points into UTF-8 so that a failed comparison prints readable text.
std::string utf8(std::u32string_view text) { return to_utf8(text); }

// The two results run in parallel: source[i] is the code point position in the input that chars[i]
// came from. One input character can give several output characters, which then share a position,
// or none, which leaves a gap in the positions.
TEST(MatchNormalize, KeepsLettersAndDigitsDecomposedAndLowerCased) {
    struct Case {
        std::string_view input;
        std::u32string_view chars;
        std::vector<std::size_t> source;
    };
    // Traced for "Café, №5": the é at 3 decomposes and loses its accent, the comma at 4 and the
    // space at 5 go, and № at 6 becomes "no", both letters with source 6. The digit keeps its
    // position 7.
    for (const auto& [input, chars, source] : std::initializer_list<Case>{
             {"Café, №5", U"cafeno5", {0, 1, 2, 3, 6, 6, 7}},
             {"ﬁnal²", U"final2", {0, 0, 1, 2, 3, 4}},
             {"  ", U"", {}},
             {"straße", U"straße", {0, 1, 2, 3, 4, 5}},
             {"İ", U"i", {0}},                          // I + dropped combining dot
             {"ΑΣ", U"ασ", {0, 1}},                     // no final-sigma context rule
             {"Ａ１", U"a1", {0, 1}},                   // full-width forms
             {"Ⅻ٣", U"xii٣", {0, 0, 0, 1}},             // Nl and Nd
             {"½", U"12", {0, 0}},                      // fraction slash dropped
             {"ª中", U"a中", {0, 1}},                   // ª is the first non-ASCII letter kept
             {"한", U"\u1112\u1161\u11ab", {0, 0, 0}},  // Hangul with a trailing consonant
             {"가", U"\u1100\u1161", {0, 0}},           // and without
             {"a\u00b1b\u2603c", U"abc", {0, 2, 4}},    // ± and a symbol dropped
             {"x\xff"
              "y",
              U"xy",
              {0, 2}},  // an ill-formed byte is one character
             // What gives a number its meaning stays: separators between digits, %, currency.
             {"5.0%", U"5.0%", {0, 1, 2, 3}},
             {"€85 $9", U"€85$9", {0, 1, 2, 4, 5}},
             {"1,000.", U"1,000", {0, 1, 2, 3, 4}},  // the final full stop is no separator
             {"4.2(a)", U"4.2a", {0, 1, 2, 4}},
             {"p. 4, 5", U"p45", {0, 3, 6}},  // punctuation beside a space goes
             {"１，０", U"1,0", {0, 1, 2}},   // full-width digits and comma
             {"a.b ,5", U"ab5", {0, 2, 5}},
         }) {
        const NormalizedText normalized = normalize_for_match(input);
        EXPECT_EQ(utf8(normalized.chars), utf8(chars)) << input;
        EXPECT_EQ(normalized.source, source) << input;
    }
}

// The runs "" and "--" leave no characters, so runs 1 to 3 all start at 2 in the joined text
// "abcd". Position 2 belongs to the last of them, the only one with text, and a lookup by start
// has to allow for such ties.
TEST(MatchPrepare, JoinsRunsAndKeepsEachRunsStart) {
    const std::vector<std::string> runs{"Ab", "", "--", "c d"};
    const PreparedRuns prepared = prepare_runs(runs);
    EXPECT_EQ(utf8(prepared.joined), "abcd");
    ASSERT_EQ(prepared.runs.size(), 4u);
    EXPECT_EQ(prepared.runs[0].start, 0u);
    EXPECT_EQ(prepared.runs[1].start, 2u);
    EXPECT_EQ(prepared.runs[2].start, 2u);
    EXPECT_EQ(prepared.runs[3].start, 2u);
    // Source positions count within the run's own text, not in the joined text: "c" is at 0 and
    // "d" at 2 of "c d".
    EXPECT_EQ(prepared.runs[3].source, (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(prepare_runs(std::vector<std::string>{}).joined.empty());
}

// Fragments come back already normalized, and one that normalizes to nothing is left out: in "...
// a ... , ... b" the lone comma yields no fragment. A quote of elisions or punctuation alone
// therefore gives an empty list.
TEST(MatchSplit, CutsAtThreeFullStopsAndEllipsis) {
    struct Case {
        std::string_view quote;
        std::vector<std::u32string> fragments;
    };
    // Three or more full stops make an elision, either set close or with single spaces between
    // them. Two stops are punctuation and vanish, so "p.. 4" stays one fragment, "p4".
    for (const auto& [quote, fragments] : std::initializer_list<Case>{
             {"The Tenant shall ... pay the rent… monthly.", {U"thetenantshall", U"paytherent", U"monthly"}},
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
             {"a . . . b", {U"a", U"b"}},  // the legal ellipsis
             {"a . . . . b", {U"a", U"b"}},
             {"a\u00a0.\u00a0.\u00a0.\u00a0b", {U"a", U"b"}},  // set with no-break spaces
             {"a. . .b", {U"a", U"b"}},
             {"a . . b", {U"ab"}},     // two stops are text
             {"a .  . . b", {U"ab"}},  // a double space ends the chain
             {"p. 4. 5", {U"p45"}},
         }) {
        EXPECT_EQ(split_quote_fragments(quote), fragments) << quote;
    }
}

// An empty needle finds nothing here, unlike the standard find, which would report position 0.
TEST(MatchFindFragment, FirstOccurrenceOrNone) {
    struct Case {
        std::u32string_view joined;
        std::u32string_view needle;
        std::optional<std::size_t> at;
    };
    // In "aabaabaaab" the needle "aaab" fails twice after matching two letters, at the b in
    // positions 2 and 5, before it fits at 6.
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
        // Unset means that the quote must not be found at all.
        std::optional<std::vector<RunSlice>> slices;
    };
    // Thirty letters, so that a comparison that looked only at a leading part of the quote would
    // wrongly accept the cases that differ from the 31st character on.
    const std::string thirty = "abcdefghijklmnopqrstuvwxyzabcd";
    // In the first case "tenant shall pay" starts at 4 of run 0 and is 16 characters long, spaces
    // included, and "the rent" takes the first 8 of run 1. One fragment thus gives a slice for
    // each run it touches, while two fragments in the same run give two slices.
    for (const auto& [name, runs, quote, slices] : std::initializer_list<Case>{
             {"crosses runs",
              {"The Tenant shall pay", "the rent monthly."},
              "tenant shall pay the rent",
              {{{0, 4, 16}, {1, 0, 8}}}},
             {"case and punctuation ignored", {"Intro.", "The Tenant shall"}, "THE TENANT, SHALL", {{{1, 0, 16}}}},
             {"punctuation only", {"The rent."}, "?!", std::nullopt},
             {"elision only", {"The rent."}, "...", std::nullopt},
             {"not found", {"The rent."}, "the lease ... the term", std::nullopt},
             {"a missing fragment finds nothing", {"pay the rent"}, "the lease ... the rent", std::nullopt},
             {"fragments only in quote order", {"one two three"}, "three … one", std::nullopt},
             {"fragments in order", {"one two three"}, "one … three", {{{0, 0, 3}, {0, 8, 5}}}},
             {"every character compared", {thirty + "XXXXXXXXXXXXXXXXXXXX"}, thirty + "yyyyyyyyyy", std::nullopt},
             {"never past the end of the text", {thirty}, thirty + "yyyyyyyyyy", std::nullopt},
             {"span is the matched text only", {thirty + " and more"}, thirty, {{{0, 0, 30}}}},
             {"ligature is one character", {"a ﬁne day"}, "fine", {{{0, 2, 3}}}},
             {"sharp s is not ss", {"Hauptstraße"}, "STRASSE", std::nullopt},
             {"dotted capital I", {"İstanbul"}, "istanbul", {{{0, 0, 8}}}},
             {"blank runs keep their index", {"", "--", "Hello world"}, "world", {{{2, 6, 5}}}},
             {"positions count code points", {"éé «déjà vu»"}, "deja vu", {{{0, 4, 7}}}},
         }) {
        // One missing fragment makes the whole result nullopt: a quote is never reported as partly
        // found.
        const std::optional<SpanMatch> match = locate_quote_in_runs(runs, quote);
        if (!slices) {
            EXPECT_EQ(match, std::nullopt) << name;
        } else {
            EXPECT_EQ(match, SpanMatch{*slices}) << name;
        }
    }
}

// Paragraphs of the kind a model quotes from.
const std::vector<std::string> contract = {
    "7.2 Termination for Convenience. Either party may terminate this Agreement by giving thirty (30) days' "
    "prior written notice to the other party.",
    "8.1 Fees. Customer shall pay Supplier a fee of $85 per hour; the fee increases by 5.0% on each "
    "anniversary of the Effective Date, for up to 1,000 hours a year.",
    "9. Liability. Customer is responsible for the acts of its users; Supplier is not responsible for any "
    "loss of data.",
    "12. The Shares have not been registered under the SECURITIES ACT OF 1933 and may be sold only under "
    "Section 4.2(a).",
    "13. The Supplier shall ﬁle all notiﬁcations with the Registry.",
};

// The characters of `run` that a quote's slice covers.
std::string covered(const std::vector<std::string>& runs, const RunSlice& slice) {
    // Slices count code points, so the run is converted before it is cut; byte offsets would go
    // wrong after a character such as the ligature in the last contract paragraph. An index
    // outside the runs throws in at() instead of reading past the vector.
    const std::u32string text = to_code_points(runs.at(slice.run_index));
    return to_utf8(std::u32string_view(text).substr(slice.char_start, slice.char_len));
}

// Gives the text of each slice in order, and an empty list when the quote is not found. The cases
// then compare words instead of positions.
std::vector<std::string> located(std::string_view quote) {
    std::vector<std::string> pieces;
    if (const auto match = locate_quote_in_runs(contract, quote)) {
        for (const RunSlice& slice : match->slices) pieces.push_back(covered(contract, slice));
    }
    return pieces;
}

TEST(MatchContractQuotes, TrueQuotesAreFoundWithExactlyTheirText) {
    struct Case {
        std::string_view name;
        std::string_view quote;
        std::vector<std::string> covered;
    };
    // The slices cover the document's own text, not the quote's, so a quote in capitals yields the
    // lower-case words. A hyphen and line break inside a word vanish, which joins "termi-" and
    // "nate". In "to the other party. 8.1 Fees" the match crosses two paragraphs, and the full
    // stop that closes the first lies outside its slice because no matched character follows it
    // there.
    for (const auto& [name, quote, expected] : std::initializer_list<Case>{
             {"exact", "Either party may terminate this Agreement", {"Either party may terminate this Agreement"}},
             {"curly quotes and case",
              "THIRTY (30) DAYS\u2019 PRIOR WRITTEN NOTICE",
              {"thirty (30) days' prior written notice"}},
             {"spacing, line breaks and dashes",
              "Either  party\nmay terminate \u2014 this Agreement",
              {"Either party may terminate this Agreement"}},
             {"hyphenated line break", "may termi-\nnate this Agreement", {"may terminate this Agreement"}},
             {"no-break space and accent", "Either\u00a0party may t\u00e9rminate", {"Either party may terminate"}},
             {"full-width digits", "thirty (\uff13\uff10) days", {"thirty (30) days"}},
             {"ligatures in the document", "shall file all notifications", {"shall ﬁle all notiﬁcations"}},
             {"numbers as written", "a fee of $85 per hour", {"a fee of $85 per hour"}},
             {"percent and separators",
              "increases by 5.0% on each anniversary",
              {"increases by 5.0% on each anniversary"}},
             {"thousands", "up to 1,000 hours a year", {"up to 1,000 hours a year"}},
             {"section number",
              "only under Section 4.2(a)",
              {"only under Section 4.2(a"}},  // ends at the last matched character
             {"across two paragraphs", "to the other party. 8.1 Fees", {"to the other party", "8.1 Fees"}},
             {"elided in order",
              "Either party may terminate . . . prior written notice",
              {"Either party may terminate", "prior written notice"}},
             {"elided across paragraphs",
              "Customer shall pay Supplier \u2026 Supplier is not responsible",
              {"Customer shall pay Supplier", "Supplier is not responsible"}},
         }) {
        EXPECT_EQ(located(quote), expected) << name;
    }
}

// Each quote is close to the contract but changes its meaning, mostly in one word, digit or sign.
// Ignoring punctuation must not hide such changes: "50%" and "5.0%" stay different because a point
// between digits is kept.
TEST(MatchContractQuotes, ChangedQuotesAreNotFound) {
    struct Case {
        std::string_view name;
        std::string_view quote;
    };
    // Group separators are compared here, so "1000 hours" and "1.000 hours" do not match "1,000
    // hours". The search in find_in_runs is looser on this point, and the two must not share that
    // leniency.
    for (const auto& [name, quote] : std::initializer_list<Case>{
             {"number changed early", "by giving thirty (60) days' prior written notice"},
             {"number changed after thirty characters",
              "Either party may terminate this Agreement by giving thirty (60)"},
             {"word changed after thirty characters", "Either party may terminate this Agreement by giving forty (30)"},
             {"negation dropped", "Supplier is responsible for any loss of data"},
             {"negation added", "Customer is not responsible for the acts of its users"},
             {"year changed at the end", "registered under the SECURITIES ACT OF 1934"},
             {"decimal point dropped", "the fee increases by 50% on each anniversary"},
             {"decimal point added", "fee of $8.5 per hour"},
             {"currency changed", "a fee of \u20ac85 per hour"},
             {"section renumbered", "only under Section 42(a)"},
             {"separator changed", "for up to 1.000 hours a year"},
             {"separator dropped", "for up to 1000 hours a year"},
             {"percent dropped", "the fee increases by 5.0 on each anniversary"},
             {"fragments reordered", "prior written notice \u2026 Either party may terminate"},
             {"one fragment invented", "Either party may terminate \u2026 without any notice"},
             {"true fragment with an invented one", "Customer shall pay Supplier . . . a fee of $95 per hour"},
             {"runs on past the paragraph", "Section 4.2(a). 13. The Supplier shall pay"},
         }) {
        EXPECT_EQ(locate_quote_in_runs(contract, quote), std::nullopt) << name;
    }
}

TEST(MatchContractQuotes, AnElidedPassageIsShownWhereItIs) {
    // "The Supplier shall" opens paragraph 0 too; the quote's passage is the last paragraph.
    const std::vector<std::string> runs = {"The Supplier shall keep records.", "Notices.",
                                           "The Supplier shall pay within 30 days."};
    // Taking the first occurrence of each fragment would pair the opening of paragraph 0 with the
    // end of paragraph 2. The expected slices use the later opening, the one nearest to the words
    // that follow, so that both lie in paragraph 2, at 0 and at 19.
    const auto match = locate_quote_in_runs(runs, "The Supplier shall … pay within 30 days");
    EXPECT_EQ(match, (SpanMatch{{{2, 0, 18}, {2, 19, 18}}}));
}

// Every hit is returned as its own SpanMatch, and the search goes on after the end of the last
// one: "aa" in "aaaa" is found at 0 and 2, not at 1. No hits, no runs, and a needle with no letter
// or digit all give an empty list.
TEST(MatchFindInRuns, NonOverlappingOccurrencesInOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> runs;
        std::string needle;
        std::vector<SpanMatch> matches;
    };
    // A needle may match inside a longer number, as "1" does in "1.5". In the last case the second
    // hit starts at 13 of run 0 with "Rent" and goes on in run 1 for the 6 characters of "is due",
    // so one match holds two slices.
    for (const auto& [name, runs, needle, matches] : std::initializer_list<Case>{
             {"never overlap", {"aaaa"}, "aa", {{{{0, 0, 2}}}, {{{0, 2, 2}}}}},
             {"punctuation only needle", {"aaaa"}, "...", {}},
             {"a per cent sign alone", {"5% of 50%"}, "%", {}},
             {"a dollar sign alone", {"$85 or $9"}, "$", {}},
             {"signs and spaces alone", {"$5 = 5% \u20ac"}, " $ % \u20ac ", {}},
             {"a sign with its number", {"5% of 5%"}, "5%", {{{{0, 0, 2}}}, {{{0, 6, 2}}}}},
             {"none", {"aaaa"}, "b", {}},
             {"no runs", {}, "a", {}},
             {"short needles still found", {"Clause 1 and 1.5"}, "1", {{{{0, 7, 1}}}, {{{0, 13, 1}}}}},
             {"a separated number is one needle", {"5.0% or 50%"}, "50%", {{{{0, 8, 3}}}}},
             {"across runs, whole needle compared",
              {"Rent is due. Rent", "is due."},
              "rent is due",
              {{{{0, 0, 11}}}, {{{0, 13, 4}, {1, 0, 6}}}}},
         }) {
        EXPECT_EQ(find_in_runs(runs, needle), matches) << name;
    }
}

// A comma or point counts as a group separator where the digits after it form groups of three, and
// it is then ignored in the text and the needle alike. The first run holds both styles, "5,000"
// and "5.000", so one needle finds both.
TEST(MatchFindInRuns, AmountsAreFoundWithoutTheirGroupSeparators) {
    const std::vector<std::string> runs = {
        "The price is 5,000 or EUR 5.000, paid as 1,000,000 shares at 4.2 each.",
        "A fee of 1,000.50 and 5000 in cash; clause 12.05.2024 and 3,0001 units.",
    };
    struct Case {
        std::string_view needle;
        std::vector<std::string> found;  // the characters each match covers, in order
    };
    // In "1,000.50" the comma goes and the point stays, as only two digits follow it; "1000.50"
    // therefore matches and "100050" does not. The comma in the needle "EUR 5000, paid" stands
    // before a space and is dropped as plain punctuation.
    for (const auto& [needle, expected] : std::initializer_list<Case>{
             {"5000", {"5,000", "5.000", "5000"}},
             {"5,000", {"5,000", "5.000", "5000"}},  // typed with a separator, found either way
             {"1000000", {"1,000,000"}},
             {"1000.50", {"1,000.50"}},  // the decimal point stays
             {"100050", {}},
             {"42", {}},  // a decimal point is no separator
             {"4.2", {"4.2"}},
             {"4,2", {}},
             {"1205", {}},   // a date's points hold two digits or four
             {"30001", {}},  // four digits after the comma: not a group
             {"3,0001", {"3,0001"}},
             {"EUR 5000, paid", {"EUR 5.000, paid"}},
         }) {
        std::vector<std::string> found;
        for (const SpanMatch& match : find_in_runs(runs, needle)) {
            // Only the first slice is read below, so a match spread over two runs has to stop the
            // test here.
            ASSERT_EQ(match.slices.size(), 1u) << needle;
            // The covered text includes the separators that the search ignored: the needle "5000"
            // covers all five characters of "5,000".
            found.push_back(covered(runs, match.slices[0]));
        }
        EXPECT_EQ(found, expected) << needle;
    }
}

TEST(MatchFindInRuns, LongNeedleStaysLinear) {
    // A needle that almost matches everywhere: comparing at every position would take
    // about 3 * 10^9 steps.
    const std::vector<std::string> runs{std::string(300'000, 'a')};
    // The run holds no "b", so each attempt can match 10,000 letters and fail only on the last
    // one.
    const std::string needle = std::string(10'000, 'a') + "b";
    const auto started = test_support::cpu_time();
    EXPECT_TRUE(find_in_runs(runs, needle).empty());
    EXPECT_EQ(locate_quote_in_runs(runs, needle), std::nullopt);
    // Many fragments, each almost matching everywhere, still take one pass each way.
    std::string quote;
    // The fragments need 1,000 * 200 = 200,000 letters in order and the run has 300,000, so the
    // quote is found.
    for (int i = 0; i < 1'000; ++i) quote += std::string(200, 'a') + " … ";
    EXPECT_TRUE(locate_quote_in_runs(runs, quote).has_value());
    // The quote ends in an elision, so the added "b" becomes a fragment of its own. It occurs
    // nowhere, and the whole quote fails although the thousand fragments before it fit.
    EXPECT_EQ(locate_quote_in_runs(runs, quote + "b"), std::nullopt);
    EXPECT_LT(test_support::cpu_time() - started, std::chrono::seconds(30));  // quadratic takes hours
}

TEST(MatchJson, SpanMatchKeysInOrder) {
    // The ordered_json type keeps insertion order, so the dumped text also fixes the order of the
    // keys.
    const nlohmann::ordered_json json = SpanMatch{{{0, 4, 16}, {1, 0, 8}}};
    EXPECT_EQ(json.dump(), R"({"slices":[{"runIndex":0,"charStart":4,"charLen":16},)"
                           R"({"runIndex":1,"charStart":0,"charLen":8}]})");
    // A match without slices still writes its key, with an empty array instead of null.
    EXPECT_EQ(nlohmann::ordered_json(SpanMatch{}).dump(), R"({"slices":[]})");
}

}  // namespace
}  // namespace domain::documents
