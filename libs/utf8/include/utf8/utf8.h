// Decoding and encoding UTF-8: the one place that knows which byte sequences are well-formed.
// Overlong forms, surrogates and code points above U+10FFFF are ill-formed. An ill-formed
// sequence reads as U+FFFD, by one of two policies: the Unicode "maximal subpart" practice
// (the bytes that could still have begun a well-formed sequence are replaced together, and
// the byte that broke the sequence starts the next one), or one U+FFFD for each byte.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

enum class Replace {
    MaximalSubpart,  // one U+FFFD for each maximal ill-formed subpart
    EachByte,        // one U+FFFD for each byte of an ill-formed sequence
};

// The sequence starting at `at` (which must be inside `text`). Well-formed: its code point
// and its length. Ill-formed: U+FFFD and the length of the maximal subpart, at least 1.
struct Sequence {
    char32_t code_point = replacement_character;
    std::size_t length = 1;
    bool well_formed = false;
};

[[nodiscard]] Sequence decode(std::string_view text, std::size_t at);

// The code point at `at` (U+FFFD for an ill-formed sequence); moves `at` past what it read.
[[nodiscard]] inline char32_t next_code_point(std::string_view text, std::size_t& at,
                                              Replace replace = Replace::MaximalSubpart) {
    // ASCII, most of any text, is its own code point: no call to decode it.
    if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) {
        ++at;
        return byte;
    }
    const Sequence s = decode(text, at);
    at += s.well_formed || replace == Replace::MaximalSubpart ? s.length : 1;
    return s.code_point;
}

[[nodiscard]] bool is_valid(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD as `replace` says.
[[nodiscard]] std::string to_valid(std::string_view text, Replace replace = Replace::MaximalSubpart);

// `append` without its inline ASCII step: the encoding of any `c`, for the longer sequences.
void append_beyond_ascii(std::string& out, char32_t c);

// Appends the encoding of `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    append_beyond_ascii(out, c);
}

}  // namespace utf8
