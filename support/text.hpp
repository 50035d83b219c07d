#pragma once
// Small byte-text helpers: hexadecimal digits, percent-decoding, replacing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The value of one hexadecimal digit of either case; none for any other character.
std::optional<std::uint8_t> hex_digit_value(char c);

enum class HexCase { Lower, Upper };

// The hexadecimal digit of `value` (0 to 15).
char hex_digit(std::uint8_t value, HexCase letters);

// The two hexadecimal digits of `byte`, the high one first.
std::string hex_byte(std::uint8_t byte, HexCase letters);

// Every "%" followed by two hexadecimal digits becomes the byte they spell; any other
// "%" stays as it is.
std::string percent_decode(std::string_view text);

// Replaces every occurrence of `pattern`, left to right; replaced text is not searched
// again. An empty pattern changes nothing.
void replace_all(std::string& text, std::string_view pattern, std::string_view replacement);

}  // namespace support
