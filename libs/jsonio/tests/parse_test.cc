/*
 * Checks the trees that parse builds, the member lookups on them, and the wording and position of
 * its errors. parse tries a quick reader first and hands what that does not take to the nlohmann
 * parser, so many cases lie where one gives way to the other, and the outcome must not show which
 * of them did the work. Expected trees are built with Value's own factories and compared with ==,
 * which for a Float looks at the literal and not at the number.
 */
#include "jsonio/value.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace jsonio {
namespace {

using namespace std::string_view_literals;

// Parsing does not refuse a repeated key: both "b" entries stay, each in its place, and it is left
// to the caller which one counts.
TEST(Parse, ObjectKeepsEntryOrderAndDuplicateKeys) {
    auto v = parse(R"({"b":1,"a":2,"b":"x"})");
    ASSERT_TRUE(v) << message(v.error());
    ASSERT_TRUE(v->is_object());
    ASSERT_EQ(v->members().size(), 3U);
    EXPECT_EQ(v->members()[0].key, "b");
    EXPECT_EQ(v->members()[1].key, "a");
    EXPECT_EQ(v->members()[2].key, "b");
    EXPECT_EQ(v->members()[0].value, Value::unsigned_integer(1));
    EXPECT_EQ(v->members()[2].value, Value::string("x"));
}

TEST(Members, FirstLastAndStringLookups) {
    auto v = parse(R"({"b":1,"a":2,"b":"x","n":{"b":3}})");
    ASSERT_TRUE(v) << message(v.error());
    EXPECT_EQ(*first_member(*v, "b"), Value::unsigned_integer(1));
    EXPECT_EQ(*last_member(*v, "b"), Value::string("x"));
    EXPECT_EQ(first_member(*v, "missing"), nullptr);
    EXPECT_EQ(last_member(*v, "missing"), nullptr);
    // The lookup takes the last "b" and only then asks whether it is a string. The earlier "b" is
    // a number and plays no part; a last "b" that was no string would give null even after an
    // earlier string.
    ASSERT_NE(last_string_member(*v, "b"), nullptr);
    EXPECT_EQ(*last_string_member(*v, "b"), "x");
    EXPECT_EQ(last_string_member(*v, "a"), nullptr);  // not a string
    // Only the object's own members, and nothing of a value that is no object.
    EXPECT_EQ(first_member(*first_member(*v, "a"), "b"), nullptr);
    EXPECT_EQ(*first_member(*first_member(*v, "n"), "b"), Value::unsigned_integer(3));
}

TEST(Parse, NestedContainersAndScalars) {
    auto v = parse(R"( [null, true, false, "s\u00e9\n", [], {"k":[{}]}] )");
    ASSERT_TRUE(v) << message(v.error());
    const Value expected = Value::array({
        Value(),
        Value::boolean(true),
        Value::boolean(false),
        Value::string("s\xC3\xA9\n"),
        Value::array({}),
        Value::object({{"k", Value::array({Value::object({})})}}),
    });
    EXPECT_EQ(*v, expected);
}

TEST(Parse, TellsIntegersFromFractionsAndExponents) {
    struct Case {
        std::string_view text;
        Value::Kind kind;
        bool big_integer;
    };
    // 18446744073709551615 is the largest 64-bit unsigned number. One more no longer fits and is
    // stored as a Float with its literal; is_big_integer then tells it from a true fraction
    // because the literal has no '.', 'e' or 'E'. The same happens one below -9223372036854775808.
    for (const auto& c : std::initializer_list<Case>{
             {"0", Value::Kind::Unsigned, false},
             {"18446744073709551615", Value::Kind::Unsigned, false},
             {"-1", Value::Kind::Signed, false},
             {"-9223372036854775808", Value::Kind::Signed, false},
             {"1.0", Value::Kind::Float, false},
             {"1e2", Value::Kind::Float, false},
             {"80.5", Value::Kind::Float, false},
             {"-2E-3", Value::Kind::Float, false},
             {"18446744073709551616", Value::Kind::Float, true},
             {"-9223372036854775809", Value::Kind::Float, true},
         }) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << message(v.error());
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(v->is_big_integer(), c.big_integer) << c.text;
        // Only a Float keeps its literal in text(); integers are stored as numbers alone.
        if (c.kind == Value::Kind::Float) {
            EXPECT_EQ(v->text(), c.text) << "the literal is kept as written";
        }
    }
    EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), 18446744073709551615ULL);
    EXPECT_EQ(parse("-42")->as_signed(), -42);
}

TEST(Parse, RefusesWhatIsNotExactlyOneValue) {
    // Texts with a NUL byte need the sv suffix. Without it the view would end at the first NUL and
    // the bytes behind it would never reach parse.
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    for (const auto& c : std::initializer_list<Case>{
             {R"({"a":1} {"b":2})",
              "parse error at line 1, column 9: syntax error while parsing value - unexpected '{'; "
              "expected end of input"},
             {"1 2",
              "parse error at line 1, column 3: syntax error while parsing value - unexpected number "
              "literal; expected end of input"},
             {"{\"a\":1}\n  x",
              "parse error at line 2, column 3: syntax error while parsing value - invalid literal; expected "
              "end of input"},
             {"",
              "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal"},
             {"   ",
              "parse error at line 1, column 4: syntax error while parsing value - unexpected end of "
              "input; expected '[', '{', or a literal"},
             {R"({"a":1,})",
              "parse error at line 1, column 8: syntax error while parsing object key - unexpected '}'; "
              "expected string literal"},
             // A NUL byte is not the end of the text, nor is a byte order mark white space.
             {"{\"a\":1}\0{\"b\":2}"sv,
              "parse error at line 1, column 8: syntax error while parsing value - unexpected null character; "
              "expected end of input"},
             {"[1,\n 2] \0"sv,
              "parse error at line 2, column 5: syntax error while parsing value - unexpected null character; "
              "expected end of input"},
             {"\0"sv,
              "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal"},
             {"\xEF\xBB\xBF{}",
              "parse error at line 1, column 1: syntax error while parsing value - unexpected byte order mark; "
              "expected '[', '{', or a literal"},
         }) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(message(v.error()), c.message) << c.text;
    }
}

