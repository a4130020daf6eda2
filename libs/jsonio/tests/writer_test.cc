/*
 * Pins down the exact bytes the JSON writer puts out. Strings go through append_escaped alone,
 * documents through a Writer driven call by call whose text is compared with a literal. Where the
 * output must also read back, parse is run on it: for repaired UTF-8 it has to succeed, for the
 * ASCII range it must return the same characters.
 */
#include "jsonio/writer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "jsonio/value.h"

namespace jsonio {
namespace {

std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

TEST(Writer, EscapesStringsInTheOneCanonicalWay) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"plain", R"("plain")"},
             {"a\"b", R"("a\"b")"},
             {"a\\b", R"("a\\b")"},
             {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
             {std::string_view("\0", 1), R"("\u0000")"},
             {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
             {"\x1b", R"("\u001b")"},
             {"a/b", R"("a/b")"},
             {"\x7f", "\"\x7f\""},
             {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\""},
             {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // line separator stays raw
         }) {
        EXPECT_EQ(escaped(c.text), c.json) << c.text;
    }
}

TEST(Writer, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    // A cut-off prefix of a valid sequence is replaced as one unit; bytes that cannot belong
    // together count singly, as C0 starts no sequence and A0 may not follow ED. The literals
    // around b are split because a hex escape takes in every hex digit after it.
    for (const auto& c : std::initializer_list<Case>{
             {"a\xFF"
              "b",
              "\"a\xEF\xBF\xBD"
              "b\""},
             {"\xE2\x82", "\"\xEF\xBF\xBD\""},  // truncated sequence: one
             {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},
             {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong: two
             {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
             {"\x80", "\"\xEF\xBF\xBD\""},
         }) {
        const std::string out = escaped(c.text);
        EXPECT_EQ(out, c.json);
        EXPECT_TRUE(parse(out)) << "the output always reads back";
    }
}

TEST(Writer, EveryAsciiCharacterReadsBackUnchanged) {
    std::string all;
    // The counter is an int because a signed char cannot hold 0x80 and the loop would not end.
    for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    auto back = parse(escaped(all));
    ASSERT_TRUE(back) << message(back.error());
    EXPECT_EQ(back->text(), all);
}

TEST(Writer, WritesCompactTextInTheOrderGiven) {
    Writer w;
    w.begin_object();
    w.key("type");
    w.string("created");
    w.key("z");
    w.begin_array();
    w.unsigned_integer(18446744073709551615ULL);
    w.signed_integer(-9223372036854775807 - 1);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.null();
    w.boolean(false);
    w.end_array();
    w.key("a");
    w.boolean(true);
    w.end_object();
    EXPECT_EQ(w.text(),
              R"({"type":"created","z":[18446744073709551615,-9223372036854775808,{},[],null,false],"a":true})");
}

TEST(Writer, WritesUuidsInLowerCaseAndInstantsWithZ) {
    const auto id = ids::Uuid::parse_hyphenated("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(id);
    struct Case {
        datetime::Instant at;
        std::string_view json;
    };
    // The fraction is left out at zero and otherwise has 3, 6 or 9 digits: 1'000 ns gives .000001.
    for (const auto& c : std::initializer_list<Case>{
             {datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2), R"("2025-03-04T09:15:02Z")"},
             {datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120'000'000), R"("2025-03-04T09:15:02.120Z")"},
             {datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 1'000), R"("2025-03-04T09:15:02.000001Z")"},
             {datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 5), R"("2025-03-04T09:15:02.000000005Z")"},
         }) {
        Writer w;
        w.instant(c.at);
        EXPECT_EQ(w.text(), c.json);
    }
    Writer w;
    w.uuid(*id);
    EXPECT_EQ(w.text(), R"("0f8fad5b-d9cb-469f-a165-70867728950e")");
}

}  // namespace
}  // namespace jsonio
