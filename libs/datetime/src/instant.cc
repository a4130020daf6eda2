/*
 * Converts between calendar fields, Unix seconds with nanoseconds, and RFC 3339 text, and reads
 * the system clock. Both directions go through a day number: from_civil builds it with
 * days_from_civil, and format_rfc3339 takes it apart with civil_from_days. parse_rfc3339 collects
 * fields through a Reader, checks syntax first and ranges second, and then relies on from_civil,
 * which checks nothing itself. Times before 1970 are floored throughout, so the nanosecond part
 * counts forward from the second below.
 */
#include "datetime/instant.h"

#include <cassert>
#include <chrono>
#include <fmt/format.h>

namespace datetime {
namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;

// Days since 1970-01-01 in the proleptic Gregorian calendar. Counting years from March puts
// the leap day last, so one formula serves every month.
constexpr std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // January and February count as the end of the year before: 2024-02-29 is handled as year
    // 2023.
    year -= month <= 2 ? 1 : 0;
    // Floor division, as plain division would round negative years toward zero. Year -1 gives (-1
    // - 399) / 400 = -1, which leaves year_of_era at 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0, 31, 61 for
    // March, April, May. May 1 is therefore day 61.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146'097 days, and 719'468 days lie between 0000-03-01 and the epoch.
    // For 1970-01-01 the era is 4 and day_of_era 135'080, so 584'388 + 135'080 - 719'468 = 0.
    return era * 146'097 + day_of_era - 719'468;
}

