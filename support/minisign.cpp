/*
 * Parses minisign public-key and signature text into fixed-size fields and verifies a signature
 * with libsodium's Ed25519. Each parser splits the text with Lines, base64-decodes one line into
 * an array of exact length and cuts it into algorithm, key id and key or signature bytes at fixed
 * offsets. verify_minisign takes one parsed key and one parsed signature and checks, in order, the
 * algorithms, the key id, the signature over the bytes or over their BLAKE2b-512 hash, and the
 * global signature over the signature and trusted comment. The trusted comment is returned only
 * when every check passes.
 */
#include "support/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

#include "support/base64.hpp"

namespace support {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::array<std::uint8_t, 2> kAlgorithmEd = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> kAlgorithmPrehashed = {'E', 'D'};

// Wraps a bare kind in std::unexpected, so each error exit in the functions below is a single
// return.
std::unexpected<MinisignError> fail(MinisignError::Kind kind) { return std::unexpected(MinisignError{kind}); }

// Splits off lines one at a time: a line ends at "\n", and a "\r" right before
// that "\n" belongs to the line ending.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    // With "a\r\nb\n" this yields "a", then "b", then nothing: a final "\n" leaves rest_ empty, so
    // no empty last line appears. A last line that has no "\n" is returned as it stands, with any
    // "\r" still on it.
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            const std::string_view line = rest_;
            rest_ = {};
            return line;
        }
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

private:
    std::string_view rest_;
};

// Decodes one base64 line that must hold exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_line(std::string_view line) {
    // A decode failure and a result of any other length are treated the same, so a key line that
    // decodes to 41 or 43 bytes fails just like one that is not base64.
    const auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Copies M bytes starting at offset. Callers keep offset + M within N; for example, the key's 10 +
// 32 ends exactly at 42.
template <std::size_t N, std::size_t M>
std::array<std::uint8_t, M> slice(const std::array<std::uint8_t, N>& from, std::size_t offset) {
    std::array<std::uint8_t, M> out{};
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), M, out.begin());
    return out;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& key) {
    // libsodium returns 0 only when the detached signature matches the message under this key.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

std::string MinisignError::message() const {
    switch (kind) {
        case Kind::InvalidEncoding: return "Invalid encoding in minisign data";
        case Kind::UnsupportedAlgorithm: return "This signature algorithm is not supported by this implementation";
        case Kind::UnexpectedAlgorithm: return "Unexpected signature algorithm";
        case Kind::UnexpectedKeyId: return "The signature was created with a different key than the one provided";
        case Kind::InvalidSignature: return "The signature verification failed";
    }
    // Reached only for a kind value outside the listed enumerators.
    return {};
}

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view text) {
    Lines lines(text);
    const auto comment = lines.next();
    const auto key_line = lines.next();
    if (!comment || !key_line) return fail(MinisignError::Kind::InvalidEncoding);
    // 42 bytes is 2 algorithm bytes, then an 8-byte key id, then a 32-byte Ed25519 key, which the
    // three slices below take at offsets 0, 2 and 10.
    const auto bin = decode_line<42>(*key_line);
    if (!bin) return fail(MinisignError::Kind::InvalidEncoding);

    MinisignPublicKey key;
    key.algorithm = slice<42, 2>(*bin, 0);
    key.key_id = slice<42, 8>(*bin, 2);
    key.key = slice<42, 32>(*bin, 10);
    // The algorithm is checked after the whole line has decoded, so bad base64 reports
    // InvalidEncoding before UnsupportedAlgorithm does.
    if (key.algorithm != kAlgorithmEd) return fail(MinisignError::Kind::UnsupportedAlgorithm);
    return key;
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text) {
    Lines lines(text);
    const auto untrusted = lines.next();
    const auto signature_line = lines.next();
    const auto trusted = lines.next();
    const auto global_line = lines.next();
    // All four lines must exist before anything is decoded; any text after the fourth line is
    // never read.
    if (!untrusted || !signature_line || !trusted || !global_line) return fail(MinisignError::Kind::InvalidEncoding);
    // 74 bytes is 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
    const auto bin = decode_line<74>(*signature_line);
    const auto global = decode_line<64>(*global_line);
    if (!bin || !global || !trusted->starts_with(kTrustedCommentPrefix)) {
        return fail(MinisignError::Kind::InvalidEncoding);
    }

    MinisignSignature signature;
    signature.untrusted_comment = std::string(*untrusted);
    signature.algorithm = slice<74, 2>(*bin, 0);
    signature.key_id = slice<74, 8>(*bin, 2);
    signature.signature = slice<74, 64>(*bin, 10);
    // Only the prefix is removed. The rest, spaces included, is kept byte for byte, because the
    // global signature covers exactly these bytes.
    signature.trusted_comment = std::string(trusted->substr(kTrustedCommentPrefix.size()));
    signature.global_signature = *global;
    if (signature.algorithm != kAlgorithmEd && signature.algorithm != kAlgorithmPrehashed) {
        return fail(MinisignError::Kind::UnsupportedAlgorithm);
    }
    return signature;
}

std::expected<std::string, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                          const MinisignSignature& signature,
                                                          std::span<const std::uint8_t> bytes,
                                                          const Blake2b512* prehash) {
    prepare_sodium();

    // Repeated here because a MinisignSignature can be filled in without going through
    // parse_minisign_signature.
    if (signature.algorithm != kAlgorithmEd && signature.algorithm != kAlgorithmPrehashed) {
        return fail(MinisignError::Kind::UnsupportedAlgorithm);
    }
    // Both signature forms are Ed25519, so only an Ed key fits them.
    if (key.algorithm != kAlgorithmEd) return fail(MinisignError::Kind::UnexpectedAlgorithm);
    // Compared before any signature check, so a signature made with a different key reports
    // UnexpectedKeyId rather than InvalidSignature.
    if (key.key_id != signature.key_id) return fail(MinisignError::Kind::UnexpectedKeyId);

    if (signature.prehashed()) {
        // A prehashed signature signs the 64-byte hash, not the bytes themselves. A supplied
        // prehash is used as given, so it must really be the hash of these bytes.
        const Blake2b512 hash = prehash ? *prehash : blake2b512(bytes);
        if (!ed25519_verify(signature.signature, hash, key.key)) return fail(MinisignError::Kind::InvalidSignature);
    } else if (!ed25519_verify(signature.signature, bytes, key.key)) {
        return fail(MinisignError::Kind::InvalidSignature);
    }

    // The global message is the 64 signature bytes followed by the trusted comment; a 20-byte
    // comment gives an 84-byte message.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(signature.global_signature, global_message, key.key)) {
        return fail(MinisignError::Kind::InvalidSignature);
    }
    return signature.trusted_comment;
}

}  // namespace support
