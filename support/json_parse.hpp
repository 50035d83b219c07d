#pragma once

// Parsing JSON that comes from outside the process (update servers, the page).
//
// nlohmann's parser is iterative, but copying, comparing and dumping a value recurse once per
// level of nesting, so a small hostile text of deeply nested arrays would overflow the stack
// of whichever thread later copies or renders it. Such texts are refused while parsing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support {

// Arrays and objects nested inside each other, the outermost counted. Real documents stay
// within a handful of levels; 512 leaves ample room for them while every recursive walk of an
// accepted value stays far inside even a small thread stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// One JSON text parsed like nlohmann::json::parse, throwing what it throws; nesting deeper
// than kMaxJsonDepth throws nlohmann::json::parse_error as well.
nlohmann::json parse_json(std::string_view text);
nlohmann::json parse_json(std::span<const std::uint8_t> bytes);

}  // namespace support
