#pragma once
// C++ source text for literal values in generated code.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tools {

// A string literal with the exact bytes of `text`; long texts become adjacent
// literals, one per source line, each line prefixed with `indent`.
std::string string_literal(std::string_view text, std::string_view indent = "    ");

// "{0x1b, 0x2f, ...}" with 16 bytes a line; the closing brace goes on a line of
// its own after `close_indent`.
std::string byte_array(std::span<const std::uint8_t> bytes, std::string_view indent = "    ",
                       std::string_view close_indent = "");

// A double as a C++ literal that reads back to the same value.
std::string double_literal(double value);

}  // namespace tools
