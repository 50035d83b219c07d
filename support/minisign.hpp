#pragma once

// minisign public keys and signatures in their text forms, verified with
// libsodium (Ed25519, BLAKE2b-512 for prehashed signatures).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "support/blake2b.hpp"

namespace support {

struct MinisignError {
    enum class Kind {
        InvalidEncoding,       // missing lines, bad base64, wrong lengths, no trusted-comment line
        UnsupportedAlgorithm,  // an algorithm identifier this verifier does not know
        UnexpectedAlgorithm,   // a signature algorithm that does not fit the key's
        UnexpectedKeyId,       // the signature names another key
        InvalidSignature,      // the signature or the global signature does not verify
    };

    Kind kind;

    // The error's text, e.g. "The signature verification failed".
    std::string message() const;

    bool operator==(const MinisignError&) const = default;
};

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};  // Ed25519 public key
};

struct MinisignSignature {
    std::string untrusted_comment;            // the whole first line
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" signs the bytes, "ED" their BLAKE2b-512 hash
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the third line without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment

    bool prehashed() const { return algorithm[0] == 'E' && algorithm[1] == 'D'; }
};

// Reads the text of a public-key file: an untrusted comment line, then the
// base64 key line. Lines end at "\n"; a "\r" before it is dropped.
std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view text);

// Reads the text of a signature file: untrusted comment, base64 signature,
// "trusted comment: ..." and base64 global signature lines.
std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature over `bytes` (prehashed or legacy, as the
// signature says) and the global signature over the trusted comment. Returns
// the trusted comment, which is authenticated only once this succeeds.
// `prehash`, when given, must be blake2b512(bytes): a prehashed signature is
// then checked against it instead of hashing the bytes again.
std::expected<std::string, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                          const MinisignSignature& signature,
                                                          std::span<const std::uint8_t> bytes,
                                                          const Blake2b512* prehash = nullptr);

}  // namespace support
