#pragma once

// BLAKE2b-512, the hash a prehashed minisign signature signs.

#include <array>
#include <cstdint>
#include <span>

namespace support {

using Blake2b512 = std::array<std::uint8_t, 64>;

Blake2b512 blake2b512(std::span<const std::uint8_t> bytes);

// libsodium's set-up, which picks its fastest implementations; hashing and verifying work
// without it, only slower.
void prepare_sodium();

}  // namespace support
