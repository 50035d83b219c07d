// Builds the Context from the generated tables of one configuration.

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/acl.hpp"
#include "shell/context.hpp"
#include "shell/embedded_assets.hpp"
#include "support/semver.hpp"
#include "tools/context_tables.hpp"
#include "tools/generated_context.hpp"

namespace app {

namespace {

// Copies each view into an owned std::string, keeping order; an empty span gives an empty vector.
std::vector<std::string> texts(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

// Assembles the AppConfig field by field from the tables; the content security policy is set only
// when the table has one, so an absent csp leaves the section's default.
shell::AppConfig app_config(const ContextTables& tables) {
    shell::AppSection app_section;
    app_section.windows.assign(tables.windows.begin(), tables.windows.end());
    if (tables.csp) app_section.security.csp = std::string(*tables.csp);
    app_section.with_global_api = tables.with_global_api;

    std::map<std::string, nlohmann::json> plugins;
    // std::map::emplace keeps the first entry for a name, so if two plugin rows share a name only
    // the first one's configuration is kept.
    for (const auto& plugin : tables.plugins) plugins.emplace(std::string(plugin.name), plugin.config);

    shell::AppConfig config;
    config.product_name = tables.product_name;
    config.version = tables.version;
    config.identifier = tables.identifier;
    config.app = std::move(app_section);
    config.build.frontend_dist = tables.frontend_dist;
    config.bundle.icon = texts(tables.icons);
    config.plugins = std::move(plugins);
    return config;
}

// Throws when the version text is no semantic version: creation panics.
shell::PackageInfo package_info(const ContextTables& tables) {
    // The version text is only parsed here, when the Context is built, so a bad version shows up
    // as a std::runtime_error carrying the parser's own message.
    const std::string version_text(tables.version);
    auto version = support::parse_version(version_text);
    if (!version)
        throw std::runtime_error("the package version \"" + version_text +
                                 "\" is not a semantic version: " + version.error().message());
    shell::PackageInfo package;
    package.name = tables.product_name;
    package.version = *std::move(version);
    package.authors = tables.authors;
    package.description = tables.description;
    package.package_name = tables.package_name;
    return package;
}

// Only underscores change, so "read_file" becomes "read-file" and other characters stay as they
// are.
std::string hyphenated(std::string_view command) {
    std::string id(command);
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

void add_permission(shell::PermissionManifest& manifest, std::string identifier, std::vector<std::string> allowed,
                    std::vector<std::string> denied) {
    shell::ManifestPermission record;
    // The identifier is copied into the record before it is moved into the map key; reversing
    // these steps would leave the record's identifier empty.
    record.identifier = identifier;
    record.allowed_commands = std::move(allowed);
    record.denied_commands = std::move(denied);
    // emplace does not overwrite, so an identifier that already exists in the manifest keeps its
    // first record.
    manifest.permissions.emplace(std::move(identifier), std::move(record));
}

shell::ManifestTable manifests(std::span<const ManifestTable> tables) {
    shell::ManifestTable manifests;
    for (const auto& table : tables) {
        shell::PermissionManifest manifest;
        // The default set is named "default", has an empty description, and keeps its members in
        // stored order.
        manifest.default_set = shell::ManifestSet{"default", "", texts(table.default_members)};
        // Each command yields two single-command permissions; for example "read_file" gives
        // "allow-read-file", which allows it, and "deny-read-file", which denies it.
        for (const auto command : table.commands)
            add_permission(manifest, "allow-" + hyphenated(command), {std::string(command)}, {});
        for (const auto command : table.commands)
            add_permission(manifest, "deny-" + hyphenated(command), {}, {std::string(command)});
        // If a manifest name is repeated, the first manifest is kept.
        manifests.emplace(std::string(table.name), std::move(manifest));
    }
    return manifests;
}

// Used for both grants and denials: each table row becomes one map entry keyed by command address,
// and each window pattern list becomes one CommandGrant with a Local origin, no webview patterns
// and no scope.
std::map<std::string, std::vector<shell::CommandGrant>> grants(std::span<const GrantTable> tables) {
    std::map<std::string, std::vector<shell::CommandGrant>> by_address;
    for (const auto& table : tables) {
        std::vector<shell::CommandGrant> grants;
        for (const auto patterns : table.window_patterns)
            grants.push_back(shell::CommandGrant{.origin = {shell::OriginKind::Local, {}},
                                                 .window_patterns = texts(patterns),
                                                 .webview_patterns = {},
                                                 .scope_id = std::nullopt});
        by_address.emplace(std::string(table.address), std::move(grants));
    }
    return by_address;
}

std::shared_ptr<const shell::AccessAuthority> access_authority(const ContextTables& tables) {
    shell::ResolvedAccess access;
    access.grants = grants(tables.grants);
    access.denials = grants(tables.denials);
    access.check_app_commands = false;
    return std::make_shared<const shell::AccessAuthority>(manifests(tables.manifests), std::move(access));
}

}  // namespace

// Reads the one compiled-in context_tables; if the version text is not valid, package_info throws
// and no Context is returned.
shell::Context generate_context(shell::EmbeddedAssetSet assets) {
    const ContextTables& tables = context_tables;
    shell::AppConfig config = app_config(tables);
    auto asset_source = std::make_shared<const shell::EmbeddedAssetSource>(assets);

    std::optional<shell::Icon> default_window_icon;
    if (const auto& icon = tables.default_window_icon)
        default_window_icon = shell::Icon{{icon->rgba.begin(), icon->rgba.end()}, icon->width, icon->height};

    shell::PackageInfo package = package_info(tables);
    auto authority = access_authority(tables);

    std::optional<std::vector<std::string>> global_scripts;
    // Scripts are given only with the global API; without it the result is nullopt, even if the
    // table lists scripts.
    if (tables.with_global_api) global_scripts = texts(tables.global_scripts);

    return shell::Context{std::move(config),    std::move(package),      std::move(default_window_icon),
                          std::move(authority), std::move(asset_source), std::move(global_scripts)};
}

}  // namespace app
