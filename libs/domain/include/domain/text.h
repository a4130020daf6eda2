// Unicode helpers shared by the domain rules: texts are UTF-8, and every limit or position
// counts code points. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace domain {

// Each ill-formed UTF-8 sequence (a maximal invalid subpart) becomes one U+FFFD, so it
// counts as one character everywhere below.
[[nodiscard]] std::u32string to_code_points(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::u32string_view code_points);

[[nodiscard]] std::size_t code_point_count(std::string_view utf8);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Length of the well-formed sequence starting at `at` (< text.size()), or 0 when it is not.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The Unicode White_Space property (U+00A0 and U+3000 are white space, U+200B is not).
[[nodiscard]] bool is_white_space(char32_t c);

// ASCII digits and the Unicode numeric classes: decimal digits, letter numbers (Ⅳ) and other
// numbers (², ½).
[[nodiscard]] bool is_numeric(char32_t c);

// ASCII letters and, from U+00AA on, the Unicode Alphabetic property.
[[nodiscard]] bool is_alphabetic(char32_t c);

[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);
[[nodiscard]] std::u32string_view trim_white_space(std::u32string_view text);

// Nothing left after trimming white space from both ends.
[[nodiscard]] bool is_blank(std::string_view utf8);

// Whether the text shows the reader anything: a character other than white space, control and
// format characters (U+200B, U+FEFF, U+00AD, U+200E…), combining marks (a mark shows only on a
// visible base, which counts of itself) and the fillers that draw as nothing (U+115F, U+1160,
// U+2800, U+3164, U+FFA0). A reply without one is no answer, whatever its length.
[[nodiscard]] bool has_visible_text(std::string_view utf8);

}  // namespace domain
