/*
 * Decodes UTF-8 one sequence at a time and builds validation and repair on that single step.
 * decode_utf8_at reads the lead byte and narrows the second byte's range where the lead needs it.
 * It returns either a code point with its length or U+FFFD with the length of the maximal
 * ill-formed subpart. Both walkers advance by that length, so it being at least 1 is what ends
 * their loops.
 */
#include "support/utf8.hpp"

#include <cstdint>

namespace support {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The UTF-8 encoding of kReplacement, appended once for each ill-formed subpart.
constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

}  // namespace

Utf8Sequence decode_utf8_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byte(at);
    // ASCII: one byte whose value is the code point.
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    // The second byte's range is narrower after some leads: that is what keeps out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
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
        // Continuation bytes 80–BF, the overlong leads C0 and C1, and F5–FF start no sequence, so
        // only this one byte is consumed.
        return {kReplacement, 1, false};
    }
    // Keeps the payload bits of the lead: for length 3 the mask is 0x7F >> 3 = 0x0F, so lead E2
    // starts the value at 2.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const bool fits = at + k < bytes.size() && (k == 1 ? byte(at + k) >= low && byte(at + k) <= high
                                                           : byte(at + k) >= 0x80 && byte(at + k) <= 0xBF);
        // The lead plus the continuation bytes that fit make up the consumed part. For example, E0
        // 41 gives length 1, so 41 is decoded on the next step. A sequence cut short by the end of
        // the input also ends here.
        if (!fits) return {kReplacement, k, false};
        code_point = (code_point << 6) | (byte(at + k) & 0x3F);
    }
    return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = decode_utf8_at(bytes, at);
        if (!sequence.well_formed) return false;
        at += sequence.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = decode_utf8_at(bytes, at);
        if (sequence.well_formed)
            out.append(bytes.substr(at, sequence.length));
        else
            out += kReplacementText;
        at += sequence.length;
    }
    return out;
}

}  // namespace support
