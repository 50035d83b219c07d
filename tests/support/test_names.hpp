#pragma once

#include <ostream>
#include <string_view>

namespace support::test {

// Prints a case's input in printable ASCII (other bytes as \xNN), so the
// names that ctest shows for table cases stay readable and on one line.
inline void print_ascii(std::string_view text, std::ostream* os) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    *os << '"';
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && ch != '"' && ch != '\\')
            *os << ch;
        else
            *os << "\\x" << kHex[b >> 4] << kHex[b & 0xF];
    }
    *os << '"';
}

}  // namespace support::test
