/*
 * Checks that installer bytes carry a valid minisign signature by the configured key, and that the
 * version signed into its trusted comment agrees with the announced one. verify_update_signature
 * decodes the base64 key and signature into UTF-8 text, parses each, verifies the bytes and passes
 * the trusted comment to check_signed_version. Each step returns at its first error.
 */
#include "plugins/updater/verify.hpp"

#include <optional>

#include "plugins/updater/update.hpp"
#include "support/base64.hpp"
#include "support/minisign.hpp"
#include "support/semver.hpp"

namespace updater {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Only the second byte's range depends on the lead byte; later bytes must be 80–BF.
        std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
        // C0 and C1 are left out because they could only start overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // E0 with a second byte below A0 would be overlong, and ED above 9F would encode a
            // surrogate, so ED A0 80 is rejected.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            // F0 needs at least 90 to avoid overlong forms, and F4 at most 8F to stay at or below
            // U+10FFFF; lead bytes from F5 up and stray continuation bytes fall to the else.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the buffer fails.
        if (n - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// Drops every leading 'v', so "vv1.0.0" becomes "1.0.0".
std::string_view drop_leading_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

// Walks the TAB-separated items and returns the rest of the first one starting with "version:", so
// "a:1\tversion:1.2.0" yields "1.2.0"; no such item gives none.
std::optional<std::string_view> signed_version_item(std::string_view trusted_comment) {
    constexpr std::string_view kPrefix = "version:";
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = trusted_comment.find('\t', start);
        // When no TAB remains, npos as the length takes the rest of the text.
        const std::string_view item = trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (item.starts_with(kPrefix)) return item.substr(kPrefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        start = tab + 1;
    }
}

}  // namespace

std::expected<std::string, UpdaterError> decode_base64_text(std::string_view text) {
    auto bytes = support::base64_decode(text);
    if (!bytes) return std::unexpected(UpdaterError(bytes.error()));
    if (!is_utf8(*bytes)) return std::unexpected(UpdaterError(err::UndecodableSignature{std::string(text)}));
    return std::string(bytes->begin(), bytes->end());
}

std::expected<void, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                       std::string_view announced_version,
                                                       bool require_signed_version) {
    const auto signed_text = signed_version_item(trusted_comment);
    if (!signed_text) {
        if (require_signed_version) return std::unexpected(UpdaterError(err::SignedVersionAbsent{}));
        return {};
    }
    const auto differs = [&] {
        return std::unexpected(
            UpdaterError(err::SignedVersionDiffers{std::string(*signed_text), std::string(announced_version)}));
    };
    const auto signed_version = support::parse_version(drop_leading_v(*signed_text));
    const auto announced = support::parse_version(drop_leading_v(announced_version));
    // When both read as versions they are compared as parsed, so "v1.2.0" matches "1.2.0";
    // otherwise the original texts, v's included, must be identical.
    if (signed_version && announced) {
        if (*signed_version == *announced) return {};
        return differs();
    }
    if (*signed_text == announced_version) return {};
    return differs();
}

std::expected<void, UpdaterError> verify_update_signature(const Update& update,
                                                          std::span<const std::uint8_t> bytes) {
    const Config& config = update.settings.config;
    auto key_text = decode_base64_text(config.pubkey);
    if (!key_text) return std::unexpected(std::move(key_text.error()));
    auto key = support::parse_minisign_public_key(*key_text);
    if (!key) return std::unexpected(UpdaterError(key.error()));

    auto signature_file = decode_base64_text(update.signature);
    if (!signature_file) return std::unexpected(std::move(signature_file.error()));
    auto signature = support::parse_minisign_signature(*signature_file);
    if (!signature) return std::unexpected(UpdaterError(signature.error()));

    // Legacy signatures over the bytes themselves are accepted as well as prehashed ones.
    auto trusted_comment = support::verify_minisign(*key, *signature, bytes);
    if (!trusted_comment) return std::unexpected(UpdaterError(trusted_comment.error()));

    return check_signed_version(*trusted_comment, update.version, config.require_signed_version);
}

}  // namespace updater
