#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tavix-llm/http.h"

namespace tavix::llm {
namespace {

// What the general serializer writes; the request body must not differ from it by a byte.
std::string expected_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string body_of(const Json& value) {
    HttpRequest request;
    json_body(request, value);
    return request.body;
}

TEST(JsonBody, WritesEveryStringAsTheGeneralSerializerDoes) {
    const std::vector<std::string> texts = {
        "",
        "plain text",
        "quote \" backslash \\ slash /",
        std::string("\0\x01\x08\t\n\x0b\x0c\r\x1f\x7f", 10),
        "é ‹‹‹ ‚ 😀 \u2028 \ufeff",
        // Ill-formed: a lone continuation, a cut sequence, overlongs, a surrogate, beyond U+10FFFF.
        "a\x80z",
        "cut \xe2\x80",
        "\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xff",
        "mixed \xe2\x80\xb9 and \xe2\x80 then \n",
    };
    for (const std::string& text : texts) {
        const Json value = {{"text", text}, {text, 1}};
        EXPECT_EQ(body_of(value), expected_text(value)) << text;
    }
}

TEST(JsonBody, MatchesTheGeneralSerializerOnRandomBytes) {
    // Bytes that need care weigh heavily: escapes, lead and continuation bytes.
    const std::string alphabet =
        std::string("ab \"\\\n\t\x01\x1f\x7f", 11) + "\x80\xbf\xc2\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
        const Json value = Json::array({text});
        ASSERT_EQ(body_of(value), expected_text(value)) << testing::PrintToString(text);
    }
}

// Plain text goes eight bytes a step: every byte value, in every lane of a step, must still be
// seen, alone and as the start of a sequence cut short by the text around it.
TEST(JsonBody, EveryByteIsSeenWhereverItFallsInPlainText) {
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 17; ++at) {
            std::string text(24, 'p');
            text[at] = static_cast<char>(byte);
            const Json value = Json::array({text});
            ASSERT_EQ(body_of(value), expected_text(value)) << "byte " << byte << " at " << at;
        }
    }
    // A well-formed sequence across the boundary of two steps.
    for (std::size_t at = 0; at < 12; ++at) {
        std::string text(20, 'p');
        text.replace(at, 4, "\xf0\x9f\x98\x80");
        const Json value = Json::array({text});
        ASSERT_EQ(body_of(value), expected_text(value)) << "at " << at;
    }
}

TEST(JsonBody, WritesEveryKindOfValueAsTheGeneralSerializerDoes) {
    const Json value = {
        {"model", "claude"},
        {"max_tokens", 4096},
        {"stream", true},
        {"none", nullptr},
        {"negative", std::numeric_limits<std::int64_t>::min()},
        {"large", std::numeric_limits<std::uint64_t>::max()},
        {"temperature", 0.7},
        {"tiny", 1e-300},
        {"empty", Json::object()},
        {"list", Json::array()},
        {"messages", Json::array({Json{{"role", "user"}, {"content", "Hello?"}}, Json::array({1, false, "x"})})},
    };
    EXPECT_EQ(body_of(value), expected_text(value));
    EXPECT_EQ(body_of(Json("just a text")), expected_text(Json("just a text")));
}

// Built by hand, a value may nest far deeper than any text is let in; writing it must not
// take a stack frame a level.
TEST(JsonBody, WritesAValueNestedFarDeeperThanTheStackWouldHold) {
    constexpr std::size_t depth = 200'000;
    Json root = Json::object();
    Json* inner = &root;
    for (std::size_t i = 0; i < depth; ++i) inner = &((*inner)["k"] = Json::array({Json::object()}))[0];
    std::string expected;
    for (std::size_t i = 0; i < depth; ++i) expected += "{\"k\":[";
    expected += "{}";
    for (std::size_t i = 0; i < depth; ++i) expected += "]}";
    EXPECT_EQ(body_of(root), expected);
}

}  // namespace
}  // namespace tavix::llm
