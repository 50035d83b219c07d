#pragma once
// Check, endpoints: ask the endpoints in turn for a release manifest, then let the decision judge
// the release.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/error.hpp"
#include "shell/process.hpp"
#include "support/semver.hpp"

namespace shell {
class AppHandle;
}

namespace updater {

// The version text put in for "{{current_version}}": control bytes, 0x7F, "+" and bytes
// from 0x80 up become %XX.
std::string encode_version_placeholder(const support::Version& version);

// The text put in for "{{bundle_type}}"; "unknown" when the kind has no text.
std::string bundle_placeholder_text(std::optional<shell::BundleType> kind);

// Replaces the percent-encoded placeholder forms, then the plain ones, every occurrence.
std::string fill_endpoint_placeholders(std::string url, std::string_view version, std::string_view target,
                                       std::string_view arch, std::string_view bundle);

struct CheckOptions {
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
};

// None when there is no newer release (or an endpoint answered 204).
std::expected<std::optional<Update>, UpdaterError> check_for_update(const std::shared_ptr<shell::AppHandle>& app,
                                                                    CheckOptions options);

}  // namespace updater
