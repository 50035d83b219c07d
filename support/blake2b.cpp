/*
 * Computes an unkeyed 64-byte BLAKE2b digest of a byte span with libsodium, running libsodium's
 * set-up once beforehand.
 */
#include "support/blake2b.hpp"

#include <sodium.h>

namespace support {

void prepare_sodium() {
    // A function-local static runs sodium_init once per process, even when several threads call it
    // first; its result is ignored.
    static const int ready = sodium_init();
    (void)ready;
}

Blake2b512 blake2b512(std::span<const std::uint8_t> bytes) {
    prepare_sodium();
    Blake2b512 hash{};
    // The null key with length zero makes the hash unkeyed, and the output length of 64 bytes
    // selects BLAKE2b-512.
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    return hash;
}

}  // namespace support
