#pragma once
// The update decision, the platform choice and the Update record a check finds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/check_builder.hpp"
#include "plugins/updater/check_manifest.hpp"
#include "plugins/updater/error.hpp"
#include "shell/process.hpp"
#include "shell/resources.hpp"
#include "support/http_headers.hpp"
#include "support/rfc3339.hpp"
#include "support/url.hpp"

namespace updater {

inline constexpr std::string_view kUpdateTypeName = "corvane_plugin_updater::updater::Update";

// One found update. Kept in the calling web view's resources table and never changed
// there; commands that adjust it work on a copy (clone_update).
class Update final : public shell::Resource {
public:
    std::optional<std::string> body;
    std::string current_version;
    std::string version;
    std::optional<support::OffsetDateTime> date;
    std::string target;
    support::Url download_url;
    std::string signature;
    nlohmann::json raw_json;
    std::optional<Timeout> timeout;
    std::optional<support::Url> proxy;
    bool no_proxy = false;
    support::HeaderMap headers;
    std::filesystem::path extract_path;
    UpdaterSettings settings;

    explicit Update(support::Url url) : download_url(std::move(url)) {}
    std::string_view type_name() const override { return kUpdateTypeName; }
};

Update clone_update(const Update& update);

// The bundle kind's text: "deb", "rpm", "appimage", "msi", "nsis", "app"; none for the
// other kind and for no kind.
std::optional<std::string_view> bundle_type_text(std::optional<shell::BundleType> kind);

// Keys tried without an explicit target: os-arch-bundle (when the kind has a text), then os-arch.
std::vector<std::string> candidate_keys(std::string_view arch, std::optional<shell::BundleType> kind);

// The entry for a platform key; a Dynamic release serves every key.
std::expected<support::Url, UpdaterError> release_download_url(const RemoteRelease& release, const std::string& key);
std::expected<std::string, UpdaterError> release_signature(const RemoteRelease& release, const std::string& key);

// The comparator's answer when there is one, else "strictly newer".
bool is_update(const Updater& updater, const RemoteRelease& release);

// None when the release is no update for this program.
std::expected<std::optional<Update>, UpdaterError> select_release_target(const Updater& updater, RemoteRelease release,
                                                                         nlohmann::json manifest,
                                                                         const std::string& target);
// The same, with the bundle kind given instead of asked of the shell.
std::expected<std::optional<Update>, UpdaterError> select_release_target(const Updater& updater, RemoteRelease release,
                                                                         nlohmann::json manifest,
                                                                         const std::string& target,
                                                                         std::optional<shell::BundleType> kind);

}  // namespace updater
