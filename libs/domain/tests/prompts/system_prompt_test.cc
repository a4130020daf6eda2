/*
 * Checks the text pieces that make up a system prompt: the fixed base text with optional
 * paragraphs behind it, the wording for each listed jurisdiction, and the paragraph that states
 * the governing law. The expected strings are exact, since spacing and punctuation are part of the
 * result.
 */
#include "domain/prompts/system_prompt.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace domain::prompts {
namespace {

TEST(BuildSystemPrompt, AddsTheParagraphsThatAreNotBlank) {
    // The length together with the first and last words catches most edits to the base text
    // without repeating it here.
    EXPECT_EQ(base_system_prompt.size(), 907U);
    EXPECT_TRUE(base_system_prompt.starts_with("You are drafting and answering for a practising lawyer"));
    EXPECT_TRUE(base_system_prompt.ends_with("Start with the substance."));
    EXPECT_EQ(build_system_prompt({}), base_system_prompt);
    // The no-break space U+00A0 counts as blank too, so a check for ASCII spaces alone would fail
    // here.
    EXPECT_EQ(build_system_prompt({"", "   ", "\u00a0\n"}), base_system_prompt);
    // Being blank decides whether a paragraph is added, but one that is added keeps its outer
    // spaces.
    EXPECT_EQ(build_system_prompt({"  Governed by Ontario law. "}),
              std::string(base_system_prompt) + "\n\n  Governed by Ontario law. ");
    // The blank middle entry brings no separator with it: one empty line stands between "one" and
    // "two", not two.
    EXPECT_EQ(build_system_prompt({"one", " ", "two"}), std::string(base_system_prompt) + "\n\none\n\ntwo");
}

TEST(JurisdictionProseName, NamesEveryCode) {
    using enum Jurisdiction;
    struct Case {
        Jurisdiction code;
        std::string_view name;
    };
    // The names are worded to follow "the law of", which is why some carry their own article, as
    // in "the Cayman Islands". A new code needs a row here, as the table is written by hand.
    for (auto [code, name] : std::initializer_list<Case>{{In, "India"},
                                                         {GbEw, "England and Wales"},
                                                         {GbSct, "Scotland"},
                                                         {GbNir, "Northern Ireland"},
                                                         {Ie, "Ireland"},
                                                         {UsDe, "the State of Delaware"},
                                                         {UsNy, "the State of New York"},
                                                         {Sg, "Singapore"},
                                                         {Hk, "Hong Kong SAR"},
                                                         {AeDifc, "the Dubai International Financial Centre"},
                                                         {AeAdgm, "the Abu Dhabi Global Market"},
                                                         {Mu, "Mauritius"},
                                                         {Ky, "the Cayman Islands"},
                                                         {Vg, "the British Virgin Islands"},
                                                         {Bm, "Bermuda"},
                                                         {Je, "Jersey"},
                                                         {Gg, "Guernsey"},
                                                         {Au, "Australia"},
                                                         {Nz, "New Zealand"},
                                                         {CaOn, "Ontario"},
                                                         {My, "Malaysia"},
                                                         {Za, "South Africa"}}) {
        EXPECT_EQ(jurisdiction_prose_name(code), name);
    }
}

TEST(JurisdictionParagraph, NamesTheGoverningLawOnceThenTheOthersInTheirOrder) {
    using enum Jurisdiction;
    // Starts with a space because it is appended straight after the full stop of the sentence
    // before it.
    const std::string closing =
        " Draft and answer under the governing law named above. Where another jurisdiction's law is relevant, say "
        "which one you are relying on rather than blending them.";
    ASSERT_EQ(closing.size(), 160U);
    struct Case {
        Jurisdiction governing;
        std::vector<Jurisdiction> in_scope;
        std::string paragraph;
    };
    // In the first row the governing law also appears in the scope list and is left out there, so
    // New York and Singapore remain in their given order. With Ontario alone in scope nothing
    // remains, and the sentence about other jurisdictions is dropped, just as for an empty list.
    for (const auto& [governing, in_scope, paragraph] : std::initializer_list<Case>{
             {GbEw,
              {UsNy, GbEw, Sg},
              "This matter is governed by the law of England and Wales. Other jurisdictions are in scope for this "
              "deal: the State of New York, Singapore." +
                  closing},
             {CaOn, {CaOn}, "This matter is governed by the law of Ontario." + closing},
             {Sg, {}, "This matter is governed by the law of Singapore." + closing},
         }) {
        EXPECT_EQ(jurisdiction_paragraph(governing, in_scope), paragraph);
    }
}

}  // namespace
}  // namespace domain::prompts
