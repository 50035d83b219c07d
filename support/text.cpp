/*
 * Converts between bytes and hexadecimal digits, decodes percent-escapes with those conversions,
 * and replaces substrings in place; the functions share no state.
 */
#include "support/text.hpp"

namespace support {

std::optional<std::uint8_t> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

char hex_digit(std::uint8_t value, HexCase letters) {
    const std::string_view digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The mask keeps the index within 0..15, so high bits are ignored: 0x1A gives 'A' or 'a'.
    return digits[value & 0x0F];
}

std::string hex_byte(std::uint8_t byte, HexCase letters) {
    return {hex_digit(byte >> 4, letters), hex_digit(byte & 0x0F, letters)};
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two bytes must follow the '%', so a trailing "%" or "%4" is copied as is. If either byte
        // is not a hex digit, only the '%' is copied and scanning resumes at the next byte: "%%41"
        // becomes "%A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
            if (high && low) {
                out.push_back(static_cast<char>(*high * 16 + *low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

void replace_all(std::string& text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return;
    // The search resumes after the inserted replacement, so a replacement that contains the
    // pattern, such as "a" to "aa", cannot loop.
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
}

}  // namespace support
