#pragma once

#include <ostream>
#include <string_view>

#include "support/text.hpp"

namespace support::test {

// Prints a case's input in printable ASCII (other bytes as \xNN), so the
// names that ctest shows for table cases stay readable and on one line.
inline void print_ascii(std::string_view text, std::ostream* os) {
    *os << '"';
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && ch != '"' && ch != '\\')
            *os << ch;
        else
            *os << "\\x" << hex_byte(b, HexCase::Upper);
    }
    *os << '"';
}

}  // namespace support::test
