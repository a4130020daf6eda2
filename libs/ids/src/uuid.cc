/*
 * Turns UUID text into 16 bytes and back, and makes new ids through libuuid. The two public
 * parsers only settle which form a text has, by its prefix and length, then hand the digits and
 * their offset to parse_digits. That tries a fast pass over well-formed text first and walks the
 * characters one by one only to name the fault, or for the form without hyphens. Text and bytes
 * keep the same order, the first two digits being byte 0.
 */
#include "ids/uuid.h"

#include <uuid/uuid.h>

#include <cstring>
#include <utility>

namespace ids {
namespace {

constexpr std::size_t hyphenated_length = 36;
constexpr std::size_t simple_length = 32;
// Must stay lower case: starts_with_ignoring_case folds only the text, not the prefix.
constexpr std::string_view urn_prefix = "urn:uuid:";

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Indexes of the four hyphens in the 36-character form; parsing and to_string share them.
bool is_hyphen_slot(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

UuidParseError length_error(std::string_view expected, std::size_t found) {
    std::string message = "invalid length: expected ";
    message.append(expected).append(" characters, found ").append(std::to_string(found));
    return {std::move(message)};
}

// Positions in messages count from 1 in the whole text the caller passed, so that a braced or
// URN form points at the same character the user sees.
UuidParseError character_error(std::size_t index) {
    return {"invalid character at position " + std::to_string(index + 1)};
}

UuidParseError group_error() { return {"invalid group structure: expected 8-4-4-4-12 hexadecimal digits"}; }

// Hex digit values by byte, -1 for every other byte.
constexpr std::array<std::int8_t, 256> hex_values = [] {
    // Casting 128 to 255 to char may give a negative value, which hex_value answers with -1 like
    // any other non-digit.
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(hex_value(static_cast<char>(c)));
    return values;
}();

// The common case, a well-formed hyphenated text, without the checks that name a fault.
bool parse_well_formed(std::string_view text, std::array<std::uint8_t, 16>& bytes) {
    if (text.size() != hyphenated_length || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    // Index of each byte's first digit, stepping over the hyphens: byte 3 starts at 6 and takes 6
    // and 7, 8 is a hyphen, so byte 4 starts at 9.
    constexpr std::array<std::uint8_t, 16> starts = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    int faults = 0;
    for (std::size_t b = 0; b < 16; ++b) {
        const int high = hex_values[static_cast<unsigned char>(text[starts[b]])];
        const int low = hex_values[static_cast<unsigned char>(text[starts[b] + 1])];
        // A bad digit is -1, with all bits set, so one is enough to leave the sum of the ORs
        // negative; good digits, 0 to 15, never set the sign. This spares a branch per digit, but
        // bytes is also written when the result is false.
        faults |= high | low;
        bytes[b] = static_cast<std::uint8_t>((high & 0x0f) << 4 | (low & 0x0f));
    }
    return faults >= 0;
}

// `digits` holds 32 hex digits and, when `hyphenated`, the four hyphens of the 8-4-4-4-12 form.
// `offset` is where `digits` starts in the caller's text.
std::expected<Uuid, UuidParseError> parse_digits(std::string_view digits, bool hyphenated, std::size_t offset) {
    std::array<std::uint8_t, 16> bytes{};
    // A hyphenated text that gets past this line has a fault, and the loop below finds the first
    // one.
    if (hyphenated && parse_well_formed(digits, bytes)) return Uuid(bytes);
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        const int value = hex_value(c);
        if (hyphenated && is_hyphen_slot(i)) {
            if (c == '-') continue;
            // A digit where a hyphen belongs means the groups are shifted, so the structure is
            // blamed; another character is blamed by its position.
            if (value >= 0) return std::unexpected(group_error());
            return std::unexpected(character_error(offset + i));
        }
        if (value < 0) {
            if (hyphenated && c == '-') return std::unexpected(group_error());
            return std::unexpected(character_error(offset + i));
        }
        auto& byte = bytes[nibble / 2];
        // The high digit overwrites the whole byte, clearing what the fast pass left there, and
        // the low digit is merged in: a then 5 gives 0xa0, then 0xa5.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return Uuid(bytes);
}

}  // namespace

std::expected<Uuid, UuidParseError> Uuid::parse_hyphenated(std::string_view text) {
    if (text.size() != hyphenated_length) return std::unexpected(length_error("36", text.size()));
    return parse_digits(text, true, 0);
}

std::expected<Uuid, UuidParseError> Uuid::parse(std::string_view text) {
    // The prefix is tested before the length, so a URN of the wrong length is told to have 45
    // characters, 9 for the prefix and 36 for the id.
    if (starts_with_ignoring_case(text, urn_prefix)) {
        if (text.size() != urn_prefix.size() + hyphenated_length) {
            return std::unexpected(length_error("45", text.size()));
        }
        return parse_digits(text.substr(urn_prefix.size()), true, urn_prefix.size());
    }
    if (text.starts_with('{')) {
        if (text.size() != hyphenated_length + 2) return std::unexpected(length_error("38", text.size()));
        if (!text.ends_with('}')) return std::unexpected(character_error(text.size() - 1));
        // Offset 1 stands for the opening brace: a bad last digit at index 35 is reported as
        // position 37.
        return parse_digits(text.substr(1, hyphenated_length), true, 1);
    }
    if (text.size() == simple_length) return parse_digits(text, false, 0);
    if (text.size() == hyphenated_length) return parse_digits(text, true, 0);
    return std::unexpected(length_error("32 or 36", text.size()));
}

Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> bytes{};
    // libuuid also sets the version and variant bits, so nothing is patched here.
    uuid_generate_random(bytes.data());
    return Uuid(bytes);
}

Uuid Uuid::new_v5(const Uuid& namespace_id, std::string_view name) {
    std::array<std::uint8_t, 16> bytes{};
    // An empty string_view may carry a null pointer, which libuuid would hand to memcpy.
    const char* data = name.empty() ? "" : name.data();
    uuid_generate_sha1(bytes.data(), namespace_id.bytes_.data(), data, name.size());
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    // Filled with hyphens up front, so the loop only skips their slots: after byte 3 out is 8, and
    // the next digit goes to 9.
    std::string text(hyphenated_length, '-');
    std::size_t out = 0;
    for (const std::uint8_t byte : bytes_) {
        if (is_hyphen_slot(out)) ++out;
        text[out++] = digits[byte >> 4];
        text[out++] = digits[byte & 0x0f];
    }
    return text;
}

bool Uuid::is_nil() const { return *this == Uuid(); }

}  // namespace ids

std::size_t std::hash<ids::Uuid>::operator()(const ids::Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // Copied in the machine's byte order, so the hash may differ between platforms and suits only
    // in-memory tables.
    std::memcpy(&high, id.bytes().data(), sizeof high);
    std::memcpy(&low, id.bytes().data() + sizeof high, sizeof low);
    // Mixing both halves keeps ids that differ only in one half apart.
    return static_cast<std::size_t>(high ^ (low + 0x9e3779b97f4a7c15ULL + (high << 6) + (high >> 2)));
}
