#include <gtest/gtest.h>

#include <string>

#include "support/utf8.hpp"

namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, DecodesOnlyWellFormedSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string r = kFffd;
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ASCII and NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"the edges of each range",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true,
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Overlong forms: C0 and C1 are never leads; E0 and F0 need a high enough second byte.
        {"overlong two bytes", "\xC0\xAF", false, r + r},
        {"overlong three bytes", "\xE0\x80\xAF", false, r + r + r},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false, r + r + r + r},
        {"surrogate", "\xED\xA0\x80", false, r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
        {"F5 lead", "\xF5\x80\x80\x80", false, r + r + r + r},
        {"FE and FF", "\xFE\xFF", false, r + r},
        {"lone continuation", "a\x80z", false, "a" + r + "z"},
        // A cut sequence is one maximal subpart, whether input or a wrong byte ends it.
        {"truncated at the end", "ok\xE2\x82", false, "ok" + r},
        {"truncated four bytes", "\xF0\x9F\x98", false, r},
        {"truncated before ASCII", "\xE2\x82z", false, r + "z"},
        {"truncated before a lead", "\xF0\x9F\xC3\xA9", false, r + "\xC3\xA9"},
        {"lead alone", "\xC3", false, r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::is_valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(support::to_valid_utf8(c.bytes), c.lossy) << c.name;
    }
}

TEST(Utf8, DecodesCodePointsAndSpans) {
    struct Case {
        std::string bytes;
        std::size_t at;
        char32_t code_point;
        std::size_t length;
        bool well_formed;
    };
    const Case cases[] = {
        {"A", 0, U'A', 1, true},
        {"x\xC2\x85", 1, 0x85, 2, true},
        {"\xE3\x80\x80", 0, 0x3000, 3, true},
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
        {"\xE0\x82\x85", 0, 0xFFFD, 1, false},  // overlong U+0085
        {"\xED\xBF\xBF", 0, 0xFFFD, 1, false},
        {"\xE2\x82z", 0, 0xFFFD, 2, false},
        {"\xF0\x9F\x98", 0, 0xFFFD, 3, false},
    };
    for (const auto& c : cases) {
        const support::Utf8Sequence sequence = support::decode_utf8_at(c.bytes, c.at);
        EXPECT_EQ(sequence.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(sequence.length, c.length) << c.bytes;
        EXPECT_EQ(sequence.well_formed, c.well_formed) << c.bytes;
    }
}

}  // namespace
