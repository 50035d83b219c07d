#pragma once
// The per-check updater, its builder, and the settings every found update carries.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/updater/check_manifest.hpp"
#include "plugins/updater/config.hpp"
#include "plugins/updater/error.hpp"
#include "support/http_client.hpp"
#include "support/http_headers.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace shell {
class AppHandle;
}

namespace updater {

// Decides whether a release is offered as an update; shared by every copy and
// called from any worker thread, so it must be safe to call concurrently.
using VersionComparatorFn = std::function<bool(support::Version current, RemoteRelease release)>;
using VersionComparator = std::shared_ptr<const VersionComparatorFn>;

// Adjusts the HTTP client builder after the plugin applied its own settings.
using ClientHookFn = std::function<support::ClientBuilder(support::ClientBuilder)>;
using ClientHook = std::shared_ptr<const ClientHookFn>;

// Runs just before the installer is started.
using BeforeExitHookFn = std::function<void()>;
using BeforeExitHook = std::shared_ptr<const BeforeExitHookFn>;

using Timeout = std::chrono::milliseconds;

// A time limit as the page gives it, in milliseconds; values beyond what Timeout holds
// saturate (they mean no practical limit) instead of wrapping around.
Timeout timeout_from_ms(std::uint64_t ms);

inline constexpr std::string_view kUpdaterArch = "x86_64";
inline constexpr std::string_view kUserAgent = "corvane-plugin-updater/2.14.1";
inline constexpr std::string_view kLogTarget = "corvane_plugin_updater::updater";

struct UpdaterSettings {
    Config config;
    std::string app_name;
    std::vector<std::string> installer_args;
    std::vector<std::string> process_args;
    ClientHook client_hook;         // none unless set
    BeforeExitHook on_before_exit;  // none unless set
    bool restart_after_install = true;
};

struct UpdaterBuilder {
    support::HeaderMap headers;
    UpdaterSettings settings;
    std::optional<std::filesystem::path> executable_path;
    std::optional<std::string> target;
    std::optional<std::vector<support::Url>> endpoints;
    std::optional<support::Url> proxy;
    std::optional<Timeout> timeout;
    support::Version current_version;
    VersionComparator version_comparator;
    bool no_proxy = false;
};

struct Updater {
    std::vector<support::Url> endpoints;  // never empty
    support::HeaderMap headers;
    std::filesystem::path extract_path;
    UpdaterSettings settings;
    std::optional<support::Url> proxy;
    std::optional<std::string> target;
    std::optional<Timeout> timeout;
    support::Version current_version;
    std::string arch;
    VersionComparator version_comparator;
    bool no_proxy = false;
};

// Defaults from the application's package information; `config` moves into the settings.
UpdaterBuilder new_updater_builder(const shell::AppHandle& app, Config config);
UpdaterBuilder set_on_before_exit(UpdaterBuilder builder, BeforeExitHook hook);
// Sets one header, replacing earlier values of that name. The name is checked first.
std::expected<UpdaterBuilder, UpdaterError> add_updater_header(UpdaterBuilder builder, std::string_view name,
                                                               std::string_view value);
UpdaterBuilder set_updater_headers(UpdaterBuilder builder, support::HeaderMap headers);
UpdaterBuilder add_process_args(UpdaterBuilder builder, const std::vector<std::string>& args);
UpdaterBuilder set_updater_proxy(UpdaterBuilder builder, support::Url proxy);

// The builder a command starts from: the plugin state, the process arguments and the
// before-exit hook. Throws when the plugin state or the environment is not managed
// (the setup always runs before any command, so this is an internal fault).
UpdaterBuilder make_updater_builder(const std::shared_ptr<shell::AppHandle>& app);

std::expected<Updater, UpdaterError> build_updater(UpdaterBuilder builder);

// The explicit target, else "windows".
std::string updater_target(const Updater& updater);

// The HTTP client for one request: the plugin's user agent, the configuration's certificate
// switches, the time limit, no proxy at all or `proxy` for every scheme, redirects only to
// https when `https_redirects_only`, then the client hook.
// A proxy the client refuses, or a client that cannot be built, fails with HttpClient.
std::expected<support::Client, UpdaterError> make_http_client(const UpdaterSettings& settings,
                                                              std::optional<Timeout> timeout,
                                                              const std::optional<support::Url>& proxy, bool no_proxy,
                                                              bool https_redirects_only = false);

// A URL's text for diagnostic records, its password masked.
std::string redacted_url_text(const support::Url& url);

// Copies every field; the hooks are shared.
UpdaterSettings clone_updater_settings(const UpdaterSettings& settings);

// True when the release's version differs from the running one in any of its five parts.
bool allow_downgrades_comparator(support::Version current, RemoteRelease release);

// The hook that runs the shell's clean-up before exit for `app` (while it still exists).
BeforeExitHook make_before_exit_hook(const std::shared_ptr<shell::AppHandle>& app);

}  // namespace updater
