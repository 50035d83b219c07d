/*
 * Verifies installer bytes against the update's minisign signature and configured public key, then
 * matches the signed version against the announced one. Key and signature arrive as base64 of
 * UTF-8 text and are decoded and parsed in that order before verify_minisign runs with the
 * optional prehash. signature_is_prehashed reads the same signature without judging it, so a
 * download can decide whether to hash while receiving.
 */
#include "plugins/updater/verify_signature.hpp"

#include <optional>

#include "plugins/updater/check_decision.hpp"
#include "support/base64.hpp"
#include "support/minisign.hpp"
#include "support/semver.hpp"
#include "support/utf8.hpp"

namespace updater {
namespace {

// Removes all leading 'v' characters, not just one.
std::string_view drop_leading_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

std::optional<std::string_view> signed_version_item(std::string_view trusted_comment) {
    constexpr std::string_view kPrefix = "version:";
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = trusted_comment.find('\t', start);
        // With npos as the count, substr takes everything after the last TAB.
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
    // The bytes are copied into a string first, and that string is what is checked and returned.
    std::string decoded(bytes->begin(), bytes->end());
    if (!support::is_valid_utf8(decoded))
        return std::unexpected(UpdaterError(err::UndecodableSignature{std::string(text)}));
    return decoded;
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
    if (signed_version && announced) {
        if (*signed_version == *announced) return {};
        return differs();
    }
    // Reached when either text fails to parse; the texts are then compared as given, leading v's
    // included, so "beta" matches only "beta".
    if (*signed_text == announced_version) return {};
    return differs();
}

std::expected<void, UpdaterError> verify_update_signature(const Update& update, std::span<const std::uint8_t> bytes,
                                                          const support::Blake2b512* prehash) {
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
    auto trusted_comment = support::verify_minisign(*key, *signature, bytes, prehash);
    // A failed verification ends here, before the version is looked at, so a bad signature never
    // reports a version mismatch.
    if (!trusted_comment) return std::unexpected(UpdaterError(trusted_comment.error()));

    return check_signed_version(*trusted_comment, update.version, config.require_signed_version);
}

bool signature_is_prehashed(const Update& update) {
    // Any failure to decode or parse gives false rather than an error.
    auto bytes = support::base64_decode(update.signature);
    if (!bytes) return false;
    // Parsed directly from the decoded bytes, without the UTF-8 check that decode_base64_text
    // applies.
    auto signature = support::parse_minisign_signature(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return signature && signature->prehashed();
}

}  // namespace updater