struct Civil {
    // 64 bits wide, because the full range of Instant's seconds reaches years far beyond 32 bits.
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil, with the same March-based years and 400-year eras.
constexpr Civil civil_from_days(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t day_of_era = days - era * 146'097;
    // Takes out the leap days so that dividing by 365 lands on 0..399. The last day of an era,
    // 146'096, becomes 146'096 - 100 + 4 - 1 = 145'999, which gives year 399; without the final
    // term it would give 400.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Undoes the month formula: day 61 gives (305 + 2) / 153 = 2, which is May, and the next line
    // gives day 61 - 61 + 1 = 1.
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

constexpr bool is_leap_year(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` must be in 1..12, since it indexes the table; parse_rfc3339 tests it first.
constexpr unsigned days_in_month(unsigned year, unsigned month) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Fills from the right, so short values get leading zeros: 7 in width 2 becomes "07". Digits
// beyond `width` are lost, no terminator is written, and the result points just past the text.
char* write_digits(char* out, std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

Instant Instant::from_unix_nanos(std::int64_t nanos) {
    std::int64_t seconds = nanos / nanos_per_second;
    std::int64_t rest = nanos % nanos_per_second;
    // Division truncates toward zero; an instant before the epoch needs the floor instead.
    if (rest < 0) {
        // -1 nanosecond divides into 0 seconds and a rest of -1, and becomes second -1 with
        // 999'999'999 nanoseconds.
        rest += nanos_per_second;
        --seconds;
    }
    return {seconds, static_cast<std::uint32_t>(rest)};
}

Instant Instant::from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                            std::uint32_t nanos) {
    // The fields are taken as they come, so callers must pass a real date and time. Days before
    // the epoch are negative while the time of day still adds: 1969-12-31 23:59:59 is -86'400 +
    // 86'399 = -1.
    const std::int64_t days = days_from_civil(year, month, day);
    return {days * seconds_per_day + hour * 3600 + minute * 60 + second, nanos};
}

std::string format_rfc3339(Instant instant, UtcSuffix suffix) {
    // The constructor accepts any value, and ten digits would not fit the nine written below.
    assert(instant.nanos() < nanos_per_second);
    std::int64_t days = instant.seconds() / seconds_per_day;
    std::int64_t second_of_day = instant.seconds() % seconds_per_day;
    // Second -1 becomes second 86'399 of day -1, which prints as 1969-12-31T23:59:59.
    if (second_of_day < 0) {
        second_of_day += seconds_per_day;
        --days;
    }
    const Civil date = civil_from_days(days);
    const auto time = static_cast<std::uint32_t>(second_of_day);

    // The longest text: a 4-digit year, 9 fraction digits and "+00:00".
    char buffer[40];
    char* out = buffer;
    std::string expanded_year;
    // A year outside four digits goes into its own string, because its length has no place in the
    // buffer's budget. The sign counts toward the width of 5: -1 gives "-0001" and 10000 gives
    // "+10000".
    if (date.year >= 0 && date.year <= 9999) {
        out = write_digits(out, static_cast<std::uint32_t>(date.year), 4);
    } else {
        // Outside what RFC 3339 can hold; the ISO 8601 expanded form keeps the text unambiguous.
        expanded_year = fmt::format("{:+05}", date.year);
    }
    *out++ = '-';
    out = write_digits(out, date.month, 2);
    *out++ = '-';
    out = write_digits(out, date.day, 2);
    *out++ = 'T';
    out = write_digits(out, time / 3600, 2);
    *out++ = ':';
    out = write_digits(out, time / 60 % 60, 2);
    *out++ = ':';
    out = write_digits(out, time % 60, 2);

    const std::uint32_t nanos = instant.nanos();
    if (nanos != 0) {
        *out++ = '.';
        // Picks the shortest group that loses nothing: 120'000'000 is written as "120", 123'000 as
        // "000123", and 123'456'700 needs all nine digits.
        if (nanos % 1'000'000 == 0) {
            out = write_digits(out, nanos / 1'000'000, 3);
        } else if (nanos % 1000 == 0) {
            out = write_digits(out, nanos / 1000, 6);
        } else {
            out = write_digits(out, nanos, 9);
        }
    }
    if (suffix == UtcSuffix::Z) {
        *out++ = 'Z';
    } else {
        for (const char c : {'+', '0', '0', ':', '0', '0'}) *out++ = c;
    }
    std::string text(expanded_year);
    text.append(buffer, out);
    return text;
}

namespace {

constexpr const char* premature_end = "premature end of input";
constexpr const char* invalid_characters = "input contains invalid characters";

// Reads `text` left to right. The first fault is kept and every later step is a no-op, so the
// parser reads flat and still reports what went wrong first.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    [[nodiscard]] const char* fault() const { return fault_; }
    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
    // Keeps the pointer, not a copy, so the message must outlive the Reader; the string literals
    // passed here do.
    void fail(const char* message) {
        if (fault_ == nullptr) fault_ = message;
    }

    // Exactly `count` decimal digits.
    unsigned digits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            const int digit = next_digit();
            if (digit < 0) {
                // Running out of text and meeting a wrong character are told apart: "+02:0" ends
                // too early, while the month in "2024-5-01" hits '-' as its second digit. After an
                // earlier fault this call changes nothing.
                fail(at_end() ? premature_end : invalid_characters);
                return 0;
            }
            value = value * 10 + static_cast<unsigned>(digit);
        }
        return value;
    }

    // One of the characters in `choices`, or '\0' after a fault.
    char one_of(std::string_view choices) {
        if (fault_ != nullptr) return '\0';
        if (at_end()) {
            fail(premature_end);
            return '\0';
        }
        const char c = text_[pos_];
        if (choices.find(c) == std::string_view::npos) {
            fail(invalid_characters);
            return '\0';
        }
        ++pos_;
        return c;
    }

    // Consumes `c` if it comes next.
    bool take(char c) {
        // A mismatch is no fault here, unlike in one_of, which suits the optional fraction.
        if (fault_ != nullptr || at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // The next character's digit value, consuming it; -1 when none is next.
    int next_digit() {
        if (fault_ != nullptr || at_end()) return -1;
        const char c = text_[pos_];
        if (c < '0' || c > '9') return -1;
        ++pos_;
        return c - '0';
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    const char* fault_ = nullptr;
};

}  // namespace

// Runs for every stored event, so it makes one pass and allocates only to report a failure.
std::expected<Instant, DateTimeParseError> parse_rfc3339(std::string_view text) {
    Reader in(text);
    const unsigned year = in.digits(4);
    in.one_of("-");
    const unsigned month = in.digits(2);
    in.one_of("-");
    const unsigned day = in.digits(2);
    in.one_of("Tt ");
    const unsigned hour = in.digits(2);
    in.one_of(":");
    const unsigned minute = in.digits(2);
    in.one_of(":");
    const unsigned second = in.digits(2);

    std::uint32_t nanos = 0;
    if (in.take('.')) {
        int count = 0;
        for (int digit = 0; (digit = in.next_digit()) >= 0; ++count) {
            // Digits past nanoseconds are read and dropped: truncation, not rounding.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(digit);
        }
        if (count == 0) in.fail(in.at_end() ? premature_end : invalid_characters);
        // Scales a short fraction to nanoseconds: ".5" has one digit, so 5 is multiplied by ten
        // eight times to give 500'000'000.
        for (; count < 9; ++count) nanos *= 10;
    }

    // Has to come before one_of, which would report the same spot as a premature end.
    if (in.fault() == nullptr && in.at_end()) in.fail("missing utc offset");
    std::int64_t offset_seconds = 0;
    unsigned offset_hour = 0;
    unsigned offset_minute = 0;
    const char sign = in.one_of("Zz+-");
    if (sign == '+' || sign == '-') {
        offset_hour = in.digits(2);
        in.one_of(":");
        offset_minute = in.digits(2);
        const auto magnitude = static_cast<std::int64_t>(offset_hour * 3600 + offset_minute * 60);
        // A positive offset means local time is ahead of UTC, so it is subtracted at the end:
        // 12:00 at +02:00 becomes 10:00.
        offset_seconds = sign == '+' ? magnitude : -magnitude;
    }
    if (in.fault() == nullptr && !in.at_end()) in.fail("trailing input");
    // Syntax faults leave before the range check, because fields read after a fault are 0 and
    // would be reported as out of range.
    if (in.fault() != nullptr) return std::unexpected(DateTimeParseError{in.fault()});

    // The month test must precede days_in_month, and short-circuiting keeps a bad month from
    // indexing its table. Second 60 is refused, so leap seconds do not parse.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59 || offset_hour > 23 || offset_minute > 59) {
        return std::unexpected(DateTimeParseError{"input is out of range"});
    }
    const Instant local = Instant::from_civil(static_cast<int>(year), month, day, hour, minute, second, nanos);
    // Offsets are whole minutes, so the nanoseconds stay as they are. The shift can leave the
    // four-digit years: 0000-01-01T00:00:00+01:00 lies in year -1.
    return Instant(local.seconds() - offset_seconds, nanos);
}

namespace {

class SystemClock final : public Clock {
public:
    [[nodiscard]] Instant now() const override {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        // The clock's tick length depends on the platform, so it is converted to nanoseconds
        // first.
        return Instant::from_unix_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    }
};

}  // namespace

const Clock& system_clock() {
    // Built once, on the first call, even when threads race for it; the returned reference stays
    // valid until the program exits.
    static const SystemClock clock;
    return clock;
}

}  // namespace datetime
