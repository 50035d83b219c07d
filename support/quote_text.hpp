#pragma once

#include <string>
#include <string_view>

namespace support {

// Puts `text` between double quotes with a backslash before every double quote
// and backslash and with control characters written as JSON escapes (\n, \t,
// \u0001, ...). Used by every debug rendering and reading message that shows a
// text, so they all quote the same way.
std::string quote_text(std::string_view text);

}  // namespace support
