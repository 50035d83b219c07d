#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, EncodesAndDecodesEveryRemainder) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(support::base64_encode(plain), encoded);
        const auto decoded = support::base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(as_text(*decoded), plain);
    }

    // Every byte value and both symbols past the letters and digits survive a round trip.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    const std::string encoded = support::base64_encode(all);
    EXPECT_NE(encoded.find('+'), std::string::npos);
    EXPECT_NE(encoded.find('/'), std::string::npos);
    EXPECT_EQ(support::base64_decode(encoded), all);
}

TEST(Base64, RejectsNonCanonicalInputWithItsText) {
    const std::pair<std::string, std::string> cases[] = {
        // Bytes outside the alphabet, white space included, by decimal value and offset.
        {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
        {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},
        // Padding where none may stand.
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"Zm9vY===", "Invalid symbol 61, offset 5."},
        {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
        {"Zm9vYg=A", "Invalid symbol 61, offset 6."},
        // A lone symbol cannot make a byte.
        {"Zm9vY", "Invalid input length: 5"},
        {"Z", "Invalid input length: 1"},
        // Padding missing or short.
        {"Zm9vYg", "Invalid padding"},
        {"Zm9vYg=", "Invalid padding"},
        {"Zm9vYmE", "Invalid padding"},
        // Unused bits of the last symbol set.
        {"Zm9vYh==", "Invalid last symbol 0x68 ('h') at offset 5, decoded as 0b00100001."},
        {"Zm9vYmF=", "Invalid last symbol 0x46 ('F') at offset 6, decoded as 0b00000101."},
        {"Zh==", "Invalid last symbol 0x68 ('h') at offset 1, decoded as 0b00100001."},
    };
    for (const auto& [input, text] : cases) {
        const auto decoded = support::base64_decode(input);
        ASSERT_FALSE(decoded.has_value()) << input;
        EXPECT_EQ(decoded.error().message(), text) << input;
    }
}

}  // namespace
