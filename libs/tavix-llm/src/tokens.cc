#include "tavix-llm/tokens.h"

#include <algorithm>
#include <cstddef>

namespace tavix::llm {

namespace {

enum class Kind : std::uint8_t { Latin, Digit, Space, Punctuation, Cjk, OtherLetter, Emoji };

struct Char {
    Kind kind;
    std::size_t bytes;
};

[[nodiscard]] Kind ascii_kind(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::Latin;
    if (c >= '0' && c <= '9') return Kind::Digit;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return Kind::Space;
    return Kind::Punctuation;
}

[[nodiscard]] Kind wide_kind(char32_t c) {
    if ((c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF)) return Kind::Latin;
    if (c == 0xA0 || c == 0x85 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
        c == 0x205F || c == 0x3000) {
        return Kind::Space;
    }
    // Han, kana, Hangul, their punctuation and the full-width forms.
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF)) {
        return Kind::Cjk;
    }
    // Greek, Cyrillic, Armenian, Hebrew, Arabic, the Indic scripts, Thai and the like.
    if ((c >= 0x370 && c <= 0x1FFF) || (c >= 0xA640 && c <= 0xA69F)) return Kind::OtherLetter;
    // Pictographs, dingbats and the flags' letters: no tokeniser holds two in one token.
    if ((c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF)) return Kind::Emoji;
    return Kind::Punctuation;  // symbols, dashes, quotation marks, joiners
}

// The character at `at`; a byte that begins no well-formed sequence counts as one of punctuation.
[[nodiscard]] Char char_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {ascii_kind(lead), 1};
    std::size_t length = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return {Kind::Punctuation, 1};
    }
    if (at + length > text.size()) return {Kind::Punctuation, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {Kind::Punctuation, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {wide_kind(c), length};
}

[[nodiscard]] std::uint64_t up(std::uint64_t count, std::uint64_t per) { return (count + per - 1) / per; }

// Latin words joined by single spaces, counted together at about four bytes a token, but never
// less than a token a word: a tokeniser splits letters from digits and marks, so the letters
// of a hex run between its digits are a token each. Single letters apart ("a b c") are a
// token each and so is the space between two of them.
class Prose {
public:
    void add_word(std::uint64_t bytes, bool single_letter) {
        bytes_ += bytes;
        ++words_;
        if (single_letter && joined_ && last_single_) ++words_;
        last_single_ = single_letter;
        joined_ = false;
    }
    void add_joining_space() {
        bytes_ += 1;
        joined_ = true;
    }
    [[nodiscard]] std::uint64_t end() {
        const std::uint64_t tokens = std::max(words_, up(bytes_, 4));
        *this = Prose{};
        return tokens;
    }

private:
    std::uint64_t bytes_ = 0;
    std::uint64_t words_ = 0;
    bool last_single_ = false;
    bool joined_ = false;
};

}  // namespace

std::uint64_t estimated_tokens(std::string_view text) {
    std::uint64_t tokens = 0;
    Prose prose;
    std::size_t at = 0;
    while (at < text.size()) {
        const Char first = char_at(text, at);
        std::size_t end = at + first.bytes;
        std::uint64_t chars = 1;
        // A run of one kind; CJK characters and pictographs are counted one by one.
        if (first.kind != Kind::Cjk && first.kind != Kind::Emoji) {
            while (end < text.size()) {
                const Char next = char_at(text, end);
                if (next.kind != first.kind) break;
                end += next.bytes;
                ++chars;
            }
        }
        const std::uint64_t bytes = end - at;
        if (first.kind == Kind::Latin) {
            prose.add_word(bytes, chars == 1);
            at = end;
            continue;
        }
        // One space before a word belongs to the prose it joins.
        if (first.kind == Kind::Space && bytes == 1 && text[at] == ' ' && end < text.size() &&
            char_at(text, end).kind == Kind::Latin) {
            prose.add_joining_space();
            at = end;
            continue;
        }
        tokens += prose.end();
        switch (first.kind) {
            case Kind::Space:
                // One space before a mark belongs to it.
                if (bytes == 1 && text[at] == ' ' && end < text.size() &&
                    char_at(text, end).kind == Kind::Punctuation) {
                    break;
                }
                tokens += up(chars, 16);
                break;
            case Kind::Digit: tokens += up(chars, 3); break;
            case Kind::Punctuation: tokens += up(chars, 4); break;
            case Kind::Cjk:
            case Kind::Emoji: tokens += 1; break;
            case Kind::OtherLetter: tokens += up(bytes, 3); break;
            case Kind::Latin: break;
        }
        at = end;
    }
    return tokens + prose.end();
}

}  // namespace tavix::llm
