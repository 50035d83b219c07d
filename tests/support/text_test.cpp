/*
 * Tests the text helpers: reading and writing hex digits, percent-decoding, and replacing every
 * match of a pattern.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/text.hpp"

namespace {

TEST(HexDigits, ReadEitherCaseAndWriteTheAskedOne) {
    for (char c : std::string("0123456789abcdefABCDEF")) {
        const auto value = support::hex_digit_value(c);
        ASSERT_TRUE(value) << c;
        const std::uint8_t digit = *value;
        const auto letters = c >= 'a' ? support::HexCase::Lower : support::HexCase::Upper;
        // A value below 16 is written as 0 followed by its digit, so index 1 must give back the
        // same character in the asked case.
        EXPECT_EQ(support::hex_byte(digit, letters)[1], c) << c;
    }
    // The ASCII neighbours of each digit range are refused, as are a high byte and a space.
    for (char c : std::string("gG/:@`\x80 ")) EXPECT_FALSE(support::hex_digit_value(c)) << c;
    EXPECT_EQ(support::hex_digit_value('7'), 7);
    EXPECT_EQ(support::hex_digit_value('f'), 15);
    EXPECT_EQ(support::hex_digit_value('C'), 12);
    EXPECT_EQ(support::hex_byte(0x00, support::HexCase::Upper), "00");
    EXPECT_EQ(support::hex_byte(0xAF, support::HexCase::Upper), "AF");
    EXPECT_EQ(support::hex_byte(0xAF, support::HexCase::Lower), "af");
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
    struct Case {
        const char* in;
        std::string out;
    };
    // Only a percent sign followed by two hex digits is decoded. Any other percent stays as it is,
    // and the output is not decoded again, so %%41 gives %A and %00 gives a zero byte.
    const Case cases[] = {
        {"a%20b", "a b"}, {"%2e%2E", ".."}, {"%C3%A9", "\xC3\xA9"}, {"%00", std::string(1, '\0')},
        {"%", "%"},       {"%4", "%4"},     {"a%4", "a%4"},         {"%zz%41", "%zzA"},
        {"%%41", "%A"},   {"%4g", "%4g"},   {"100%", "100%"},       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(support::percent_decode(c.in), c.out) << c.in;
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOnce) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* out;
    };
    // Matches are found left to right without overlap, so aaa with aa gives ba. Inserted text is
    // not searched again, and an empty pattern changes nothing.
    const Case cases[] = {
        {"a\"b\"", "\"", "\"\"", "a\"\"b\"\""},  // the replacement holds the pattern: not replaced again
        {"{{x}}{{x}}", "{{x}}", "1", "11"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "x", "y", "abc"},
        {"abc", "b", "", "ac"},
        {"abc", "", "x", "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        support::replace_all(text, c.pattern, c.replacement);
        EXPECT_EQ(text, c.out) << c.text << " / " << c.pattern;
    }
}

}  // namespace
