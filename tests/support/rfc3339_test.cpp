/*
 * Tests the RFC 3339 timestamp parser and writer against tables of accepted and refused texts.
 * Each accepted text is parsed, written back with format_rfc3339 and compared with its canonical
 * form. Each refused text must give an exact message naming the part being read. Further tests
 * build values with OffsetDateTime::from_parts, check which ones the text form cannot hold, and
 * check debug_string, which writes any value.
 */
#include "support/rfc3339.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_names.hpp"

namespace support {
namespace {

// An input and the exact text format_rfc3339 must write for it, which may differ from the input.
struct RoundTrip {
    const char* text;
    const char* written;
};

// gtest finds this overload when it prints a parameter, so each case is shown by its input in
// printable ASCII.
void PrintTo(const RoundTrip& c, std::ostream* os) { test::print_ascii(c.text, os); }

class Rfc3339Accepts : public testing::TestWithParam<RoundTrip> {};

TEST_P(Rfc3339Accepts, AndWritesTheCanonicalForm) {
    const auto parsed = parse_rfc3339(GetParam().text);
    ASSERT_TRUE(parsed.has_value()) << GetParam().text << ": " << parsed.error().message();
    const auto written = format_rfc3339(*parsed);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, GetParam().written);
}

// A zero offset of either sign is written as Z. Lowercase t and z and a space separator are
// accepted and written as T and Z. Trailing zeros of a fraction are dropped, and digits past the
// ninth are cut off rather than rounded, so .1234567899999 becomes .123456789. A leap second :60
// is kept both at 23:59Z and at 15:59-08:00, which is the same instant.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339Accepts,
    testing::Values(RoundTrip{"2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z"},
                    RoundTrip{"2024-01-15T10:30:00+02:00", "2024-01-15T10:30:00+02:00"},  // offset kept, not converted
                    RoundTrip{"2024-01-15T10:30:00-05:30", "2024-01-15T10:30:00-05:30"},
                    RoundTrip{"2024-01-15T10:30:00+00:00", "2024-01-15T10:30:00Z"},
                    RoundTrip{"2024-01-15T10:30:00-00:00", "2024-01-15T10:30:00Z"},
                    RoundTrip{"2024-01-15t10:30:00z", "2024-01-15T10:30:00Z"},
                    RoundTrip{"2024-01-15 10:30:00Z", "2024-01-15T10:30:00Z"},
                    RoundTrip{"2024-01-15T10:30:00.5Z", "2024-01-15T10:30:00.5Z"},
                    RoundTrip{"2024-01-15T10:30:00.000Z", "2024-01-15T10:30:00Z"},
                    RoundTrip{"2024-01-15T10:30:00.120Z", "2024-01-15T10:30:00.12Z"},
                    RoundTrip{"2024-01-15T10:30:00.000000001Z", "2024-01-15T10:30:00.000000001Z"},
                    RoundTrip{"2024-01-15T10:30:00.1234567899999Z", "2024-01-15T10:30:00.123456789Z"},
                    RoundTrip{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
                    RoundTrip{"2000-02-29T23:59:59+23:59", "2000-02-29T23:59:59+23:59"},
                    RoundTrip{"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
                    RoundTrip{"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
                    RoundTrip{"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
                    RoundTrip{"2016-12-31T15:59:60-08:00", "2016-12-31T15:59:60-08:00"}));

TEST(Rfc3339, KeepsEveryPart) {
    // The fraction .25 is stored as 250,000,000 nanoseconds, and -01:30 as -(3600 + 1800) = -5400
    // seconds.
    const auto parsed = parse_rfc3339("2024-03-05T07:08:09.25-01:30");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->year(), 2024);
    EXPECT_EQ(parsed->month(), 3u);
    EXPECT_EQ(parsed->day(), 5u);
    EXPECT_EQ(parsed->hour(), 7u);
    EXPECT_EQ(parsed->minute(), 8u);
    EXPECT_EQ(parsed->second(), 9u);
    EXPECT_EQ(parsed->nanosecond(), 250'000'000u);
    EXPECT_EQ(parsed->offset_seconds(), -(3600 + 30 * 60));
}

struct BadDate {
    const char* text;
    const char* message;
};

void PrintTo(const BadDate& c, std::ostream* os) { test::print_ascii(c.text, os); }

class Rfc3339Refuses : public testing::TestWithParam<BadDate> {};

TEST_P(Rfc3339Refuses, WithADescriptiveMessage) {
    const auto parsed = parse_rfc3339(GetParam().text);
    ASSERT_FALSE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed.error().message(), GetParam().message);
}

// Each message names the part being parsed when the text ends early or holds a wrong character.
// Values read in place but out of range are reported with their range, and days are checked
// against the given year and month. Second 60 passes the range check but is refused unless the
// time is 23:59 in UTC, so 10:30:60Z fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339Refuses,
    testing::Values(BadDate{"", "unexpected end of input while parsing year"},
                    BadDate{"2024-01-15", "unexpected end of input while parsing date and time separator"},
                    BadDate{"2024-01-15X10:30:00Z", "unexpected character 'X' while parsing date and time separator"},
                    BadDate{"2024-01-15T10:30:00", "unexpected end of input while parsing UTC offset"},
                    BadDate{"2024-01-15T10:30Z", "unexpected character 'Z' while parsing second"},
                    BadDate{"24-01-15T10:30:00Z", "unexpected character '-' while parsing year"},
                    BadDate{"2024/01/15T10:30:00Z", "unexpected character '/' while parsing month"},
                    BadDate{"2024-1-15T10:30:00Z", "unexpected character '-' while parsing month"},
                    BadDate{"2024-13-15T10:30:00Z", "month 13 is out of range (01 to 12)"},
                    BadDate{"2024-00-15T10:30:00Z", "month 00 is out of range (01 to 12)"},
                    BadDate{"2023-02-29T10:30:00Z", "day 29 is out of range for 2023-02"},
                    BadDate{"2024-04-31T10:30:00Z", "day 31 is out of range for 2024-04"},
                    BadDate{"2024-01-00T10:30:00Z", "day 00 is out of range for 2024-01"},
                    BadDate{"2024-01-15T24:00:00Z", "hour 24 is out of range (00 to 23)"},
                    BadDate{"2024-01-15T10:60:00Z", "minute 60 is out of range (00 to 59)"},
                    BadDate{"2024-01-15T10:30:61Z", "second 61 is out of range (00 to 60)"},
                    BadDate{"2024-01-15T10:30:60Z", "second 60 is only valid at 23:59 UTC (a leap second)"},
                    BadDate{"2024-01-15T10:30:00.Z", "unexpected character 'Z' while parsing fraction of a second"},
                    BadDate{"2024-01-15T10:30:00+0200", "unexpected character '0' while parsing UTC offset minute"},
                    BadDate{"2024-01-15T10:30:00+02", "unexpected end of input while parsing UTC offset minute"},
                    BadDate{"2024-01-15T10:30:00+24:00", "UTC offset hour 24 is out of range (00 to 23)"},
                    BadDate{"2024-01-15T10:30:00+02:60", "UTC offset minute 60 is out of range (00 to 59)"},
                    BadDate{"2024-01-15T10:30:00 Z", "unexpected character ' ' while parsing UTC offset"},
                    BadDate{"2024-01-15T10:30:00ZZ", "unexpected character 'Z' after UTC offset"},
                    BadDate{" 2024-01-15T10:30:00Z", "unexpected character ' ' while parsing year"}));

// from_parts accepts values the text form cannot show: a year above four digits or below zero, an
// offset of a full day, or an offset with leftover seconds (3601). The writer refuses these but
// still writes -23:59.
TEST(Rfc3339Format, RefusesWhatTheTextFormCannotHold) {
    const auto year_10000 = OffsetDateTime::from_parts(10000, 1, 1, 0, 0, 0, 0, 0);
    ASSERT_TRUE(year_10000.has_value());
    EXPECT_FALSE(format_rfc3339(*year_10000).has_value());

    const auto year_minus_1 = OffsetDateTime::from_parts(-1, 1, 1, 0, 0, 0, 0, 0);
    ASSERT_TRUE(year_minus_1.has_value());
    EXPECT_FALSE(format_rfc3339(*year_minus_1).has_value());

    const auto offset_24h = OffsetDateTime::from_parts(2024, 1, 1, 0, 0, 0, 0, 24 * 3600);
    ASSERT_TRUE(offset_24h.has_value());
    EXPECT_FALSE(format_rfc3339(*offset_24h).has_value());

    const auto offset_seconds = OffsetDateTime::from_parts(2024, 1, 1, 0, 0, 0, 0, 3600 + 1);
    ASSERT_TRUE(offset_seconds.has_value());
    EXPECT_FALSE(format_rfc3339(*offset_seconds).has_value());

    const auto offset_23_59 = OffsetDateTime::from_parts(2024, 1, 1, 0, 0, 0, 0, -(23 * 3600 + 59 * 60));
    ASSERT_TRUE(offset_23_59.has_value());
    EXPECT_EQ(format_rfc3339(*offset_23_59), "2024-01-01T00:00:00-23:59");
}

TEST(Rfc3339Parts, AreChecked) {
    // Parts are checked when built. 2023 is not a leap year, nanoseconds must stay below one
    // billion, and a 26-hour offset is refused while 24 hours passes. 1900 is divisible by 100 but
    // not by 400, so it has no February 29.
    EXPECT_FALSE(OffsetDateTime::from_parts(2023, 2, 29, 0, 0, 0, 0, 0).has_value());
    EXPECT_FALSE(OffsetDateTime::from_parts(2024, 1, 1, 0, 0, 0, 1'000'000'000, 0).has_value());
    EXPECT_FALSE(OffsetDateTime::from_parts(2024, 1, 1, 0, 0, 0, 0, 26 * 3600).has_value());
    EXPECT_TRUE(OffsetDateTime::from_parts(1900, 2, 28, 0, 0, 0, 0, 0).has_value());
    EXPECT_FALSE(OffsetDateTime::from_parts(1900, 2, 29, 0, 0, 0, 0, 0).has_value());
}

TEST(Rfc3339Debug, NeverFails) {
    // debug_string also writes values format_rfc3339 refuses. A five-digit year gets a sign, and
    // the offset always shows seconds, so -(24 * 3600 + 1) appears as -24:00:01.
    EXPECT_EQ(debug_string(*parse_rfc3339("2024-01-15T10:30:00.5+02:00")), "2024-01-15 10:30:00.5 +02:00:00");
    EXPECT_EQ(debug_string(*parse_rfc3339("2024-01-15T10:30:00Z")), "2024-01-15 10:30:00 +00:00:00");
    EXPECT_EQ(debug_string(*OffsetDateTime::from_parts(10000, 1, 1, 0, 0, 0, 0, -(24 * 3600 + 1))),
              "+10000-01-01 00:00:00 -24:00:01");
}

}  // namespace
}  // namespace support
