/*
 * Pins the text forms of the domain's enumerations and the exact messages given when a text or
 * JSON value is refused. A shared template checks one list of texts per enumeration against its
 * members, through both the plain conversions and the JSON ones. The remaining tests cover what
 * such a list can't show: extra spellings accepted on input, near misses, and JSON of the wrong
 * type.
 */
#include "domain/common/value_sets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace domain {
namespace {

// Each member's text in position order, written and read back, as text and as JSON.
template <class E>
void expect_texts(std::initializer_list<std::string_view> texts) {
    const auto members = all_members<E>();
    // Stops this call before members[position] could run past the end; the caller's later
    // expect_texts calls still run, since a fatal assertion returns only from the helper.
    ASSERT_EQ(members.size(), texts.size());
    std::size_t position = 0;
    for (const std::string_view text : texts) {
        const E member = members[position];
        // Enumerator values must run from 0 without gaps in the listed order: "drafting", third
        // for MatterStatus, has to be value 2.
        EXPECT_EQ(static_cast<std::size_t>(member), position);
        EXPECT_EQ(to_text(member), text);
        EXPECT_EQ(from_text<E>(text), member) << text;
        // Plain quoting is enough because the listed texts hold only letters and hyphens, so
        // nothing needs JSON escaping.
        const std::string json = "\"" + std::string(text) + "\"";
        EXPECT_EQ(jsonio::write_json(member), json);
        EXPECT_EQ(jsonio::read_json<E>(json), member) << json;
        ++position;
    }
}

TEST(ValueSets, EveryMemberHasItsTextAtItsPosition) {
    expect_texts<MatterStatus>({"active", "diligence", "drafting", "review", "on-hold", "closed"});
    // Order matters as much as spelling here: swapping two codes fails the position check even
    // though both remain valid.
    expect_texts<Jurisdiction>({"IN", "GB-EW",   "GB-SCT",  "GB-NIR", "IE", "US-DE", "US-NY", "SG",
                                "HK", "AE-DIFC", "AE-ADGM", "MU",     "KY", "VG",    "BM",    "JE",
                                "GG", "AU",      "NZ",      "CA-ON",  "MY", "ZA"});
    expect_texts<RunState>({"pending", "generating", "done", "error"});
    expect_texts<ChatRole>({"user", "assistant"});
    expect_texts<ChatStatus>({"completed", "failed", "cancelled"});
    expect_texts<DocumentKind>({"pdf", "docx"});
    expect_texts<ColumnFormat>({"text", "yesNo", "date", "currency"});
    expect_texts<ModelTier>({"desktopByok", "serverManagedSingle", "serverManagedTeam"});
    expect_texts<ModelRole>({"conversation", "extraction", "drafting", "reading", "analysis", "review"});
    expect_texts<CorpusMode>({"quillmereCorpus", "bringYourOwn", "none"});
    expect_texts<CitationVerification>({"verified", "verified-from-ocr", "not-found", "pending"});
}

TEST(ValueSets, TierShortFormsAreReadButNeverWritten) {
    struct Case {
        std::string_view text;
        ModelTier tier;
        std::string_view written;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"byok", ModelTier::DesktopByok, "desktopByok"},
             {"online", ModelTier::ServerManagedSingle, "serverManagedSingle"},
             {"hosted", ModelTier::ServerManagedTeam, "serverManagedTeam"},
         }) {
        // Reading then writing normalises a short form: "byok" becomes DesktopByok, which is
        // written as "desktopByok".
        auto tier = from_text<ModelTier>(c.text);
        ASSERT_TRUE(tier) << c.text;
        EXPECT_EQ(*tier, c.tier);
        EXPECT_EQ(to_text(*tier), c.written);
    }
}

TEST(ValueSets, RefusalNamesTheTextAndListsTheAcceptedOnes) {
    EXPECT_EQ(message(from_text<MatterStatus>("Active").error()),
              "unknown variant `Active`, expected one of `active`, `diligence`, `drafting`, `review`, `on-hold`, "
              "`closed`");
    // Short forms appear in the list too, each just before its long form, so three members give
    // six accepted texts.
    EXPECT_EQ(message(from_text<ModelTier>("Byok").error()),
              "unknown variant `Byok`, expected one of `byok`, `desktopByok`, `online`, `serverManagedSingle`, "
              "`hosted`, `serverManagedTeam`");
    // With just two accepted texts the wording changes to "expected `a` or `b`", without "one of".
    EXPECT_EQ(message(from_text<ChatRole>("system").error()),
              "unknown variant `system`, expected `user` or `assistant`");
    EXPECT_EQ(message(from_text<DocumentKind>("").error()), "unknown variant ``, expected `pdf` or `docx`");
}

TEST(ValueSets, NearMissesAreRefused) {
    // Generic because from_text returns a different result type for each enumeration.
    const auto refused = [](auto result) { return !result.has_value(); };
    // Matching is exact: case, surrounding spaces and the kind of separator all count.
    for (std::string_view text : {"Active", "ACTIVE", " active", "active ", "on_hold", "onHold", "On-Hold"}) {
        EXPECT_TRUE(refused(from_text<MatterStatus>(text))) << text;
    }
    for (std::string_view text : {"yes-no", "YesNo", "yesno"}) {
        EXPECT_TRUE(refused(from_text<ColumnFormat>(text))) << text;
    }
    // A bare prefix such as "GB" isn't widened to "GB-EW" or another longer code.
    for (std::string_view text : {"gb-ew", "GB", "GB_EW", "US"}) {
        EXPECT_TRUE(refused(from_text<Jurisdiction>(text))) << text;
    }
    for (std::string_view text : {"verified_from_ocr", "verifiedFromOcr", "not_found"}) {
        EXPECT_TRUE(refused(from_text<CitationVerification>(text))) << text;
    }
    for (std::string_view text : {"BYOK", "desktop-byok", "server_managed_team"}) {
        EXPECT_TRUE(refused(from_text<ModelTier>(text))) << text;
    }
}

TEST(ValueSets, JsonOtherThanAStringIsTheWrongType) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // The integer message quotes the value, while null and sequence name only the kind. The last
    // case is a string, so it passes the type check and gets the unknown-variant message instead.
    for (const auto& c : std::initializer_list<Case>{
             {"0", "invalid type: integer `0`, expected a string"},
             {"null", "invalid type: null, expected a string"},
             {R"(["active"])", "invalid type: sequence, expected a string"},
             {R"("Active")",
              "unknown variant `Active`, expected one of `active`, `diligence`, `drafting`, `review`, `on-hold`, "
              "`closed`"},
         }) {
        auto status = jsonio::read_json<MatterStatus>(c.json);
        ASSERT_FALSE(status) << c.json;
        EXPECT_EQ(message(status.error()), c.message);
    }
    // Elements are read by the same rules, in order. The parentheses around the expected vector
    // keep the macro from splitting it at the comma.
    EXPECT_EQ(jsonio::read_json<std::vector<Jurisdiction>>(R"(["GB-EW","SG"])"),
              (std::vector<Jurisdiction>{Jurisdiction::GbEw, Jurisdiction::Sg}));
}

}  // namespace
}  // namespace domain
