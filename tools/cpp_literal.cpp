/*
 * Turns texts, bytes and doubles into C++ literal source text for the generated tables.
 * string_literal feeds each byte through append_escaped and splits the result into adjacent quoted
 * pieces on their own indented lines. byte_array prints hex bytes, and double_literal prints a
 * form that reads back to the same value.
 */
#include "tools/cpp_literal.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tools {

namespace {

// The named escapes cover backslash, quote and the three common control characters; every other
// byte below 0x20 or from 0x7f up becomes a three-digit octal escape, for example 0xc3 becomes
// \303.
void append_escaped(std::string& out, unsigned char c) {
    switch (c) {
        case '\\': out += "\\\\"; return;
        case '"': out += "\\\""; return;
        case '\n': out += "\\n"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    // Three octal digits always end the escape, so the next byte cannot join it;
    // UTF-8 bytes go through escapes too, so no source charset is involved.
    if (c < 0x20 || c >= 0x7f) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(c));
        out += escape;
    } else
        out.push_back(static_cast<char>(c));
}

}  // namespace

std::string string_literal(std::string_view text, std::string_view indent) {
    constexpr std::size_t kChunkBytes = 100;
    // The loop below would leave `out` empty, so an empty text needs its own literal.
    if (text.empty()) return "\"\"";
    std::string out;
    std::size_t chunk = 0;
    bool open = false;
    // Example: "ab\ncd" gives "ab\n" and then, on a new line after `indent`, "cd", because a
    // newline closes the current piece.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!open) {
            if (!out.empty()) {
                out += '\n';
                out += indent;
            }
            out += '"';
            open = true;
            chunk = 0;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        append_escaped(out, c);
        ++chunk;
        // `chunk` counts input bytes, not escaped characters, so a 100-byte piece can take up to
        // 400 source characters once its bytes are octal-escaped.
        if (c == '\n' || chunk >= kChunkBytes) {
            out += '"';
            open = false;
        }
    }
    if (open) out += '"';
    return out;
}

std::string byte_array(std::span<const std::uint8_t> bytes, std::string_view indent, std::string_view close_indent) {
    std::string out = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first byte also starts a new line, so the brace stands alone; an empty span gives
        // "{", a newline, `close_indent` and "}".
        if (i % 16 == 0) {
            out += '\n';
            out += indent;
        } else {
            out += ' ';
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned>(bytes[i]));
        out += hex;
    }
    out += '\n';
    out += close_indent;
    out += '}';
    return out;
}

std::string double_literal(double value) {
    // NaN and infinities have no C++ literal form.
    if (!std::isfinite(value)) throw std::runtime_error("a number in the configuration is not finite");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest exact form
    std::string text(buffer, result.ptr);
    // A whole value such as 3 prints as "3" and would read as an int, so ".0" is added; forms like
    // "1e+20" already read as a double.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace tools
