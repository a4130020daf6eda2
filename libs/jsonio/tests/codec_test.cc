/*
 * Checks how JSON texts become C++ values and how refusals are worded. The scalar tests go through
 * read_json, the struct and tag tests through parse followed by read_struct or read_tag, and the
 * tables compare whole messages, so any change of wording fails here. A value of the wrong kind is
 * an "invalid type", while one of the right kind with unusable content is an "invalid value".
 * Writing is checked for UUIDs, instants and optionals.
 */
#include "jsonio/codec.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jsonio {
namespace {

// Turns the outcome of a read into one string: the error's message, or "<read>" on success.
// Acceptance and refusal can then stand in the same table and be compared with a single EXPECT_EQ.
template <class T>
std::string read_error(std::string_view text) {
    auto r = read_json<T>(text);
    if (r) return "<read>";
    return message(r.error());
}

TEST(Codec, DescribesWhatWasFound) {
    struct Case {
        std::string text;
        std::string found;
    };
    // Numbers are quoted from their literal, so 1e3 does not become 1000, and twenty nines are
    // still an integer although they exceed 64 bits. The cut at 64 bytes never splits a character:
    // 63 letters and a two-byte é make 65 bytes, and since é would straddle the limit only the 63
    // letters are shown, with the full count of 65 behind them. A long integer gets the ellipsis
    // but no byte count.
    for (const auto& c : std::initializer_list<Case>{
             {R"("abc")", R"(string "abc")"},
             {R"("say \"hi\"\n\\")", R"(string "say \"hi\"\n\\")"},
             {R"("\u0001")", R"(string "\u{1}")"},
             {"5", "integer `5`"},
             {"-5", "integer `-5`"},
             {"1.5", "floating point `1.5`"},
             {"1e3", "floating point `1e3`"},
             {"99999999999999999999", "integer `99999999999999999999`"},
             {"true", "boolean `true`"},
             {"false", "boolean `false`"},
             {"null", "null"},
             {R"({"a":1})", "map"},
             {"[1]", "sequence"},
             // A huge input is quoted by its first bytes only.
             {"\"" + std::string(100, 'a') + "\"", "string \"" + std::string(64, 'a') + "\"… (100 bytes)"},
             {"\"" + std::string(63, 'a') + "é\"", "string \"" + std::string(63, 'a') + "\"… (65 bytes)"},
             {std::string(70, '9'), "integer `" + std::string(64, '9') + "…`"},
         }) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(describe(*v), c.found) << c.text;
    }
}

