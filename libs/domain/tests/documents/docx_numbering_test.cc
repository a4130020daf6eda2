/*
 * Checks how list numbering in a DOCX document becomes the clause number of each paragraph.
 * Numbering instances are first resolved into their own copies of the level definitions;
 * build_paragraphs then walks the raw paragraphs in order, advances the counters of each list and
 * fills the level text with them. The numbering comes from the paragraph itself or, failing that,
 * from its chain of styles. Numbering that can't be rendered leaves the paragraph without a label,
 * while a label over the length limit refuses the whole document.
 */
#include "domain/documents/docx/numbering.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace domain::documents::docx {
namespace {

// Both flags start off; the tests for legal numbering and restart rules switch them on in the
// level map afterwards.
NumberingLevel level(std::string text, NumberFormat format, std::uint32_t start = 1) {
    return NumberingLevel{
        .lvl_text = std::move(text), .start = start, .is_lgl = false, .has_restart = false, .format = format};
}

// Levels count from 0 here, while placeholders in a level text count from 1, so "%1" shows the
// counter of level 0.
RawParagraph item(std::string text, std::uint32_t num_id, std::uint8_t lvl = 0) {
    return RawParagraph{.text = std::move(text), .style_id = {}, .numbering = NumberingRef{num_id, lvl}};
}

// With no direct numbering, a label can come only from the style chain.
RawParagraph styled(std::string text, std::string style) {
    return RawParagraph{.text = std::move(text), .style_id = std::move(style), .numbering = {}};
}

// Keeps only the labels, in output order. A refused document fails the expectation and then reads
// as an empty list, so the caller's comparison still runs without an exception. Paragraphs with
// blank text are dropped by build_paragraphs and have no entry here, so positions line up with the
// input only when every text has content.
std::vector<std::optional<std::string>> labels(const std::vector<RawParagraph>& raw, const ResolvedLists& lists,
                                               const Styles& styles = {}) {
    std::vector<std::optional<std::string>> out;
    auto built = build_paragraphs(raw, lists, styles);
    EXPECT_TRUE(built.has_value()) << "a label was too long";
    for (const Paragraph& p : built.value_or(std::vector<Paragraph>{})) {
        out.push_back(p.clause_number);
    }
    return out;
}

using Labels = std::vector<std::optional<std::string>>;

// Names match by exact case. None and Other are not the same: None renders its placeholder as
// empty text, while Other gives the paragraph no label at all.
TEST(DocxNumbering, ParsesOnlyTheExactFormatNames) {
    EXPECT_EQ(parse_number_format("decimal"), NumberFormat::Decimal);
    EXPECT_EQ(parse_number_format("decimalZero"), NumberFormat::DecimalZero);
    EXPECT_EQ(parse_number_format("upperRoman"), NumberFormat::UpperRoman);
    EXPECT_EQ(parse_number_format("none"), NumberFormat::None);
    EXPECT_EQ(parse_number_format("Decimal"), NumberFormat::Other);
    EXPECT_EQ(parse_number_format("bullet"), NumberFormat::Other);
    EXPECT_EQ(parse_number_format(""), NumberFormat::Other);
}

TEST(DocxNumbering, RomanNumeralsCoverOneTo3999) {
    struct Case {
        std::uint32_t value;
        std::optional<std::string_view> roman;
    };
    // 1994 is built as M, CM, XC, IV. Zero and anything above 3999 have no numeral, and the
    // largest 32-bit value must return nothing instead of a huge run of M.
    for (auto [value, roman] : std::initializer_list<Case>{{0, {}},
                                                           {1, "I"},
                                                           {4, "IV"},
                                                           {9, "IX"},
                                                           {14, "XIV"},
                                                           {40, "XL"},
                                                           {90, "XC"},
                                                           {400, "CD"},
                                                           {1994, "MCMXCIV"},
                                                           {3999, "MMMCMXCIX"},
                                                           {4000, {}},
                                                           {4294967295u, {}}}) {
        const auto got = to_roman(value);
        EXPECT_EQ(got ? std::optional<std::string_view>{*got} : std::nullopt, roman) << value;
    }
}

// One level-0 paragraph whose counter starts at `start`, rendered in each format.
TEST(DocxNumbering, RendersEachFormat) {
    struct Case {
        NumberFormat format;
        std::uint32_t start;
        std::optional<std::string> label;
    };
    // Letters repeat instead of counting in base 26: 26 is "z", 27 starts the second round as
    // "aa", and 53 = 2 * 26 + 1 gives "aaa". Zero has neither a letter nor a Roman form. A number
    // that can't be rendered drops the whole label, brackets included, whereas None keeps them as
    // "()".
    for (const auto& [format, start, label] : std::initializer_list<Case>{
             {NumberFormat::Decimal, 7, "(7)"},
             {NumberFormat::DecimalZero, 7, "(07)"},
             {NumberFormat::DecimalZero, 12, "(12)"},
             {NumberFormat::DecimalZero, 123, "(123)"},
             {NumberFormat::LowerLetter, 1, "(a)"},
             {NumberFormat::LowerLetter, 26, "(z)"},
             {NumberFormat::LowerLetter, 27, "(aa)"},
             {NumberFormat::UpperLetter, 28, "(BB)"},
             {NumberFormat::LowerLetter, 53, "(aaa)"},
             {NumberFormat::LowerLetter, 0, std::nullopt},
             {NumberFormat::LowerLetter, 4294967295u, std::nullopt},  // would be millions of letters
             {NumberFormat::LowerRoman, 4, "(iv)"},
             {NumberFormat::LowerRoman, 3999, "(mmmcmxcix)"},
             {NumberFormat::UpperRoman, 14, "(XIV)"},
             {NumberFormat::UpperRoman, 4000, std::nullopt},
             {NumberFormat::UpperRoman, 0, std::nullopt},
             {NumberFormat::None, 3, "()"},
             {NumberFormat::Other, 1, std::nullopt},
         }) {
        const ResolvedLists lists{{1, {{0, level("(%1)", format, start)}}}};
        EXPECT_EQ(labels({item("x", 1)}, lists), Labels{label}) << static_cast<int>(format) << " " << start;
    }
}

TEST(DocxNumbering, LevelTextPlaceholdersAndTrimming) {
    struct Case {
        std::string lvl_text;
        std::optional<std::string> label;
    };
    // The label under test belongs to the second paragraph, at level 1, when both counters stand
    // at 1; hence "%1.%2" reads "1.a". A "%" without a digit from 1 up stays as plain text, so
    // "%0%2" gives "%0a". Outer white space is trimmed, and a label with nothing left counts as
    // none.
    for (const auto& [lvl_text, label] : std::initializer_list<Case>{
             {"%1.%2", "1.a"},  // each placeholder in its own level's format
             {"  %2)  ", "a)"},
             {"%", "%"},
             {"100%", "100%"},
             {"%0%2", "%0a"},
             {"%3", std::nullopt},  // deeper than the paragraph's level
             {"%4", std::nullopt},  // an undefined level
             {"   ", std::nullopt},
             {"", std::nullopt},
         }) {
        const ResolvedLists lists{{1,
                                   {{0, level("%1.", NumberFormat::Decimal)},
                                    {1, level(lvl_text, NumberFormat::LowerLetter)},
                                    {2, level("%3", NumberFormat::Decimal)}}}};
        // The first paragraph must run before the second so that level 0 has a count to show. Its
        // own label stays "1." in each case.
        EXPECT_EQ(labels({item("x", 1, 0), item("y", 1, 1)}, lists), (Labels{"1.", label})) << lvl_text;
    }
}

TEST(DocxNumbering, CountsNestedLevelsAndRestartsDeeperOnes) {
    const ResolvedLists lists{
        {1, {{0, level("%1.", NumberFormat::Decimal)}, {1, level("(%2)", NumberFormat::LowerLetter)}}}};
    const std::vector<RawParagraph> raw{item("a", 1),    item("b", 1), item("c", 1),
                                        item("d", 1, 1), item("e", 1), item("f", 1, 1)};
    // The fifth paragraph moves level 0 on to 4 and so restarts level 1. That is why the last one
    // is "(a)" again and not "(b)".
    EXPECT_EQ(labels(raw, lists), (Labels{"1.", "2.", "3.", "(a)", "4.", "(a)"}));
}

TEST(DocxNumbering, LegalNumberingWritesEveryLevelInDecimal) {
    LevelMap levels{{0, level("%1.", NumberFormat::UpperRoman)}, {1, level("%1.%2", NumberFormat::Decimal)}};
    const std::vector<RawParagraph> raw{item("a", 1), item("b", 1, 1), item("c", 1, 1)};
    EXPECT_EQ(labels(raw, {{1, levels}}), (Labels{"I.", "I.1", "I.2"}));
    // The flag is set on level 1 only. It turns the "I" that level 1 borrows from level 0 into
    // "1", while the label of the level 0 paragraph itself stays "I.". Counters start afresh for
    // each build, so the second run begins at one again.
    levels[1].is_lgl = true;
    EXPECT_EQ(labels(raw, {{1, levels}}), (Labels{"I.", "1.1", "1.2"}));
}

// The restart flag alone withholds the label; the level text and format would otherwise render as
// "1.".
TEST(DocxNumbering, ALevelWithARestartRuleGetsNoLabel) {
    LevelMap levels{{0, level("%1.", NumberFormat::Decimal)}};
    levels[0].has_restart = true;
    EXPECT_EQ(labels({item("a", 1)}, {{1, levels}}), Labels{std::nullopt});
}

TEST(DocxNumbering, InstancesOfOneDefinitionCountSeparately) {
    const AbstractDefinitions abstracts{{7, {{0, level("%1.", NumberFormat::Decimal)}}}};
    const std::vector<NumberingInstance> instances{
        {.num_id = 1, .abstract_id = 7, .overrides = {}},
        {.num_id = 2, .abstract_id = 7, .overrides = {}},
        {.num_id = 3, .abstract_id = 7, .overrides = {{0, LevelOverride{.level = {}, .start = 5}}}},
    };
    const ResolvedLists lists = resolve_instances(abstracts, instances);
    const std::vector<RawParagraph> raw{item("a", 1), item("b", 1), item("c", 2), item("d", 1), item("e", 3)};
    // Lists 1 and 2 share a definition but not a counter: the paragraph of list 2 gets "1.", and
    // list 1 then goes on from 2 to 3. The start override gives list 3 its first label, "5.",
    // without touching the shared definition.
    EXPECT_EQ(labels(raw, lists), (Labels{"1.", "2.", "1.", "3.", "5."}));
}

TEST(DocxNumbering, OverridesReplaceLevelsThenSetTheStart) {
    const AbstractDefinitions abstracts{{7, {{0, level("%1.", NumberFormat::Decimal)}}}};
    const std::vector<NumberingInstance> instances{
        {.num_id = 1,
         .abstract_id = 7,
         .overrides = {{0, LevelOverride{.level = level("(%1)", NumberFormat::LowerRoman, 2), .start = 9}},
                       {3, LevelOverride{.level = {}, .start = 4}}}},  // no level 3: ignored
        {.num_id = 2, .abstract_id = 99, .overrides = {}},             // unknown definition
        {.num_id = 4, .abstract_id = 7, .overrides = {}},
        {.num_id = 4, .abstract_id = 99, .overrides = {}},  // the later instance replaces
    };
    const ResolvedLists lists = resolve_instances(abstracts, instances);
    // One entry for each of the ids 1, 2 and 4. An unknown definition still leaves an empty entry,
    // and the repeated id 4 shares a single one.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists.at(1).size(), 1u);
    // The replacement level brings a start of 2, then the separate start of 9 is put on top.
    // Applied in the other order, the result would be 2.
    EXPECT_EQ(lists.at(1).at(0), level("(%1)", NumberFormat::LowerRoman, 9));
    EXPECT_TRUE(lists.at(2).empty());
    EXPECT_TRUE(lists.at(4).empty());
}

TEST(DocxNumbering, StyleChainGivesNumberingUpToSixteenStyles) {
    Styles styles;
    styles["Heading1"] = StyleEntry{.based_on = "ListBase", .numbering = {}};
    styles["ListBase"] = StyleEntry{.based_on = {}, .numbering = NumberingRef{1, 0}};
    // s1 based on s2 ... s16 based on s17; only s17 is numbered.
    for (int i = 1; i <= 17; ++i) {
        styles["s" + std::to_string(i)] =
            StyleEntry{.based_on = i < 17 ? std::optional<std::string>{"s" + std::to_string(i + 1)} : std::nullopt,
                       .numbering = i == 17 ? std::optional<NumberingRef>{NumberingRef{1, 0}} : std::nullopt};
    }
    // Heading1 has no numbering of its own and takes it from ListBase.
    EXPECT_EQ(find_style_numbering(styles, "Heading1"), (NumberingRef{1, 0}));
    EXPECT_EQ(find_style_numbering(styles, "s2"), (NumberingRef{1, 0}));  // 16 styles looked at
    // Reaching s17 from s1 would mean looking at seventeen styles, one more than the limit, so the
    // numbering is not found.
    EXPECT_EQ(find_style_numbering(styles, "s1"), std::nullopt);
    EXPECT_EQ(find_style_numbering(styles, "Missing"), std::nullopt);

    const ResolvedLists lists{{1, {{0, level("%1.", NumberFormat::Decimal)}}}};
    RawParagraph off = styled("c", "Heading1");
    off.numbering = NumberingRef{0, 0};  // direct numbering 0 switches the style's list off
    // Both styles point at list 1 and share its counter. The two paragraphs between them get no
    // label and don't advance it, so the last one reads "2.".
    EXPECT_EQ(labels({styled("a", "Heading1"), styled("b", "s1"), off, styled("d", "ListBase")}, lists, styles),
              (Labels{"1.", std::nullopt, std::nullopt, "2."}));
}

TEST(DocxNumbering, UnknownListsAndDeepLevelsGiveNoLabel) {
    const ResolvedLists lists{
        {1, {{0, level("%1.", NumberFormat::Decimal)}, {9, level("%1.", NumberFormat::Decimal)}}}};
    // List 2 doesn't exist, level 4 is not defined, and level 9 gives no label although the list
    // defines it. None of the three moves the counter of level 0, so the last paragraph still
    // starts at "1.".
    EXPECT_EQ(labels({item("a", 2), item("b", 1, 9), item("c", 1, 4), item("d", 1)}, lists),
              (Labels{std::nullopt, std::nullopt, std::nullopt, "1."}));
}

TEST(DocxNumbering, EmptyParagraphsAdvanceCountersButAreDropped) {
    const ResolvedLists lists{{1, {{0, level("%1.", NumberFormat::Decimal)}}}};
    const std::vector<Paragraph> out =
        build_paragraphs(std::vector<RawParagraph>{item("first", 1), item(" \t\u00a0", 1), item("  third \n item ", 1),
                                                   styled("plain", "Normal")},
                         lists, {})
            .value();
    // Stops the test here if the size is wrong, since the lines below index into the vector.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (Paragraph{.page = 0, .index = 0, .clause_number = "1.", .text = "first"}));
    // The blank second paragraph used up number 2 before it was dropped. The index counts only the
    // paragraphs kept, so number "3." sits at index 1. Inner white space, the line break included,
    // becomes one space.
    EXPECT_EQ(out[1], (Paragraph{.page = 0, .index = 1, .clause_number = "3.", .text = "third item"}));
    EXPECT_EQ(out[2], (Paragraph{.page = 0, .index = 2, .clause_number = {}, .text = "plain"}));
}

TEST(DocxNumbering, CounterStopsAtTheLargestValueAndRomanRunsOut) {
    const ResolvedLists lists{{1, {{0, level("%1", NumberFormat::Decimal, 4294967294u)}}},
                              {2, {{0, level("%1", NumberFormat::UpperRoman, 3999)}}}};
    // The counter reaches 4294967295 and stays there instead of wrapping round to 0. The Roman
    // list steps from 3999 to 4000, which has no numeral, so its second paragraph has no label.
    EXPECT_EQ(labels({item("a", 1), item("b", 1), item("c", 1), item("d", 2), item("e", 2)}, lists),
              (Labels{"4294967294", "4294967295", "4294967295", "MMMCMXCIX", std::nullopt}));
}

// A level text of millions of placeholders once made every paragraph of its list carry a
// label of millions of characters; such a document is now refused, while a label at the
// limit (counted in characters, not bytes) still reads.
TEST(DocxNumbering, LabelLongerThanTheLimitRefusesTheDocument) {
    const std::string at_limit(kMaxLabelChars, 'x');
    std::string wide_at_limit;
    for (std::size_t i = 0; i < kMaxLabelChars; ++i) wide_at_limit += "\u00a7";  // two bytes each
    struct Case {
        std::string lvl_text;
        std::uint32_t start;
        bool too_long;
    };
    // The limit applies to the label after the counter is filled in. With seven characters left
    // for "%1", the seven digits of 1234567 fit exactly and the eight of 12345678 are one too
    // many, although the level text is the same in both cases.
    for (const auto& [lvl_text, start, too_long] : std::vector<Case>{
             {at_limit, 1, false},
             {wide_at_limit, 1, false},
             {at_limit + "y", 1, true},
             {std::string(kMaxLabelChars - 7, 'x') + "%1", 1234567, false},  // the limit exactly once rendered
             {std::string(kMaxLabelChars - 7, 'x') + "%1", 12345678, true},
         }) {
        const ResolvedLists lists{{1, {{0, level(lvl_text, NumberFormat::Decimal, start)}}}};
        const auto built = build_paragraphs(std::vector<RawParagraph>{item("clause", 1)}, lists, {});
        EXPECT_EQ(!built.has_value(), too_long) << lvl_text.size() << " " << start;
    }

    std::string amplified;
    for (int i = 0; i < 2'000'000; ++i) amplified += "%1";
    // With None each placeholder renders as nothing, so the finished label would be empty. Refusal
    // is expected all the same, which means a check of the rendered length alone is not enough.
    for (NumberFormat format : {NumberFormat::Decimal, NumberFormat::None}) {
        const ResolvedLists lists{{1, {{0, level(amplified, format)}}}};
        const std::vector<RawParagraph> raw(2'000, item("clause", 1));
        EXPECT_EQ(build_paragraphs(raw, lists, {}), std::unexpected(LabelTooLong{}));
    }
}

// Copying one long definition into each of hundreds of thousands of instances once asked
// for gigabytes; the copies stop at their budget and the instances before it keep counting.
TEST(DocxNumbering, InstancesOfOneLongDefinitionStopAtTheCopyBudget) {
    LevelMap levels;
    for (std::uint8_t number = 0; number < kLevelCount; ++number) {
        // The prefix "%1." takes three characters, so each level text is exactly as long as the
        // label limit.
        levels[number] = level("%1." + std::string(kMaxLabelChars - 3, 'x'), NumberFormat::Decimal);
    }
    const AbstractDefinitions abstracts{{7, levels}};
    std::vector<NumberingInstance> instances;
    for (std::uint32_t num_id = 1; num_id <= 500'000; ++num_id) {
        instances.push_back(NumberingInstance{.num_id = num_id, .abstract_id = 7, .overrides = {}});
    }
    const ResolvedLists lists = resolve_instances(abstracts, instances);
    std::size_t bytes = 0;
    for (const auto& [num_id, resolved] : lists) {
        // Counts the size of the level struct as well as its text, so the budget has to cover
        // both.
        for (const auto& [number, copy] : resolved) bytes += sizeof(NumberingLevel) + copy.lvl_text.size();
    }
    EXPECT_LE(bytes, kMaxResolvedBytes);
    // The two bounds work together: a budget that is far too small fails the first, and a resolver
    // that never stops copying fails the second.
    EXPECT_GT(lists.size(), 10'000U);
    EXPECT_LT(lists.size(), instances.size());
    ASSERT_TRUE(lists.contains(1));
    // The first instance must hold the complete definition, with all its levels.
    EXPECT_EQ(lists.at(1), levels);
}

}  // namespace
}  // namespace domain::documents::docx
