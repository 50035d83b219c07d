#pragma once

// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): padding is
// required and must be canonical, the unused bits of the last symbol must be
// zero, and no other byte (white space included) is accepted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct Base64Error {
    enum class Kind {
        InvalidSymbol,      // a byte outside the alphabet, or "=" where no padding may stand
        InvalidLength,      // a lone symbol in the last group
        InvalidLastSymbol,  // the last symbol carries bits that decode to nothing
        InvalidPadding,     // "=" padding missing or of the wrong length
    };

    Kind kind;
    std::size_t offset = 0;    // InvalidSymbol, InvalidLastSymbol: byte offset in the input
    std::uint8_t symbol = 0;   // InvalidSymbol, InvalidLastSymbol: the byte at that offset
    std::uint8_t decoded = 0;  // InvalidLastSymbol: the 6-bit value of that symbol
    std::size_t length = 0;    // InvalidLength: the length that cannot be decoded

    // The error's text, e.g. "Invalid symbol 32, offset 4.".
    std::string message() const;

    bool operator==(const Base64Error&) const = default;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace support