// Nothing is converted between kinds: 5 is no string and "true" in quotes is no boolean. A refused
// array element is reported by its own message, without its position in the array.
TEST(Codec, ScalarsRefuseOtherTypes) {
    EXPECT_EQ(read_error<std::string>("5"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_error<std::string>("null"), "invalid type: null, expected a string");
    EXPECT_EQ(read_error<bool>(R"("true")"), R"(invalid type: string "true", expected a boolean)");
    EXPECT_EQ(read_error<std::vector<std::string>>(R"({"a":1})"), "invalid type: map, expected a sequence");
    EXPECT_EQ(read_error<std::vector<std::string>>(R"(["a",1])"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_json<std::vector<std::string>>(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_json<bool>("false"), false);
}

TEST(Codec, IntegersAreRangeCheckedAndRefuseFractions) {
    struct Case {
        std::string_view text;
        std::string_view u8, u32, u64, i64;  // "" means accepted
    };
    constexpr std::string_view ok;
    // The rows sit on both sides of each limit. 256 is one past u8 and 4294967296 one past u32;
    // 9223372036854775808 is one past i64 but still fits u64, and 18446744073709551616 is one past
    // u64. That last one is kept by the parser as a Float with its literal, yet must be refused as
    // an integer out of range and not as a floating point number. 1.0 and 1e2 are refused for
    // their notation, although their values are whole.
    for (const auto& c : std::initializer_list<Case>{
             {"0", ok, ok, ok, ok},
             {"255", ok, ok, ok, ok},
             {"256", "invalid value: integer `256`, expected u8", ok, ok, ok},
             {"4294967295", "invalid value: integer `4294967295`, expected u8", ok, ok, ok},
             {"4294967296", "invalid value: integer `4294967296`, expected u8",
              "invalid value: integer `4294967296`, expected u32", ok, ok},
             {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u8",
              "invalid value: integer `9223372036854775808`, expected u32", ok,
              "invalid value: integer `9223372036854775808`, expected i64"},
             {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u8",
              "invalid value: integer `18446744073709551616`, expected u32",
              "invalid value: integer `18446744073709551616`, expected u64",
              "invalid value: integer `18446744073709551616`, expected i64"},
             {"-1", "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u32",
              "invalid value: integer `-1`, expected u64", ok},
             {"80.5", "invalid type: floating point `80.5`, expected u8",
              "invalid type: floating point `80.5`, expected u32", "invalid type: floating point `80.5`, expected u64",
              "invalid type: floating point `80.5`, expected i64"},
             {"1.0", "invalid type: floating point `1.0`, expected u8",
              "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected u64",
              "invalid type: floating point `1.0`, expected i64"},
             {"1e2", "invalid type: floating point `1e2`, expected u8",
              "invalid type: floating point `1e2`, expected u32", "invalid type: floating point `1e2`, expected u64",
              "invalid type: floating point `1e2`, expected i64"},
             {R"("7")", R"(invalid type: string "7", expected u8)", R"(invalid type: string "7", expected u32)",
              R"(invalid type: string "7", expected u64)", R"(invalid type: string "7", expected i64)"},
         }) {
        // An empty cell is translated to the "<read>" that read_error gives on success, so
        // accepted and refused cells share one comparison.
        const auto expect = [&](std::string got, std::string_view want, std::string_view type) {
            EXPECT_EQ(got, want.empty() ? "<read>" : std::string(want)) << c.text << " as " << type;
        };
        expect(read_error<std::uint8_t>(c.text), c.u8, "u8");
        expect(read_error<std::uint32_t>(c.text), c.u32, "u32");
        expect(read_error<std::uint64_t>(c.text), c.u64, "u64");
        expect(read_error<std::int64_t>(c.text), c.i64, "i64");
    }
    EXPECT_EQ(read_json<std::uint8_t>("255"), std::uint8_t{255});
    EXPECT_EQ(read_json<std::uint32_t>("4294967295"), 4294967295U);
    EXPECT_EQ(read_json<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
    // The lowest i64 cannot be written as one literal: the minus sign would apply to
    // 9223372036854775808, which is already too large for the type. Hence the subtraction from the
    // value one above it.
    EXPECT_EQ(read_json<std::int64_t>("-9223372036854775808"), -9223372036854775807 - 1);
}

// Upper-case digits are read but never written back: both spellings give the same id, and
// write_json puts out lower case.
TEST(Codec, UuidsTakeOnlyTheHyphenatedFormInEitherCase) {
    const auto id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(read_json<ids::Uuid>(R"("0f8fad5b-d9cb-469f-a165-70867728950e")"), id);
    EXPECT_EQ(read_json<ids::Uuid>(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")"), id);
    EXPECT_EQ(write_json(id), R"("0f8fad5b-d9cb-469f-a165-70867728950e")");
    for (std::string_view text :
         {R"("0f8fad5bd9cb469fa16570867728950e")", R"("{0f8fad5b-d9cb-469f-a165-70867728950e}")",
          R"("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")", R"("")"}) {
        // The text still carries its JSON quotes, which serve as the quotes the message puts
        // around a string. This works because none of these texts needs an escape.
        EXPECT_EQ(read_error<ids::Uuid>(text),
                  "invalid value: string " + std::string(text) + ", expected a formatted UUID string");
    }
    EXPECT_EQ(read_error<ids::Uuid>("7"), "invalid type: integer `7`, expected a formatted UUID string");
}

TEST(Codec, InstantsTakeAnyOffsetAndAreWrittenInUtc) {
    // Both texts below name this moment: 01:00 less the offset of one hour is 00:00, and 19:30 on
    // 31 December plus four and a half hours is 24:00, the start of 1 January.
    const auto midnight = datetime::Instant::from_civil(2025, 1, 1, 0, 0, 0);
    EXPECT_EQ(read_json<datetime::Instant>(R"("2025-01-01T01:00:00+01:00")"), midnight);
    EXPECT_EQ(read_json<datetime::Instant>(R"("2024-12-31T19:30:00-04:30")"), midnight);
    // The offset is used up in reading and not kept, so a text with +01:00 comes back with Z and a
    // shifted hour.
    EXPECT_EQ(write_json(*read_json<datetime::Instant>(R"("2025-01-01T01:00:00+01:00")")), R"("2025-01-01T00:00:00Z")");
    EXPECT_EQ(read_error<datetime::Instant>(R"("2025-01-01")"),
              R"(invalid value: string "2025-01-01", expected an RFC 3339 formatted date and time string)");
    EXPECT_EQ(read_error<datetime::Instant>("0"),
              "invalid type: integer `0`, expected an RFC 3339 formatted date and time string");
}

TEST(Codec, OptionalReadsNullAsNoValueAndWritesItAsNull) {
    using Text = std::optional<std::string>;
    // value() unwraps the read first, so that an optional is compared with an optional and an
    // empty one counts as a successful read.
    EXPECT_EQ(read_json<Text>("null").value(), Text());
    EXPECT_EQ(read_json<Text>(R"("x")").value(), Text("x"));
    // The message is that of the inner type; it does not mention that null would have been
    // accepted too.
    EXPECT_EQ(read_error<std::optional<std::string>>("1"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(write_json(std::optional<std::uint32_t>()), "null");
    EXPECT_EQ(write_json(std::optional<std::uint32_t>(7)), "7");
}

TEST(Codec, UnknownVariantJoinsTheAcceptedTags) {
    constexpr std::array<std::string_view, 3> tags = {"a", "b", "c"};
    const std::span<const std::string_view> all(tags);
    // The wording depends on the number of tags: one stands alone, two are joined by "or", and
    // three become a list after "one of".
    EXPECT_EQ(message(unknown_variant("x", all.first(1))), "unknown variant `x`, expected `a`");
    EXPECT_EQ(message(unknown_variant("x", all.first(2))), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(message(unknown_variant("x", all)), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

// page and text must be present, while note may be missing because its type is optional. The
// initial value of page does not make it optional.
struct Sample {
    std::uint32_t page = 0;
    std::string text;
    std::optional<std::string> note;
};

std::expected<Sample, Error> read_sample(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(v.error());
    // Each field ties a key to a member of s, so read_struct fills s in place. On failure s may be
    // partly filled, which is why only the error is returned then.
    Sample s;
    auto r = read_struct(*v, "Sample", {field("page", s.page), field("text", s.text), field("note", s.note)});
    if (!r) return std::unexpected(r.error());
    return s;
}

TEST(Fields, ReadsKnownKeysInAnyOrderAndSkipsTheRest) {
    // Keys match by exact case, so "PAGE" with its unfitting string is just another unknown key.
    // The unknown "extra" may even occur twice, since duplicates are refused only for the listed
    // fields.
    auto s = read_sample(R"({"extra":{"deep":[1,2]},"text":"t","PAGE":"x","page":3,"extra":null})");
    ASSERT_TRUE(s) << message(s.error());
    EXPECT_EQ(s->page, 3U);
    EXPECT_EQ(s->text, "t");
    EXPECT_FALSE(s->note);

    // A null note and an absent one must end up the same: no value and no error.
    for (std::string_view text : {R"({"page":3,"text":"t","note":null})", R"({"page":3,"text":"t"})"}) {
        auto absent = read_sample(text);
        ASSERT_TRUE(absent) << text;
        EXPECT_FALSE(absent->note) << text;
    }
    EXPECT_EQ(read_sample(R"({"page":3,"text":"t","note":"n"})")->note, "n");
}

TEST(Fields, RefusalsNameTheFieldAndTheFirstFaultWins) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Members are judged in the order of the text, and missing fields only after them: {"text":5}
    // reports the wrong type although page is absent too. A repeated key is refused before its
    // value is looked at, so "page":1 followed by "page":"1" is a duplicate, whereas the reverse
    // order already fails on the string. A null note counts as seen, and a second one is refused.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"text":"t"})", "missing field `page`"},
             {R"({})", "missing field `page`"},
             {R"({"page":1})", "missing field `text`"},
             {R"({"page":1,"text":"t","page":1})", "duplicate field `page`"},
             {R"({"page":1,"text":"t","note":null,"note":"x"})", "duplicate field `note`"},
             {R"({"page":"1","page":1})", R"(invalid type: string "1", expected u32)"},
             {R"({"page":1,"page":"1"})", "duplicate field `page`"},
             {R"({"text":5})", "invalid type: integer `5`, expected a string"},
             {R"({"page":-1,"text":"t"})", "invalid value: integer `-1`, expected u32"},
             {R"({"page":1,"text":null})", "invalid type: null, expected a string"},
             {R"([1,"t"])", "invalid type: sequence, expected struct Sample"},
             {R"("s")", R"(invalid type: string "s", expected struct Sample)"},
         }) {
        auto s = read_sample(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(message(s.error()), c.message) << c.text;
    }
}

TEST(Tag, FindsTheTagAnywhereButOnlyOnce) {
    constexpr std::array<std::string_view, 3> tags = {"created", "closed", "deleted"};
    struct Case {
        std::string_view text;
        std::optional<std::size_t> index;
        std::string_view message;
    };
    // The index is the position in tags, so "closed" gives 1. All members are searched before the
    // tag is judged: an unknown "Closed" followed by a valid "closed" is a duplicate and not an
    // unknown variant. Tags and the key itself must match exactly, in case and in spaces.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"created"})", 0, ""},
             {R"({"closed_at":"x","type":"closed"})", 1, ""},
             {R"({"a":1,"type":"deleted","b":2})", 2, ""},
             {R"({"closed_at":"x"})", {}, "missing field `type`"},
             {R"({"Type":"closed"})", {}, "missing field `type`"},
             {R"({"type":"closed","type":"closed"})", {}, "duplicate field `type`"},
             {R"({"type":"Closed","type":"closed"})", {}, "duplicate field `type`"},
             {R"({"type":"Closed"})", {}, "unknown variant `Closed`, expected one of `created`, `closed`, `deleted`"},
             {R"({"type":" closed"})", {}, "unknown variant ` closed`, expected one of `created`, `closed`, `deleted`"},
             {R"({"type":5})", {}, "invalid type: integer `5`, expected variant identifier"},
             {R"({"type":null})", {}, "invalid type: null, expected variant identifier"},
             {R"("closed")", {}, R"(invalid type: string "closed", expected internally tagged enum MatterEvent)"},
             {R"(["closed"])", {}, "invalid type: sequence, expected internally tagged enum MatterEvent"},
             {"null", {}, "invalid type: null, expected internally tagged enum MatterEvent"},
         }) {
        // Each row is well-formed JSON, so the refusals compared below come from read_tag and not
        // from the parser.
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        auto index = read_tag(*v, "type", "MatterEvent", tags);
        // This asks whether an index is expected, not whether it is nonzero, so the "created" row
        // with index 0 belongs here.
        if (c.index) {
            ASSERT_TRUE(index) << c.text << ": " << message(index.error());
            EXPECT_EQ(*index, *c.index) << c.text;
        } else {
            ASSERT_FALSE(index) << c.text;
            EXPECT_EQ(message(index.error()), c.message) << c.text;
        }
    }
}

}  // namespace
}  // namespace jsonio