TEST(Parse, SyntaxErrorsDoNotEchoTheInput) {
    // The texts break in different places: inside a literal, an escape, a number with a leading
    // zero, and a literal that is the whole text.
    for (std::string_view text : {R"({"secret":tru})", R"(["abc\q"])", R"({"k":01})", "nul"}) {
        auto v = parse(text);
        ASSERT_FALSE(v) << text;
        EXPECT_TRUE(message(v.error()).starts_with("parse error at line 1, column ")) << message(v.error());
        // The parser's own message ends its complaint with the token it last read, and starts with
        // an id in brackets. Both must have been cut away.
        EXPECT_EQ(message(v.error()).find("last read"), std::string::npos) << message(v.error());
        EXPECT_EQ(message(v.error()).find("json.exception"), std::string::npos) << message(v.error());
    }
}

TEST(Parse, WhiteSpaceAroundTheValueIsAllowed) {
    auto v = parse(" \t\r\n{\"a\":[1]} \n\t");
    ASSERT_TRUE(v) << message(v.error());
    EXPECT_EQ(*v, Value::object({{"a", Value::array({Value::unsigned_integer(1)})}}));
}

TEST(Parse, RefusesIllFormedUtf8AndLoneSurrogates) {
    for (std::string_view text : {"\"\xC3\"", "\"\xED\xA0\x80\"", R"("\ud800")", "\"\xFF\""}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

// Texts at the edges of what the quick reader of written texts takes itself and what it leaves
// to the general parser: both must give the same tree.
TEST(Parse, StringsAndIntegersAtTheEdgesReadAsWritten) {
    struct Case {
        std::string_view text;
        Value expected;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", Value::string("\"\\/\b\f\n\r\t")},
        {R"("\u0000\u001f\u007F\u0080\u07ff\u0800\uFFFF")",
         Value::string(std::string("\0\x1F\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"sv))},
        {R"("\ud800\udc00\uDBFF\uDFFF")", Value::string("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")},
        {"\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"",
         Value::string("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")},
        {"-0", Value::signed_integer(0)},
        {"-999999999999999999", Value::signed_integer(-999'999'999'999'999'999)},
        {"-9223372036854775807", Value::signed_integer(-9'223'372'036'854'775'807)},
        {"9999999999999999999", Value::unsigned_integer(9'999'999'999'999'999'999ULL)},
        {"10000000000000000000", Value::unsigned_integer(10'000'000'000'000'000'000ULL)},
        {"1.5", Value::floating(1.5, "1.5")},
        {"[1,-2,3e0]",
         Value::array({Value::unsigned_integer(1), Value::signed_integer(-2), Value::floating(3, "3e0")})},
        {R"( { "k" : [ ] , "k" : { } } )", Value::object({{"k", Value::array({})}, {"k", Value::object({})}})},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << message(v.error());
        EXPECT_EQ(*v, c.expected) << c.text;
    }
    for (std::string_view text : {"\"\xC0\x80\"",
                                  "\"\xC1\xBF\"",
                                  "\"\xE0\x9F\xBF\"",
                                  "\"\xED\xBF\xBF\"",
                                  "\"\xF0\x8F\xBF\xBF\"",
                                  "\"\xF4\x90\x80\x80\"",
                                  "\"\xF5\x80\x80\x80\"",
                                  "\"\xE2\x82\"",
                                  "\"\x80\"",
                                  "\"a\x01\"",
                                  "\"\t\"",
                                  R"("\udc00")",
                                  R"("\ud800\u0041")",
                                  R"("\ud800x")",
                                  R"("\u12")",
                                  R"("\x")",
                                  "\"abc",
                                  "01",
                                  "-",
                                  "-01",
                                  "1.",
                                  ".5",
                                  "[1,]",
                                  "[1 2]",
                                  R"({"a" 1})",
                                  R"({"a":1,})",
                                  "tru",
                                  "nulls",
                                  "[-]"}) {
        // The ill-formed bytes include overlong forms such as C0 80 for U+0000, the surrogate ED
        // BF BF, and F4 90 80 80, which would be U+110000, one past the last code point.
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(Parse, NestingIsBounded) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit counts open containers, so exactly max_depth of them are accepted and the next one
    // is refused.
    EXPECT_TRUE(parse(nested(max_depth)));
    auto deep = parse(nested(max_depth + 1));
    ASSERT_FALSE(deep);
    // Unlike a syntax error, this message carries no line or column.
    EXPECT_EQ(message(deep.error()), "recursion limit exceeded");
    EXPECT_FALSE(parse(nested(100'000)));  // fails without exhausting the stack
}

}  // namespace
}  // namespace jsonio
