#include "support/quote_text.hpp"

namespace support {

std::string quote_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char ch : text) {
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
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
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
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0x80) {
        length = lead >= 0xF0 && lead <= 0xF4  ? 4
                 : lead >= 0xE0 && lead < 0xF0 ? 3
                 : lead >= 0xC2 && lead < 0xE0 ? 2
                                               : 0;
        bool valid = length != 0 && pos + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            valid = (static_cast<unsigned char>(text[pos + i]) & 0xC0) == 0x80;
        }
        if (!valid) {
            static constexpr char kHex[] = "0123456789abcdef";
            return std::string("'\\x") + kHex[lead >> 4] + kHex[lead & 0xF] + "'";
        }
    }
    const std::string_view ch = text.substr(pos, length);
    if (ch == "'") return "'\\''";
    if (ch == "\"") return "'\"'";
    std::string quoted = quote_text(ch);
    quoted.front() = '\'';
    quoted.back() = '\'';
    return quoted;
}

}  // namespace support
