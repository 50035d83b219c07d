/*
 * Reads and writes RFC 3339 date-times. Parser walks the text once, field by field, and stops at
 * the first problem, quoting the offending character with quote_char_at. Once the whole text is
 * read, the fields go to OffsetDateTime::from_parts, which checks every range again and builds the
 * value, so values made without the parser obey the same rules. format_rfc3339 writes the strict
 * form only for four-digit years and whole-minute offsets under 24 hours. debug_string writes any
 * value, offset seconds included.
 */
#include "support/rfc3339.hpp"

#include <cstdlib>

#include "support/quote_text.hpp"

namespace support {
namespace {

// Gregorian rule: 1900 is not a leap year, 2000 is. A zero remainder is zero whatever the sign, so
// negative years work too.
bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1 to 12 because it indexes the table; both callers check it first.
    // 2024-02 gives 29.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::string two_digits(unsigned v) {
    // Only the last two decimal digits are written, so callers pass values below 100.
    return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

std::string padded(std::int64_t v, std::size_t width) {
    // The sign is put in front after padding, so padded(-5, 4) gives "-0005".
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

// Nine digits with the trailing zeros removed; empty for zero.
std::string fraction(std::uint32_t nanosecond) {
    // Examples: 500000000 becomes "500000000", is cut after its last nonzero digit and is returned
    // as ".5"; 1234 pads to "000001234" and is returned as ".000001234".
    if (nanosecond == 0) return {};
    std::string digits = padded(nanosecond, 9);
    digits.erase(digits.find_last_not_of('0') + 1);
    return "." + digits;
}

std::unexpected<DateTimeError> fail(std::string message) { return std::unexpected(DateTimeError(std::move(message))); }

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<OffsetDateTime, DateTimeError> parse() {
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset_h = 0, offset_m = 0;
        std::uint32_t nanosecond = 0;
        int sign = 0;
        // A year is exactly four digits, so the parser only yields years 0000 to 9999, with no
        // sign.
        if (auto r = digits(4, "year", year); !r) return std::unexpected(r.error());
        if (auto r = literal("-", "month"); !r) return std::unexpected(r.error());
        if (auto r = digits(2, "month", month); !r) return std::unexpected(r.error());
        // Checked here, before the day is read, because days_in_month indexes its table by month.
        if (month < 1 || month > 12) return fail("month " + two_digits(month) + " is out of range (01 to 12)");
        if (auto r = literal("-", "day"); !r) return std::unexpected(r.error());
        if (auto r = digits(2, "day", day); !r) return std::unexpected(r.error());
        if (day < 1 || day > days_in_month(year, month)) {
            return fail("day " + two_digits(day) + " is out of range for " + padded(year, 4) + "-" + two_digits(month));
        }
        // Accepts 'T', 't' or a space between the date and the time.
        if (auto r = literal("Tt ", "date and time separator"); !r) return std::unexpected(r.error());
        if (auto r = digits(2, "hour", hour); !r) return std::unexpected(r.error());
        if (hour > 23) return fail("hour " + two_digits(hour) + " is out of range (00 to 23)");
        if (auto r = literal(":", "minute"); !r) return std::unexpected(r.error());
        if (auto r = digits(2, "minute", minute); !r) return std::unexpected(r.error());
        if (minute > 59) return fail("minute " + two_digits(minute) + " is out of range (00 to 59)");
        if (auto r = literal(":", "second"); !r) return std::unexpected(r.error());
        if (auto r = digits(2, "second", second); !r) return std::unexpected(r.error());
        // 60 is let through for a leap second; from_parts decides whether it fits the time of day.
        if (second > 60) return fail("second " + two_digits(second) + " is out of range (00 to 60)");
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            const std::size_t start = pos_;
            // Example: ".25" reads 25 from two digits and the loop below scales it by 10 seven
            // times to 250000000. With ten digits, only the first nine count.
            while (pos_ < text_.size() && is_digit(text_[pos_])) {
                if (pos_ - start < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
                ++pos_;  // digits beyond nanoseconds are dropped
            }
            // A dot followed by no digit is an error.
            if (pos_ == start) return unexpected_here("fraction of a second");
            for (std::size_t n = pos_ - start; n < 9; ++n) nanosecond *= 10;
        }
        // The offset is required; a time with no offset is rejected.
        if (pos_ >= text_.size()) return unexpected_here("UTC offset");
        const char designator = text_[pos_];
        if (designator == 'Z' || designator == 'z') {
            ++pos_;
        } else if (designator == '+' || designator == '-') {
            ++pos_;
            sign = designator == '+' ? 1 : -1;
            if (auto r = digits(2, "UTC offset hour", offset_h); !r) return std::unexpected(r.error());
            if (offset_h > 23) return fail("UTC offset hour " + two_digits(offset_h) + " is out of range (00 to 23)");
            if (auto r = literal(":", "UTC offset minute"); !r) return std::unexpected(r.error());
            if (auto r = digits(2, "UTC offset minute", offset_m); !r) return std::unexpected(r.error());
            if (offset_m > 59) return fail("UTC offset minute " + two_digits(offset_m) + " is out of range (00 to 59)");
        } else {
            return unexpected_here("UTC offset");
        }
        // The value must end at the offset; any trailing text fails.
        if (pos_ < text_.size()) {
            return fail("unexpected character " + quote_char_at(text_, pos_) + " after UTC offset");
        }
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800. "Z" leaves sign at 0, so the offset is 0;
        // "-00:00" also gives 0.
        const std::int32_t offset = sign * static_cast<std::int32_t>(offset_h * 3600 + offset_m * 60);
        return OffsetDateTime::from_parts(static_cast<std::int32_t>(year), month, day, hour, minute, second, nanosecond,
                                          offset);
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Reports the end of the input or the character at pos_, naming what was expected there.
    std::unexpected<DateTimeError> unexpected_here(std::string_view what) const {
        if (pos_ >= text_.size()) return fail("unexpected end of input while parsing " + std::string(what));
        return fail("unexpected character " + quote_char_at(text_, pos_) + " while parsing " + std::string(what));
    }

    // Reads exactly count digits, with no sign and no extra digits, and moves pos_ past them.
    std::expected<void, DateTimeError> digits(std::size_t count, std::string_view what, unsigned& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return unexpected_here(what);
            out = out * 10 + static_cast<unsigned>(text_[pos_] - '0');
            ++pos_;
        }
        return {};
    }

    // One of the characters in `accepted`, which introduces `next`.
    std::expected<void, DateTimeError> literal(std::string_view accepted, std::string_view next) {
        if (pos_ >= text_.size() || accepted.find(text_[pos_]) == std::string_view::npos) {
            return unexpected_here(next);
        }
        ++pos_;
        return {};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Checks every field itself, since callers other than the parser may pass any values.
std::expected<OffsetDateTime, DateTimeError> OffsetDateTime::from_parts(std::int32_t year, unsigned month, unsigned day,
                                                                        unsigned hour, unsigned minute, unsigned second,
                                                                        std::uint32_t nanosecond,
                                                                        std::int32_t offset_seconds) {
    if (year < -999999 || year > 999999) return fail("year " + std::to_string(year) + " is out of range");
    if (month < 1 || month > 12) return fail("month " + std::to_string(month) + " is out of range (01 to 12)");
    if (day < 1 || day > days_in_month(year, month)) {
        return fail("day " + std::to_string(day) + " is out of range for " + padded(year, 4) + "-" + two_digits(month));
    }
    if (hour > 23) return fail("hour " + std::to_string(hour) + " is out of range (00 to 23)");
    if (minute > 59) return fail("minute " + std::to_string(minute) + " is out of range (00 to 59)");
    if (second > 60) return fail("second " + std::to_string(second) + " is out of range (00 to 60)");
    if (nanosecond > 999'999'999) return fail("nanosecond " + std::to_string(nanosecond) + " is out of range");
    // The bound is strict: ±26 hours (93600 s) is rejected. The parser can produce at most ±23:59
    // (86340 s).
    if (offset_seconds <= -26 * 3600 || offset_seconds >= 26 * 3600) {
        return fail("UTC offset of " + std::to_string(offset_seconds) + " seconds is out of range");
    }
    if (second == 60) {
        // A leap second is inserted after 23:59:59 UTC only.
        const std::int64_t utc = (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + 59 - offset_seconds) % 86400;
        if ((utc + 86400) % 86400 != 86399) return fail("second 60 is only valid at 23:59 UTC (a leap second)");
    }
    // The fields are set only after every check has passed, so every OffsetDateTime returned holds
    // fields in range.
    OffsetDateTime value;
    value.year_ = year;
    value.month_ = month;
    value.day_ = day;
    value.hour_ = hour;
    value.minute_ = minute;
    value.second_ = second;
    value.nanosecond_ = nanosecond;
    value.offset_seconds_ = offset_seconds;
    return value;
}

std::expected<OffsetDateTime, DateTimeError> parse_rfc3339(std::string_view text) { return Parser(text).parse(); }

std::expected<std::string, DateFormatError> format_rfc3339(const OffsetDateTime& v) {
    // RFC 3339 has room for just four year digits; from_parts accepts larger and negative years,
    // which cannot be written here.
    if (v.year() < 0 || v.year() > 9999) {
        return std::unexpected(DateFormatError("year " + std::to_string(v.year()) + " is outside 0000 to 9999"));
    }
    const std::int32_t offset = v.offset_seconds();
    const std::int32_t magnitude = std::abs(offset);
    // RFC 3339 offsets have no seconds field, so an offset such as 3661 s cannot be written.
    if (magnitude % 60 != 0) {
        return std::unexpected(DateFormatError("UTC offset " + std::to_string(offset) + " s has a seconds part"));
    }
    if (magnitude >= 24 * 3600) {
        return std::unexpected(DateFormatError("UTC offset " + std::to_string(offset) + " s is 24 hours or more"));
    }
    std::string out = padded(v.year(), 4) + "-" + two_digits(v.month()) + "-" + two_digits(v.day()) + "T" +
                      two_digits(v.hour()) + ":" + two_digits(v.minute()) + ":" + two_digits(v.second()) +
                      fraction(v.nanosecond());
    // A zero offset is always written as "Z", so input that was read with "+00:00" comes back as
    // "Z".
    if (offset == 0) {
        out += "Z";
    } else {
        out += offset < 0 ? "-" : "+";
        // -19800 has magnitude 19800, which gives hours 05 and minutes 330 % 60 = 30, so the text
        // is "-05:30".
        out += two_digits(static_cast<unsigned>(magnitude / 3600)) + ":" +
               two_digits(static_cast<unsigned>(magnitude / 60 % 60));
    }
    return out;
}

// Never fails. Years past 9999 get a leading '+' and negative years a '-', e.g. "+12345" and
// "-0044". The offset always shows a sign and its seconds, so zero appears as "+00:00:00".
std::string debug_string(const OffsetDateTime& v) {
    const std::int32_t magnitude = std::abs(v.offset_seconds());
    const std::string year = v.year() > 9999 ? "+" + padded(v.year(), 4) : padded(v.year(), 4);
    return year + "-" + two_digits(v.month()) + "-" + two_digits(v.day()) + " " + two_digits(v.hour()) + ":" +
           two_digits(v.minute()) + ":" + two_digits(v.second()) + fraction(v.nanosecond()) + " " +
           (v.offset_seconds() < 0 ? "-" : "+") + two_digits(static_cast<unsigned>(magnitude / 3600)) + ":" +
           two_digits(static_cast<unsigned>(magnitude / 60 % 60)) + ":" +
           two_digits(static_cast<unsigned>(magnitude % 60));
}

}  // namespace support
