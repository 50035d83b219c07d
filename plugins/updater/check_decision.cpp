/*
 * Decides whether a fetched release counts as an update and which of its platform entries to
 * download. select_release_target first asks is_update. It then looks up the explicit target key,
 * or tries the candidate_keys in order, with each lookup going through find_platform. Finally it
 * copies the release and the check's settings into a new Update. A Dynamic release has a single
 * entry that answers every key, while a Static release answers only the keys in its platforms map.
 */
#include "plugins/updater/check_decision.hpp"

#include "support/log.hpp"

namespace updater {

namespace {

// Returns a pointer into release, so it stays valid only as long as release lives.
const ReleaseManifestPlatform* find_platform(const RemoteRelease& release, const std::string& key) {
    // A Dynamic release matches every key, including keys that no Static manifest would have.
    if (const auto* dynamic = std::get_if<DynamicRelease>(&release.data)) return &dynamic->platform;
    const auto& platforms = std::get<StaticRelease>(release.data).platforms;
    auto it = platforms.find(key);
    return it == platforms.end() ? nullptr : &it->second;
}

}  // namespace

// A plain copy: the fields are copied, and the hook pointers inside settings are shared.
Update clone_update(const Update& update) { return update; }

std::optional<std::string_view> bundle_type_text(std::optional<shell::BundleType> kind) {
    if (!kind) return std::nullopt;
    switch (*kind) {
        case shell::BundleType::Deb: return "deb";
        case shell::BundleType::Rpm: return "rpm";
        case shell::BundleType::AppImage: return "appimage";
        case shell::BundleType::Msi: return "msi";
        case shell::BundleType::Nsis: return "nsis";
        case shell::BundleType::App: return "app";
        // Other has no text, and it ends in the same nullopt as values the switch does not list.
        case shell::BundleType::Other: break;
    }
    return std::nullopt;
}

std::vector<std::string> candidate_keys(std::string_view arch, std::optional<shell::BundleType> kind) {
    // The OS part is always "windows"; for example, arch "x86_64" with Msi gives
    // "windows-x86_64-msi" and then "windows-x86_64".
    const std::string base = "windows-" + std::string(arch);
    std::vector<std::string> keys;
    if (auto bundle = bundle_type_text(kind)) keys.push_back(base + "-" + std::string(*bundle));
    keys.push_back(base);
    return keys;
}

std::expected<support::Url, UpdaterError> release_download_url(const RemoteRelease& release, const std::string& key) {
    if (const auto* platform = find_platform(release, key)) return platform->url;
    return std::unexpected(UpdaterError(err::PlatformMissing{key}));
}

std::expected<std::string, UpdaterError> release_signature(const RemoteRelease& release, const std::string& key) {
    if (const auto* platform = find_platform(release, key)) return platform->signature;
    return std::unexpected(UpdaterError(err::PlatformMissing{key}));
}

bool is_update(const Updater& updater, const RemoteRelease& release) {
    // The comparator receives a copy of the release, because RemoteRelease is taken by value.
    if (updater.version_comparator) return (*updater.version_comparator)(updater.current_version, release);
    // Without a comparator, an equal version is no update, and neither is an older one.
    return release.version > updater.current_version;
}

std::expected<std::optional<Update>, UpdaterError> select_release_target(const Updater& updater, RemoteRelease release,
                                                                         nlohmann::json manifest,
                                                                         const std::string& target) {
    // Asks the shell for the running bundle kind and forwards to the overload below.
    return select_release_target(updater, std::move(release), std::move(manifest), target,
                                 shell::current_bundle_type());
}

std::expected<std::optional<Update>, UpdaterError> select_release_target(const Updater& updater, RemoteRelease release,
                                                                         nlohmann::json manifest,
                                                                         const std::string& target,
                                                                         std::optional<shell::BundleType> kind) {
    // "No update" is a success holding an empty optional, not an error.
    if (!is_update(updater, release)) return std::optional<Update>{};

    std::optional<support::Url> url;
    std::string signature;
    // An explicit target is looked up alone; a missing key fails with PlatformMissing and tries no
    // fallback keys.
    if (updater.target) {
        auto found_url = release_download_url(release, *updater.target);
        if (!found_url) return std::unexpected(std::move(found_url.error()));
        auto found_signature = release_signature(release, *updater.target);
        if (!found_signature) return std::unexpected(std::move(found_signature.error()));
        url = std::move(*found_url);
        signature = std::move(*found_signature);
    } else {
        // The first key whose entry exists wins. URL and signature come from the same
        // find_platform lookup, so they succeed or fail together.
        auto keys = candidate_keys(updater.arch, kind);
        for (const auto& key : keys) {
            support::log_debug(kLogTarget,
                               [&] { return "Searching for updater target '" + key + "' in release data"; });
            auto found_url = release_download_url(release, key);
            auto found_signature = release_signature(release, key);
            if (found_url && found_signature) {
                url = std::move(*found_url);
                signature = std::move(*found_signature);
                break;
            }
        }
        // When every candidate fails, the error lists all the keys that were tried, in order.
        if (!url) return std::unexpected(UpdaterError(err::FallbackPlatformsMissing{std::move(keys)}));
    }

    // url is set on both paths by here, because each path returns early when nothing was found.
    Update update(std::move(*url));
    update.body = std::move(release.notes);
    update.current_version = support::to_string(updater.current_version);
    update.version = support::to_string(release.version);
    update.date = release.pub_date;
    // This is the caller's target text, such as "windows", not the key that matched, such as
    // "windows-x86_64-msi".
    update.target = target;
    update.signature = std::move(signature);
    update.raw_json = std::move(manifest);
    update.proxy = updater.proxy;
    update.no_proxy = updater.no_proxy;
    update.headers = updater.headers;
    update.extract_path = updater.extract_path;
    update.settings = clone_updater_settings(updater.settings);
    return std::optional<Update>(std::move(update));
}

}  // namespace updater
