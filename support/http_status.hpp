#pragma once

// Standard reason phrases of HTTP status codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The registered reason phrase of a status code, e.g. 404 -> "Not Found"; none for a code
// without one.
std::optional<std::string_view> canonical_reason(std::uint16_t status) noexcept;

// The code and its standard phrase, e.g. "404 Not Found"; "<unknown status code>" stands in
// for the phrase of a code without one. What phrase a server sent plays no part.
std::string format_status(std::uint16_t status);

}  // namespace support
