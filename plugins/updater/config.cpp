/*
 * Reads the updater settings from JSON into Config. read_config hands a table of Field entries to
 * support::read_struct; each entry binds a key to a reader and to the Config member it fills. The
 * Windows section is read the same way one level down. read_updater_config then applies the https
 * rule to the endpoints that were read. Any failure, including an insecure endpoint, comes out as
 * a support::JsonReadError.
 */
#include "plugins/updater/config.hpp"

#include <array>
#include <string_view>

namespace updater {

namespace {

using support::Field;
using support::JsonResult;
using support::WhenAbsent;

// The order must match WindowsUpdateInstallMode, because read_install_mode casts the matched index
// straight to the enum: "quiet" is index 1 and becomes WindowsUpdateInstallMode::quiet.
constexpr std::array<std::string_view, 3> kInstallModeNames = {"basicUi", "quiet", "passive"};

// Reads a JSON array in which each element is read as a URL.
JsonResult<std::vector<support::Url>> read_endpoints(const nlohmann::json& value) {
    return support::read_sequence(value, [](const nlohmann::json& element) {
        return support::read_url(element, support::UrlTextInMessage::Quoted);
    });
}

}  // namespace

JsonResult<std::vector<std::string>> read_installer_args(const nlohmann::json& value) {
    return support::read_sequence(value, support::read_string);
}

JsonResult<WindowsUpdateInstallMode> read_install_mode(const nlohmann::json& value) {
    auto index = support::read_unit_variant(value, kInstallModeNames);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<WindowsUpdateInstallMode>(*index);
}

JsonResult<WindowsConfig> read_windows_config(const nlohmann::json& value) {
    WindowsConfig config;
    // The second entry of each Field is a hyphenated spelling of the key. The readers write
    // straight into config, so the object returned is the one read_struct filled.
    const std::array<Field, 2> fields = {
        Field{"installerArgs", "installer-args", support::into(config.installer_args, read_installer_args)},
        Field{"installMode", "install-mode", support::into(config.install_mode, read_install_mode)},
    };
    if (auto read = support::read_struct(value, "WindowsConfig", fields); !read)
        return std::unexpected(std::move(read.error()));
    return config;
}

JsonResult<std::optional<WindowsConfig>> read_optional_windows_config(const nlohmann::json& value) {
    // JSON null counts the same as no Windows section; any other value must read as a full
    // WindowsConfig.
    if (value.is_null()) return std::optional<WindowsConfig>{};
    auto read = read_windows_config(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<WindowsConfig>(std::move(*read));
}

JsonResult<Config> read_config(const nlohmann::json& value) {
    Config config;
    // Only pubkey carries WhenAbsent::Fails, and only windows carries DefaultInObjectOnly.
    // endpoints, pubkey and windows have no hyphenated spelling.
    const std::array<Field, 8> fields = {
        Field{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
              support::into(config.dangerous_insecure_transport_protocol, support::read_bool)},
        Field{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
              support::into(config.dangerous_accept_invalid_certs, support::read_bool)},
        Field{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
              support::into(config.dangerous_accept_invalid_hostnames, support::read_bool)},
        Field{"endpoints", {}, support::into(config.endpoints, read_endpoints)},
        Field{"pubkey", {}, support::into(config.pubkey, support::read_string), WhenAbsent::Fails},
        Field{"requireSignedVersion", "require-signed-version",
              support::into(config.require_signed_version, support::read_bool)},
        Field{"allowDowngrades", "allow-downgrades", support::into(config.allow_downgrades, support::read_bool)},
        Field{"windows",
              {},
              support::into(config.windows, read_optional_windows_config),
              WhenAbsent::DefaultInObjectOnly},
    };
    if (auto read = support::read_struct(value, "Config", fields); !read)
        return std::unexpected(std::move(read.error()));
    return config;
}

std::expected<void, UpdaterError> check_endpoint_schemes(const std::vector<support::Url>& endpoints,
                                                         bool dangerous_insecure_transport_protocol) {
    // The switch turns the check off entirely. Otherwise each scheme must equal "https" exactly,
    // so one http endpoint fails the whole list, and an empty list passes.
    if (dangerous_insecure_transport_protocol) return {};
    for (const auto& endpoint : endpoints)
        if (endpoint.scheme() != "https") return std::unexpected(UpdaterError(err::InsecureEndpoint{}));
    return {};
}

// A read failure is returned as it is, so the scheme check only ever runs on a fully read Config.
JsonResult<Config> read_updater_config(nlohmann::json value) {
    auto config = read_config(value);
    if (!config) return config;
    if (auto checked = check_endpoint_schemes(config->endpoints, config->dangerous_insecure_transport_protocol);
        !checked)
        return std::unexpected(support::JsonReadError{checked.error().message()});
    return config;
}

}  // namespace updater
