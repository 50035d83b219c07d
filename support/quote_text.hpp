#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Puts `text` between double quotes with a backslash before every double quote
// and backslash and with control characters written as JSON escapes (\n, \t,
// \u0001, ...). Used by every debug rendering and reading message that shows a
// text, so they all quote the same way.
std::string quote_text(std::string_view text);

// The character starting at byte `pos` between single quotes, for parser
// messages: 'V', '\n', '\'', 'é'; a byte that starts no valid UTF-8 sequence
// as '\xff'.
std::string quote_char_at(std::string_view text, std::size_t pos);

}  // namespace support
