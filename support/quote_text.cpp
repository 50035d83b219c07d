/*
 * quote_text writes a byte string between double quotes in JSON style, escaping quotes,
 * backslashes and control bytes. quote_char_at quotes one UTF-8 character by passing it through
 * quote_text and then swapping the outer double quotes for single ones.
 */
#include "support/quote_text.hpp"

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace support {

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char ch : text) {
        // Compared as unsigned, so bytes 0x80 and above, the parts of multi-byte UTF-8 characters,
        // are copied through unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex_byte(byte, HexCase::Lower);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace support

namespace support {

std::string quote_char_at(std::string_view text, std::size_t pos) {
    const Utf8Sequence sequence = decode_utf8_at(text, pos);
    // Only the single byte at pos is shown, in hex, when no well-formed sequence starts there.
    if (!sequence.well_formed) return "'\\x" + hex_byte(static_cast<unsigned char>(text[pos]), HexCase::Lower) + "'";
    const std::string_view ch = text.substr(pos, sequence.length);
    // Inside single quotes a single quote needs escaping but a double quote does not, the reverse
    // of what quote_text does.
    if (ch == "'") return "'\\''";
    if (ch == "\"") return "'\"'";
    std::string quoted = quote_text(ch);
    // Swapping only the outer characters keeps the inner escape, so a newline's "\n" becomes '\n'.
    quoted.front() = '\'';
    quoted.back() = '\'';
    return quoted;
}

}  // namespace support
