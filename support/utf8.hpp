#pragma once
// UTF-8 as the Unicode standard defines it well-formed: no overlong forms, no surrogates,
// nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// One step of decoding.
struct Utf8Sequence {
    char32_t code_point;  // U+FFFD when ill-formed
    std::size_t length;   // the sequence's bytes, or those of the maximal ill-formed subpart (at least 1)
    bool well_formed;
};

// Decodes the sequence starting at byte `at` (< bytes.size()).
Utf8Sequence decode_utf8_at(std::string_view bytes, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace support
