/*
 * Strict base64 encoding and decoding over a 64-symbol alphabet, with a reverse lookup table built
 * at compile time. Encoding emits four symbols per three bytes and pads the tail with "=".
 * Decoding reads every group before the last as plain symbols, then checks the last group for
 * padding, length and stray bits. Failures come back as a Base64Error, which message() turns into
 * text.
 */
#include "support/base64.hpp"

#include <array>

#include "support/text.hpp"

namespace support {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

// Every byte starts as kInvalid and only the 64 alphabet symbols get their index, so "=" and white
// space also read as invalid inside plain groups.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

Base64Error invalid_symbol(std::size_t offset, std::uint8_t byte) {
    return {.kind = Base64Error::Kind::InvalidSymbol, .offset = offset, .symbol = byte};
}

}  // namespace

std::string Base64Error::message() const {
    switch (kind) {
        case Kind::InvalidSymbol:
            return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
        case Kind::InvalidLength: return "Invalid input length: " + std::to_string(length);
        case Kind::InvalidLastSymbol: {
            std::string text = "Invalid last symbol 0x";
            text += hex_byte(symbol, HexCase::Lower);
            text += " ('";
            // Bytes below 0x80 are shown as themselves; a higher byte alone is not valid UTF-8, so
            // the replacement character is shown instead.
            if (symbol < 0x80) {
                text += static_cast<char>(symbol);
            } else {
                text += "\xEF\xBF\xBD";  // U+FFFD
            }
            text += "') at offset " + std::to_string(offset) + ", decoded as 0b";
            // Prints the symbol's 6-bit value as 8 binary digits, e.g. decoded 1 gives 0b00000001.
            for (int bit = 7; bit >= 0; --bit) text += ((decoded >> bit) & 1) ? '1' : '0';
            text += ".";
            return text;
        }
        case Kind::InvalidPadding: return "Invalid padding";
    }
    return {};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte fills two symbols with its 8 bits plus 4 zero bits; two leftover bytes
    // fill three symbols with 16 bits plus 2 zero bits. Example: "M" (0x4D) encodes to "TQ==".
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kPad;
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
    const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::size_t n = text.size();
    std::vector<std::uint8_t> out;
    // Empty input decodes to no bytes rather than to a length error.
    if (n == 0) return out;
    out.reserve(n / 4 * 3 + 2);

    // Every group but the last must be four plain symbols; the last one (one to
    // four bytes) is where padding may stand.
    const std::size_t last_start = (n % 4 == 0) ? n - 4 : n - n % 4;
    // last_start marks the final group: it is 4 both for n = 8 and for n = 6, so the last group
    // always holds one to four bytes.
    for (std::size_t i = 0; i < last_start; i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = i; j < i + 4; ++j) {
            const std::uint8_t value = kDecode[byte_at(j)];
            if (value == kInvalid) return std::unexpected(invalid_symbol(j, byte_at(j)));
            group = (group << 6) | value;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        out.push_back(static_cast<std::uint8_t>(group));
    }

    std::uint8_t values[4] = {};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    for (std::size_t j = last_start; j < n; ++j) {
        const std::uint8_t byte = byte_at(j);
        if (byte == kPad) {
            // Padding can only follow two or three symbols.
            if (j - last_start < 2) return std::unexpected(invalid_symbol(j, byte));
            if (pads++ == 0) first_pad = j;
            continue;
        }
        // Data after padding: report the padding that ended the data early.
        if (pads > 0) return std::unexpected(invalid_symbol(first_pad, kPad));
        const std::uint8_t value = kDecode[byte];
        if (value == kInvalid) return std::unexpected(invalid_symbol(j, byte));
        values[symbols++] = value;
    }

    // A single symbol carries only 6 bits, less than one byte, so it is a length error; e.g.
    // "QUJDR" reports length 5.
    if (symbols < 2) {
        return std::unexpected(Base64Error{.kind = Base64Error::Kind::InvalidLength, .length = last_start + symbols});
    }
    // Padding must fill the last group to exactly four: "QQ" and "QQ=" fail here, while "QQ=="
    // passes.
    if (symbols + pads != 4) return std::unexpected(Base64Error{.kind = Base64Error::Kind::InvalidPadding});

    const std::uint32_t group = (std::uint32_t{values[0]} << 18) | (std::uint32_t{values[1]} << 12) |
                                (std::uint32_t{values[2]} << 6) | values[3];
    // Two symbols give 12 bits, which is one whole byte; three symbols give 18 bits, two bytes;
    // four give three bytes.
    const std::size_t bytes = symbols * 6 / 8;
    // The mask keeps the bits below the decoded bytes. For "QR==", bytes is 1 and the mask is
    // 0xffff; R (17) puts a set bit there, so the input is rejected at offset 1.
    const std::uint32_t unused_bits = group & (0xffffffu >> (bytes * 8));
    if (unused_bits != 0) {
        const std::size_t offset = last_start + symbols - 1;
        return std::unexpected(Base64Error{.kind = Base64Error::Kind::InvalidLastSymbol,
                                           .offset = offset,
                                           .symbol = byte_at(offset),
                                           .decoded = values[symbols - 1]});
    }
    // Bytes are taken from the top of the 24-bit group down, so k = 0 takes bits 23 to 16.
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    return out;
}

}  // namespace support
