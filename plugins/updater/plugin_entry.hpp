#pragma once
// The plugin "updater": its builder, its setup, its managed state and its command dispatch.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/updater/check_builder.hpp"
#include "plugins/updater/config.hpp"
#include "shell/ipc.hpp"
#include "shell/plugin.hpp"
#include "support/http_headers.hpp"

namespace shell {
class AppHandle;
}

namespace updater {

inline constexpr const char* kPluginName = "updater";

// Options an application may give the plugin before it is built.
struct UpdaterPluginBuilder {
    std::vector<std::string> installer_args;  // appended to "installerArgs" when a "windows" section exists
    support::HeaderMap headers;
    std::optional<std::string> target;
    std::optional<std::string> pubkey;  // replaces the configured "pubkey"
    VersionComparator default_comparator;
    // Adjusts every HTTP client the plugin builds (e.g. to trust another root certificate).
    ClientHook client_hook;
};

// The plugin's state, one per application, read-only after the setup.
struct UpdaterState {
    Config config;
    support::HeaderMap headers;
    std::optional<std::string> target;
    VersionComparator version_comparator;
    ClientHook client_hook;
};

UpdaterPluginBuilder new_updater_plugin_builder();

std::unique_ptr<shell::Plugin> build_updater_plugin(UpdaterPluginBuilder builder);

// Applies the builder's options to the configuration and keeps the state in managed
// state; a state already held stays.
void updater_plugin_setup(UpdaterPluginBuilder options, shell::AppHandle& app, const Config& config);

// Exact names only: "check", "install", "download", "download_and_install".
bool updater_invoke_handler(shell::Invoke& call);

}  // namespace updater
