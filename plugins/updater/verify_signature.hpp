#pragma once
// Proof that downloaded installer bytes are what the release announced: a minisign signature
// by the configured key, and the version named in the signature's trusted comment.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "plugins/updater/error.hpp"
#include "support/blake2b.hpp"

namespace updater {

class Update;

// Checks `bytes` against the update's signature with the configured public key, then the
// signed version against the update's version (see check_signed_version). The first failure
// is returned: the public key is judged before the signature is looked at. `prehash`, when
// given, must be the BLAKE2b-512 of `bytes`; a prehashed signature is checked against it.
std::expected<void, UpdaterError> verify_update_signature(const Update& update, std::span<const std::uint8_t> bytes,
                                                          const support::Blake2b512* prehash = nullptr);

// Whether the update's signature reads as one made over the BLAKE2b-512 of the bytes, so that
// a download can hash the bytes as they arrive. Judges nothing: a signature that does not read
// is left to verify_update_signature and its errors.
bool signature_is_prehashed(const Update& update);

// Strict standard base64 that must decode to UTF-8 text. Fails with Base64Decode, or with
// UndecodableSignature naming `text` when the bytes are not UTF-8.
std::expected<std::string, UpdaterError> decode_base64_text(std::string_view text);

// The first TAB-separated item of the trusted comment that starts with "version:" names the
// signed version. Without one, only `require_signed_version` fails (SignedVersionAbsent).
// With one, the versions must be equal in all five parts once leading lowercase "v"s are
// dropped (SignedVersionDiffers otherwise); texts that do not read as versions must match
// byte for byte.
std::expected<void, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                       std::string_view announced_version, bool require_signed_version);

}  // namespace updater
