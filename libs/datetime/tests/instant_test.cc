/*
 * Checks Instant's conversions, text forms and system clock, mostly with tables of inputs and
 * exact results. The calendar tests tie from_civil to known second counts and then walk day by
 * day; the formatting and parsing tests each compare with literal text or instants, and a final
 * round trip joins the two. may_day is the shared reference instant, and at_may_day varies its
 * nanoseconds. Refusals are compared by their full message, so rewording an error in the parser
 * means changing the table here.
 */
#include "datetime/instant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>

namespace datetime {

// Found by GoogleTest through the argument's namespace, so it cannot sit in the unnamed one.
void PrintTo(const Instant& instant, std::ostream* os) { *os << instant.seconds() << "s+" << instant.nanos() << "ns"; }

namespace {

// The rows sit where a calendar formula is likely to slip: both sides of the epoch, leap days in
// years divisible by 400, the day after February in 1900, and years 0, 1 and 9999.
TEST(Instant, FromCivilCountsProlepticGregorianSeconds) {
    struct Case {
        int year;
        unsigned month, day, hour, minute, second;
        std::int64_t seconds;
    };
    // 1900 has no leap day, so March 1 comes 31 + 28 = 59 days after New Year: day -25'567 + 59 =
    // -25'508, times 86'400 is -2'203'891'200. Treating 1900 as a leap year would give a result
    // one day later.
    for (auto c : std::initializer_list<Case>{
             {1970, 1, 1, 0, 0, 0, 0},
             {1969, 12, 31, 23, 59, 59, -1},
             {2024, 5, 1, 10, 0, 0, 1'714'557'600},
             {2000, 2, 29, 12, 0, 0, 951'825'600},
             {1900, 3, 1, 0, 0, 0, -2'203'891'200},
             {1600, 2, 29, 0, 0, 0, -11'670'998'400},
             {1, 1, 1, 0, 0, 0, -62'135'596'800},
             {0, 1, 1, 0, 0, 0, -62'167'219'200},
             {9999, 12, 31, 23, 59, 59, 253'402'300'799},
         }) {
        EXPECT_EQ(Instant::from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second).seconds(), c.seconds)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// Walks every day of eight centuries so that any slip in the leap-year rule shows up as a
// wrong date or a gap between consecutive days.
TEST(Instant, EveryDayFollowsThePreviousOneAndFormatsAsItsDate) {
    // Written out again on purpose of independence: the walk must not take its month lengths from
    // the code under test.
    const auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    // Only the starting point comes from from_civil; after that the expected value grows by one
    // day's seconds per step.
    std::int64_t expected = Instant::from_civil(1600, 1, 1, 0, 0, 0).seconds();
    // Ten characters of "YYYY-MM-DD" and the terminator.
    char date[11];
    for (int year = 1600; year < 2400; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            const unsigned length = month == 2 ? (leap(year) ? 29U : 28U)
                                               : (month == 4 || month == 6 || month == 9 || month == 11 ? 30U : 31U);
            for (unsigned day = 1; day <= length; ++day) {
                const Instant instant = Instant::from_civil(year, month, day, 0, 0, 0);
                // ASSERT ends the test at the first wrong day. The walk covers two eras of 146'097
                // days, and a slip in the formula could otherwise report a failure for nearly
                // every later one.
                ASSERT_EQ(instant.seconds(), expected) << year << "-" << month << "-" << day;
                std::snprintf(date, sizeof date, "%04d-%02u-%02u", year, month, day);
                // The first ten characters are the whole date because these years have four
                // digits. The comparison is by content, since the left side is a std::string.
                ASSERT_EQ(format_rfc3339(instant, UtcSuffix::Z).substr(0, 10), date);
                expected += 86'400;
            }
        }
    }
}

TEST(Instant, FromUnixNanosFloorsTowardThePast) {
    struct Case {
        std::int64_t nanos;
        Instant expected;
    };
    // The negative rows separate flooring from truncation: -1'000'000'001 truncates to second -1
    // with a rest of -1, and must come out as second -2 plus 999'999'999. An exact -1'000'000'000
    // must not be moved down. The two limits show that the whole 64-bit input range converts
    // without overflow.
    for (auto [nanos, expected] : std::initializer_list<Case>{
             {0, {0, 0}},
             {1, {0, 1}},
             {1'500'000'000, {1, 500'000'000}},
             {-1, {-1, 999'999'999}},
             {-1'000'000'000, {-1, 0}},
             {-1'000'000'001, {-2, 999'999'999}},
             {std::numeric_limits<std::int64_t>::max(), {9'223'372'036, 854'775'807}},
             {std::numeric_limits<std::int64_t>::min(), {-9'223'372'037, 145'224'192}},
         }) {
        EXPECT_EQ(Instant::from_unix_nanos(nanos), expected) << nanos;
    }
}

// 2024-05-01T10:00:00 UTC, second 1'714'557'600. The first test checks that number directly, so a
// mistake in from_civil shows up there and not just in the tables built on this value.
const Instant may_day = Instant::from_civil(2024, 5, 1, 10, 0, 0);

// Replaces the nanosecond part and keeps the second; `nanos` should stay below 1'000'000'000, as
// format_rfc3339 asserts.
Instant at_may_day(std::uint32_t nanos) { return {may_day.seconds(), nanos}; }

TEST(Instant, FormatWritesTheShortestOfThreeSixOrNineFractionDigits) {
    struct Case {
        Instant instant;
        UtcSuffix suffix;
        std::string_view text;
    };
    // The number of digits follows divisibility, not size: 1'000'000 needs three digits (".001"),
    // 123'000 needs six, and both 1 and 123'456'700 need nine. In the row with second -1 the half
    // second counts forward from 23:59:59, which gives "23:59:59.500". Years 0 and 999 check the
    // zero padding.
    for (auto [instant, suffix, text] : std::initializer_list<Case>{
             {at_may_day(0), UtcSuffix::Offset, "2024-05-01T10:00:00+00:00"},
             {at_may_day(0), UtcSuffix::Z, "2024-05-01T10:00:00Z"},
             {at_may_day(120'000'000), UtcSuffix::Offset, "2024-05-01T10:00:00.120+00:00"},
             {at_may_day(1'000'000), UtcSuffix::Z, "2024-05-01T10:00:00.001Z"},
             {at_may_day(123'000), UtcSuffix::Offset, "2024-05-01T10:00:00.000123+00:00"},
             {at_may_day(999'999'000), UtcSuffix::Offset, "2024-05-01T10:00:00.999999+00:00"},
             {at_may_day(1), UtcSuffix::Offset, "2024-05-01T10:00:00.000000001+00:00"},
             {at_may_day(123'456'789), UtcSuffix::Z, "2024-05-01T10:00:00.123456789Z"},
             {at_may_day(123'456'700), UtcSuffix::Z, "2024-05-01T10:00:00.123456700Z"},
             {{0, 0}, UtcSuffix::Z, "1970-01-01T00:00:00Z"},
             {{-1, 500'000'000}, UtcSuffix::Z, "1969-12-31T23:59:59.500Z"},
             {Instant::from_civil(0, 1, 1, 0, 0, 0), UtcSuffix::Z, "0000-01-01T00:00:00Z"},
             {Instant::from_civil(999, 3, 4, 5, 6, 7), UtcSuffix::Z, "0999-03-04T05:06:07Z"},
             {Instant::from_civil(9999, 12, 31, 23, 59, 59), UtcSuffix::Z, "9999-12-31T23:59:59Z"},
             // Beyond four digits RFC 3339 has no form; the sign keeps the year readable.
             {Instant::from_civil(-1, 12, 31, 0, 0, 0), UtcSuffix::Z, "-0001-12-31T00:00:00Z"},
             {Instant::from_civil(10000, 1, 1, 0, 0, 0), UtcSuffix::Z, "+10000-01-01T00:00:00Z"},
         }) {
        EXPECT_EQ(format_rfc3339(instant, suffix), text);
    }
}

TEST(Instant, ParseAcceptsRfc3339AndConvertsToUtc) {
    struct Case {
        std::string_view text;
        Instant expected;
    };
    // Many rows spell the same moment in different ways, so most expect may_day. 05:30 at -04:30
    // is 05:30 + 4:30 = 10:00, and 09:59 on May 2 at +23:59 goes back to 10:00 on May 1. Fractions
    // longer than nine digits are cut: ".9999999999" stays at 999'999'999 and does not carry into
    // the next second.
    for (auto [text, expected] : std::initializer_list<Case>{
             {"2024-05-01T10:00:00+00:00", may_day},
             {"2024-05-01T10:00:00Z", may_day},
             {"2024-05-01t10:00:00z", may_day},
             {"2024-05-01 10:00:00Z", may_day},
             {"2024-05-01T10:00:00-00:00", may_day},
             {"2024-05-01T12:00:00+02:00", may_day},
             {"2024-05-01T05:30:00-04:30", may_day},
             {"2024-05-02T09:59:00+23:59", may_day},
             // Negative offsets that move the instant into the next day, month and year.
             {"2024-04-30T21:00:00-13:00", may_day},
             {"2023-12-31T20:00:00-05:00", Instant::from_civil(2024, 1, 1, 1, 0, 0)},
             {"2024-01-01T01:00:00+02:00", Instant::from_civil(2023, 12, 31, 23, 0, 0)},
             {"2024-05-01T10:00:00.1Z", at_may_day(100'000'000)},
             {"2024-05-01T10:00:00.120Z", at_may_day(120'000'000)},
             {"2024-05-01T10:00:00.000123+00:00", at_may_day(123'000)},
             {"2024-05-01T10:00:00.000000001Z", at_may_day(1)},
             {"2024-05-01T10:00:00.1234567891234Z", at_may_day(123'456'789)},
             {"2024-05-01T10:00:00.9999999999Z", at_may_day(999'999'999)},
             {"2024-02-29T00:00:00Z", Instant::from_civil(2024, 2, 29, 0, 0, 0)},
             {"2000-02-29T00:00:00Z", Instant::from_civil(2000, 2, 29, 0, 0, 0)},
             {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
             {"0000-01-01T00:00:00Z", Instant::from_civil(0, 1, 1, 0, 0, 0)},
             {"9999-12-31T23:59:59.999999999Z", Instant::from_civil(9999, 12, 31, 23, 59, 59, 999'999'999)},
         }) {
        const auto instant = parse_rfc3339(text);
        // ASSERT must come before *instant, because reading the value of a failed result is
        // undefined. The streamed error() is evaluated only when the assertion fails, which is
        // when an error exists.
        ASSERT_TRUE(instant.has_value()) << text << ": " << message(instant.error());
        EXPECT_EQ(*instant, expected) << text;
    }
}

TEST(Instant, ParseRefusesMalformedOrImpossibleText) {
    // The texts are repeated here, not shared with the parser, so a changed message fails this
    // test.
    constexpr std::string_view premature = "premature end of input";
    constexpr std::string_view invalid = "input contains invalid characters";
    constexpr std::string_view range = "input is out of range";
    constexpr std::string_view trailing = "trailing input";
    constexpr std::string_view no_offset = "missing utc offset";
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The binding is called `expected` because a local `message` would hide the function message()
    // used below. The rows are grouped by message and show where one kind ends: "+02" stops too
    // early, "+0200" has a digit where ':' belongs, and "+02:00:00" is complete before the surplus
    // begins. A text that ends right after the seconds or the fraction gets its own message about
    // the offset.
    for (auto [text, expected] : std::initializer_list<Case>{
             {"", premature},
             {"2024-05-01", premature},
             {"2024-05-01T10:00", premature},
             {"2024-05-01T10:00:00+02", premature},
             {"2024-05-01T10:00:00+02:0", premature},
             {"2024-05-01T10:00:00.", premature},
             {"2024-05-01T10:00:00", no_offset},
             {"2024-05-01T10:00:00.5", no_offset},
             {"2024-05-01T10:00:00.Z", invalid},
             {"2024-05-01X10:00:00Z", invalid},
             {"2024/05/01T10:00:00Z", invalid},
             {"24-05-01T10:00:00Z", invalid},
             {"2024-5-01T10:00:00Z", invalid},
             {"2024-05-01T1:00:00Z", invalid},
             {"2024-05-01T10:00:00+0200", invalid},
             {"2024-05-01T10:00:00 Z", invalid},
             {"2024-05-01T10:00:00UTC", invalid},
             {"+2024-05-01T10:00:00Z", invalid},
             {"2024-05-01T10:00:00Z ", trailing},
             {"2024-05-01T10:00:00ZZ", trailing},
             {"2024-05-01T10:00:00+02:00:00", trailing},
             {"2024-05-01T10:00:00Z\n", trailing},
             {"2024-13-01T10:00:00Z", range},
             {"2024-00-01T10:00:00Z", range},
             {"2024-05-00T10:00:00Z", range},
             {"2024-04-31T10:00:00Z", range},
             {"2024-02-30T10:00:00Z", range},
             {"2023-02-29T10:00:00Z", range},
             {"1900-02-29T10:00:00Z", range},
             {"2024-05-01T24:00:00Z", range},
             {"2024-05-01T10:60:00Z", range},
             {"2024-05-01T10:00:60Z", range},
             {"2024-05-01T10:00:00+24:00", range},
             {"2024-05-01T10:00:00-00:60", range},
         }) {
        const auto instant = parse_rfc3339(text);
        // Stops at the first text that is wrongly accepted, since error() may not be read from a
        // result that holds a value.
        ASSERT_FALSE(instant.has_value()) << text;
        EXPECT_EQ(message(instant.error()), expected) << text;
    }
}

TEST(Instant, FormattedTextParsesBackToTheSameInstant) {
    // All instants lie in years 0 to 9999, the span that parse_rfc3339 can read; the signed years
    // that format_rfc3339 writes outside it would be refused. The nanoseconds cover no fraction as
    // well as three, six and nine digits: 120'000'000, 999'000 and 100 take one of each length.
    // Instant{-86'401, 1} is the last second of 1969-12-30, so both the day and the second need
    // flooring.
    for (const Instant instant : {
             Instant{0, 0},
             Instant{-1, 0},
             Instant{-1, 999'999'999},
             Instant{-86'401, 1},
             Instant::from_civil(1969, 7, 20, 20, 17, 40, 120'000'000),
             Instant::from_civil(1900, 2, 28, 23, 59, 59, 999'000),
             Instant::from_civil(1901, 12, 13, 20, 45, 52, 100),
             Instant::from_civil(1600, 2, 29, 12, 0, 0),
             Instant::from_civil(0, 1, 1, 0, 0, 0, 1),
             Instant::from_civil(2024, 2, 29, 23, 59, 59, 999'999'999),
             Instant::from_civil(2038, 1, 19, 3, 14, 8, 123'456'000),
             Instant::from_civil(9999, 12, 31, 23, 59, 59, 999'999'999),
         }) {
        // Both suffixes mean offset zero, so they must parse to the same instant.
        for (const UtcSuffix suffix : {UtcSuffix::Offset, UtcSuffix::Z}) {
            const std::string text = format_rfc3339(instant, suffix);
            const auto parsed = parse_rfc3339(text);
            ASSERT_TRUE(parsed.has_value()) << text << ": " << message(parsed.error());
            // Equality covers the nanoseconds too: the formatter leaves out digits only when they
            // are zeros, so nothing is lost on the way.
            EXPECT_EQ(*parsed, instant) << text;
        }
    }
}

TEST(Instant, SystemClockReadsTheRealTime) {
    // The reading under test is taken between two direct ones, so it has to fall within them
    // whatever the current time is.
    const auto before = std::chrono::system_clock::now();
    const Instant now = system_clock().now();
    const auto after = std::chrono::system_clock::now();
    // Converts the same way as the clock under test, so the bounds and the reading share one
    // resolution and rounding.
    const auto to_instant = [](std::chrono::system_clock::time_point t) {
        return Instant::from_unix_nanos(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    // Equal values are allowed, because consecutive readings can fall on the same clock tick.
    EXPECT_LE(to_instant(before), now);
    EXPECT_LE(now, to_instant(after));
    // Checks the range that Instant expects of its nanosecond part but does not enforce in its
    // constructor.
    EXPECT_LT(now.nanos(), 1'000'000'000U);
}

}  // namespace
}  // namespace datetime
