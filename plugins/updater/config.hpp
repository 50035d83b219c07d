#pragma once
// The plugin's settings, read once from the "updater" entry of the plugin configuration.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/error.hpp"
#include "support/json_reader.hpp"
#include "support/url.hpp"

namespace updater {

enum class WindowsUpdateInstallMode { basicUi, quiet, passive };

struct WindowsConfig {
    std::vector<std::string> installer_args;
    WindowsUpdateInstallMode install_mode = WindowsUpdateInstallMode::passive;
};

struct Config {
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    std::vector<support::Url> endpoints;
    std::string pubkey;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    std::optional<WindowsConfig> windows;
};

// Reads the record, then applies the https rule; an insecure endpoint becomes a
// reading error with the text of InsecureEndpoint.
support::JsonResult<Config> read_updater_config(nlohmann::json value);

support::JsonResult<Config> read_config(const nlohmann::json& value);
support::JsonResult<WindowsConfig> read_windows_config(const nlohmann::json& value);
// null gives absent.
support::JsonResult<std::optional<WindowsConfig>> read_optional_windows_config(const nlohmann::json& value);
support::JsonResult<WindowsUpdateInstallMode> read_install_mode(const nlohmann::json& value);
support::JsonResult<std::vector<std::string>> read_installer_args(const nlohmann::json& value);

// Every endpoint must be https unless the insecure-transport switch is set.
std::expected<void, UpdaterError> check_endpoint_schemes(const std::vector<support::Url>& endpoints,
                                                         bool dangerous_insecure_transport_protocol);

}  // namespace updater
