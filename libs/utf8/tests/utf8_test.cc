/*
 * Checks decoding, repair, validation and encoding against each other. Two tables pair raw bytes
 * with the expected code points and the expected repaired text, one table for each replacement
 * policy, so a disagreement between the decoder and the repair shows up as a failure in one of
 * them. The last test goes the other way: it encodes single values and reads them back, then
 * confirms that values outside the Unicode scalar range come out as the replacement.
 */
#include "utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::u32string decode_all(std::string_view text) {
    std::u32string out;
    // The loop has no step of its own: next_code_point moves at forward, and must do so on bad
    // input too or the loop would not end.
    for (std::size_t at = 0; at < text.size();) out.push_back(utf8::next_code_point(text, at));
    return out;
}

}  // namespace

// One table for the decoder and both of its lossy uses: each ill-formed maximal subpart is
// one U+FFFD, and the byte that broke a sequence starts the next one.
TEST(Utf8, DecodesWellFormedTextAndReplacesEachMaximalIllFormedSubpartOnce) {
    constexpr char32_t bad = utf8::replacement_character;
    struct Case {
        std::string_view what;
        std::string_view bytes;
        std::u32string decoded;
        std::string_view repaired;
    };
    // The row that begins with a zero byte gives explicit lengths, because a view or string built
    // from a bare literal ends at the first zero. The row ending in "b" splits its literals,
    // because a hex escape takes in all hex digits that follow and \x9Fb would be read as one
    // escape.
    const std::vector<Case> cases = {
        {"empty", "", U"", ""},
        {"one to four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"the ends of the range", std::string_view("\x00\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 11),
         std::u32string(U"\0\u007F\u0080\uFFFF\U0010FFFF", 5),
         std::string_view("\x00\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 11)},
        {"stray continuation bytes", "\x80\xBFx", {bad, bad, U'x'}, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"overlong two-byte",
         "\xC0\xAF\xC1\xBF",
         {bad, bad, bad, bad},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three-byte", "\xE0\x80\xAF", {bad, bad, bad}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong four-byte",
         "\xF0\x80\x80\xAF",
         {bad, bad, bad, bad},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate",
         "\xED\xA0\x80\xED\xBF\xBF",
         {bad, bad, bad, bad, bad, bad},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF",
         "\xF4\x90\x80\x80\xF5\x80",
         {bad, bad, bad, bad, bad, bad},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated at the end", "a\xE2\x82", {U'a', bad}, "a\xEF\xBF\xBD"},
        {"truncated four-byte at the end", "\xF0\x9F\x98", {bad}, "\xEF\xBF\xBD"},
        {"truncated before ASCII",
         "\xE2\x82x\xF0\x9F"
         "b",
         {bad, U'x', bad, U'b'},
         "\xEF\xBF\xBDx\xEF\xBF\xBD"
         "b"},
        {"truncated before a new lead", "\xE2\xC3\xA9", {bad, U'\u00E9'}, "\xEF\xBF\xBD\xC3\xA9"},
        {"impossible leads",
         "\xF8\x88\x80\x80\x80\xFF",
         {bad, bad, bad, bad, bad, bad},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_all(c.bytes), c.decoded) << c.what;
        EXPECT_EQ(utf8::to_valid(c.bytes), c.repaired) << c.what;
        // Repair changes the text exactly when something in it is ill formed, so comparing input
        // with repaired output gives the expected validity without another column.
        EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.repaired) << c.what;
    }
}

// Where the two policies differ: a sequence cut short costs one U+FFFD for each of its bytes.
TEST(Utf8, EachBytePolicyReplacesEveryByteOfAnIllFormedSequence) {
    constexpr char32_t bad = utf8::replacement_character;
    struct Case {
        std::string_view what;
        std::string_view bytes;
        std::u32string decoded;
        std::string_view repaired;
    };
    // F0 9F 98 before x is one cut-short sequence, yet it gives three replacements: F0 fails and
    // costs one byte, then 9F and 98 fail as stray continuation bytes. E2 before C3 A9 gives one
    // under either policy, as only a single byte was cut off.
    const std::vector<Case> cases = {
        {"well-formed", "a\xC3\xA9\xF0\x9F\x98\x80", U"a\u00E9\U0001F600", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"truncated at the end", "a\xE2\x82", {U'a', bad, bad}, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated before ASCII", "\xF0\x9F\x98x", {bad, bad, bad, U'x'}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"truncated before a new lead", "\xE2\xC3\xA9", {bad, U'\u00E9'}, "\xEF\xBF\xBD\xC3\xA9"},
        {"overlong", "\xC0\xAF", {bad, bad}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::u32string decoded;
        for (std::size_t at = 0; at < c.bytes.size();) {
            // The policy is passed to the decoder and to to_valid separately, so both have to be
            // checked for the same step size.
            decoded.push_back(utf8::next_code_point(c.bytes, at, utf8::Replace::EachByte));
        }
        EXPECT_EQ(decoded, c.decoded) << c.what;
        EXPECT_EQ(utf8::to_valid(c.bytes, utf8::Replace::EachByte), c.repaired) << c.what;
    }
}

TEST(Utf8, EncodesEveryScalarValueAndReplacesWhatIsNone) {
    // The values sit on both sides of each change in encoded length (7F/80, 7FF/800, FFFF/10000),
    // on both sides of the surrogate block, and at the top of the range.
    for (const char32_t c : {U'\0', U'a', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                             U'\U00010000', U'\U0010FFFF'}) {
        std::string out;
        utf8::append(out, c);
        std::size_t at = 0;
        EXPECT_EQ(utf8::next_code_point(out, at), c) << static_cast<unsigned>(c);
        // Ending at the size of the output shows that append wrote one sequence and nothing after
        // it.
        EXPECT_EQ(at, out.size());
    }
    for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        std::string out;
        utf8::append(out, c);
        EXPECT_EQ(out, utf8::replacement) << static_cast<unsigned>(c);
    }
}
