#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

// Why a text is not an RFC 3339 date-time, or why parts do not form one.
class DateTimeError : public Error {
public:
    using Error::Error;
};

// Why a date-time cannot be written as RFC 3339 text.
class DateFormatError : public Error {
public:
    using Error::Error;
};

// A calendar date and wall-clock time with the UTC offset it was given in.
// The offset is kept as read, never converted.
class OffsetDateTime {
public:
    // Checks every part: year -999999..999999, a real calendar day, hour 0..23,
    // minute 0..59, second 0..59 (60 only at 23:59 UTC, a leap second),
    // nanosecond below 1e9, offset below 26 hours either way.
    static std::expected<OffsetDateTime, DateTimeError> from_parts(std::int32_t year, unsigned month, unsigned day,
                                                                   unsigned hour, unsigned minute, unsigned second,
                                                                   std::uint32_t nanosecond,
                                                                   std::int32_t offset_seconds);

    std::int32_t year() const noexcept { return year_; }
    unsigned month() const noexcept { return month_; }
    unsigned day() const noexcept { return day_; }
    unsigned hour() const noexcept { return hour_; }
    unsigned minute() const noexcept { return minute_; }
    unsigned second() const noexcept { return second_; }
    std::uint32_t nanosecond() const noexcept { return nanosecond_; }
    // Seconds east of UTC.
    std::int32_t offset_seconds() const noexcept { return offset_seconds_; }

    // Same parts, same offset (not "same instant").
    friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;

private:
    OffsetDateTime() = default;
    std::int32_t year_ = 1970;
    unsigned month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
    std::uint32_t nanosecond_ = 0;
    std::int32_t offset_seconds_ = 0;
};

// RFC 3339 date-time: full-date, "T" (also "t" or a space), full-time with an
// optional fraction (kept to nanoseconds, further digits dropped) and an offset
// "Z"/"z" or "+hh:mm"/"-hh:mm". A date alone is refused.
std::expected<OffsetDateTime, DateTimeError> parse_rfc3339(std::string_view text);

// YYYY-MM-DDThh:mm:ss, then "." and the nanoseconds without trailing zeros when
// not zero, then "Z" for a zero offset or "+hh:mm"/"-hh:mm". Fails for a year
// outside 0..9999, an offset of 24 hours or more, or an offset with seconds.
std::expected<std::string, DateFormatError> format_rfc3339(const OffsetDateTime& value);

// Diagnostic form that never fails, e.g. "2024-01-15 10:30:00.5 +02:00:00".
std::string debug_string(const OffsetDateTime& value);

}  // namespace support
