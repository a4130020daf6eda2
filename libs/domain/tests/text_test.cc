#include "domain/text.h"

#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

namespace domain {
namespace {

TEST(TextCodePoints, CountsAndRoundTrips) {
    struct Case {
        std::string_view utf8;
        std::size_t count;
    };
    for (const auto& [utf8, count] : std::initializer_list<Case>{
             {"", 0},
             {"abc", 3},
             {"café", 4},
             {"日本語", 3},
             {"𝄞x", 2},
         }) {
        EXPECT_EQ(code_point_count(utf8), count) << utf8;
        EXPECT_EQ(to_code_points(utf8).size(), count) << utf8;
        EXPECT_EQ(to_utf8(to_code_points(utf8)), utf8);
    }
}

TEST(TextCodePoints, IllFormedSequencesBecomeOneReplacementEach) {
    struct Case {
        std::string_view utf8;
        std::u32string_view decoded;
    };
    for (const auto& [utf8, decoded] : std::initializer_list<Case>{
             {"a\xff"
              "b",
              U"a\ufffdb"},
             {"\xe2\x82", U"\ufffd"},  // truncated three-byte sequence
             {"\xe2\x82x", U"\ufffdx"},
             {"\xc0\xaf", U"\ufffd\ufffd"},                      // overlong
             {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},            // encoded surrogate
             {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
         }) {
        EXPECT_EQ(to_code_points(utf8), decoded);
        EXPECT_EQ(code_point_count(utf8), decoded.size());
    }
}

TEST(TextTrim, TrimsUnicodeWhiteSpaceFromBothEnds) {
    struct Case {
        std::string_view utf8;
        std::string_view trimmed;
    };
    for (const auto& [utf8, trimmed] : std::initializer_list<Case>{
             {"", ""},
             {"  \t\n", ""},
             {" a b ", "a b"},
             {"\u00a0\u3000x\u2003\u00a0", "x"},
             {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
             {"\v\f\rx\r\v", "x"},
             {"\x1c\x1fx\x1e", "\x1c\x1fx\x1e"},  // the separators are not white space
             {"\u0085x\u0085", "x"},              // next line, the first white space past ASCII
             {"\u202fx\u2028", "x"},              // narrow no-break space, line separator
             {"\xff ", "\xff"},
         }) {
        EXPECT_EQ(trim_white_space(utf8), trimmed);
        EXPECT_EQ(is_blank(utf8), trimmed.empty());
        EXPECT_EQ(to_utf8(trim_white_space(to_code_points(utf8))), to_utf8(to_code_points(trimmed)));
    }
}

TEST(TextVisible, OnlyACharacterThatShowsIsText) {
    struct Case {
        std::string_view utf8;
        bool visible;
    };
    for (const auto& [utf8, visible] : std::initializer_list<Case>{
             {"", false},
             {" \t\r\n", false},
             {"\u00a0\u3000\u202f", false},  // white space past ASCII
             {"\u200b", false},
             {"\u200b\u200c\u200d", false},
             {"\ufeff", false},
             {"\u2060\u200e\u200f", false},  // word joiner, direction marks
             {"\u00ad", false},              // soft hyphen
             {"\u0301", false},              // a combining mark with no base
             {" \u0301\u20dd", false},       // marks after white space: still no base
             {"\u2800", false},
             {"\u3164", false},
             {"\u115f\u1160\uffa0", false},
             {"\x01\x7f\u0085", false},  // controls
             {"a", true},
             {"\u200bx\u200b", true},
             {"e\u0301", true},  // a mark on its base
             {"\u00a0-\u00a0", true},
             {"\u2801", true},  // a Braille pattern with a dot
             {"\u3042", true},
             {"\xff", true},  // ill-formed UTF-8 shows as a replacement character
         }) {
        EXPECT_EQ(has_visible_text(utf8), visible) << utf8;
    }
}

TEST(TextClasses, NumbersAndLettersByTheirUnicodeClass) {
    struct Case {
        char32_t c;
        bool numeric;
        bool alphabetic;
    };
    for (const auto& [c, numeric, alphabetic] : std::initializer_list<Case>{
             {U'0', true, false},
             {U'9', true, false},
             {U'a', false, true},
             {U'Z', false, true},
             {U'\u0663', true, false},   // Arabic-Indic three
             {U'\u2163', true, true},    // Roman numeral four, a letter number
             {U'\u00bd', true, false},   // one half, another number
             {U'\u00b2', true, false},   // superscript two
             {U'\uff11', true, false},   // full-width one
             {U'\u00aa', false, true},   // feminine ordinal, the first letter past ASCII
             {U'\u7b2c', false, true},   // a CJK ideograph
             {U'\u00a7', false, false},  // section sign
             {U'#', false, false},
         }) {
        EXPECT_EQ(is_numeric(c), numeric) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(is_alphabetic(c), alphabetic) << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace domain

TEST(TextValidUtf8, RefusesOverlongSurrogatesAndBeyondTheLastCodePoint) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    for (auto [text, valid] : std::initializer_list<Case>{
             {"", true},
             {"plain", true},
             {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\x84", true},
             {"\xc0\xaf", false},          // overlong "/"
             {"\xe0\x80\xaf", false},      // overlong, three bytes
             {"\xed\xa0\x80", false},      // a surrogate
             {"\xf4\x90\x80\x80", false},  // above U+10FFFF
             {"\xe2\x80", false},          // cut short
             {"\xff", false},
         }) {
        EXPECT_EQ(domain::is_valid_utf8(text), valid) << text;
    }
}
