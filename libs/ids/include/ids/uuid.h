// UUID values: parsing, the canonical text form, random (v4) and name-based (v5) generation.
// Pure values; every function is safe to call from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ids {

// Why a text did not parse as a UUID; `message` is one fixed lower-case sentence.
struct UuidParseError {
    std::string message;
};

[[nodiscard]] inline const std::string& message(const UuidParseError& error) { return error.message; }

class Uuid {
public:
    constexpr Uuid() = default;  // the nil UUID
    explicit constexpr Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    // Accepts the hyphenated form in either letter case, and also the simple (32 hex digits),
    // braced ("{...}") and URN ("urn:uuid:...") forms.
    [[nodiscard]] static std::expected<Uuid, UuidParseError> parse(std::string_view text);
    // Only the 36-character hyphenated form, in either letter case.
    [[nodiscard]] static std::expected<Uuid, UuidParseError> parse_hyphenated(std::string_view text);

    [[nodiscard]] static Uuid new_v4();
    [[nodiscard]] static Uuid new_v5(const Uuid& namespace_id, std::string_view name);

    // 36 lower-case hexadecimal characters grouped 8-4-4-4-12.
    [[nodiscard]] std::string to_string() const;
    [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    [[nodiscard]] bool is_nil() const;
    [[nodiscard]] int version() const { return bytes_[6] >> 4; }

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ids

template <>
struct std::hash<ids::Uuid> {
    std::size_t operator()(const ids::Uuid& id) const noexcept;
};
