/*
 * Checks and repairs UTF-8 with one decoder, sequence_length: is_valid_utf8 stops at the first bad
 * sequence, and text_from_os_lossy copies good sequences and emits one replacement for each bad
 * one.
 */
#include "plugins/updater/os_text.hpp"

#include <cstddef>
#include <cstdint>

namespace updater {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 when it is not one;
// `valid_prefix` gets the length of its longest prefix that could still be valid.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& valid_prefix) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    valid_prefix = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The second byte's range is narrowed for E0, ED, F0 and F4 so overlong forms, surrogates and
    // values above U+10FFFF fail; lead bytes C0, C1, F5 to FF and stray continuation bytes fail at
    // once.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the input fails, keeping the bytes already seen as its
        // prefix.
        if (i + k >= s.size()) return 0;
        const std::uint8_t b = byte(i + k);
        const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return 0;
        valid_prefix = k + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t prefix = 0;
        const std::size_t length = sequence_length(bytes, i, prefix);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string text_from_os_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t prefix = 0;
        const std::size_t length = sequence_length(bytes, i, prefix);
        if (length == 0) {
            out += kReplacement;
            // Skipping the valid prefix replaces a broken sequence just once: E2 82 41 gives one
            // replacement and then A, because 41 is left for the next round.
            i += prefix;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace updater
