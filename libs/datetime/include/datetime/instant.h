// UTC instants with nanosecond resolution, their RFC 3339 text forms, and the clock seam.
// Values are plain; the system clock is safe to read from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace datetime {

// Seconds since the Unix epoch plus a nanosecond part in 0..999'999'999.
class Instant {
public:
    constexpr Instant() = default;
    constexpr Instant(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}

    [[nodiscard]] static Instant from_unix_nanos(std::int64_t nanos);
    [[nodiscard]] static Instant from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                            unsigned second, std::uint32_t nanos = 0);

    [[nodiscard]] constexpr std::int64_t seconds() const { return seconds_; }
    [[nodiscard]] constexpr std::uint32_t nanos() const { return nanos_; }

    friend constexpr auto operator<=>(const Instant&, const Instant&) = default;

private:
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

enum class UtcSuffix { Offset, Z };  // "+00:00" or "Z"

// "2024-05-01T10:00:00.120+00:00": the fraction has 3, 6 or 9 digits, and is left out when
// the nanoseconds are zero.
[[nodiscard]] std::string format_rfc3339(Instant instant, UtcSuffix suffix);

struct DateTimeParseError {
    std::string message;
};

[[nodiscard]] inline const std::string& message(const DateTimeParseError& error) { return error.message; }

// RFC 3339: date "T", "t" or " " time, optional fraction of any length, then "Z", "z" or
// ±hh:mm. Converted to UTC. Impossible dates, a missing offset or trailing text fail.
[[nodiscard]] std::expected<Instant, DateTimeParseError> parse_rfc3339(std::string_view text);

// The clock seam: tests pass their own.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Instant now() const = 0;
};

// The system's real-time clock.
[[nodiscard]] const Clock& system_clock();

}  // namespace datetime
