#pragma once
// The tables of literal values that the context generator writes for one
// configuration; generate_context (tools/generated_context.hpp) builds the
// Context from them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"

namespace app {

struct PluginTable {
    std::string_view name;
    nlohmann::json config;
};

// Every command of a manifest gives the permissions "allow-<cmd>" and "deny-<cmd>".
struct ManifestTable {
    std::string_view name;
    std::span<const std::string_view> default_members;  // stored order
    std::span<const std::string_view> commands;
};

// The grants of one command address, each one given by its window patterns.
struct GrantTable {
    std::string_view address;
    std::span<const std::span<const std::string_view>> window_patterns;
};

struct IconTable {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct ContextTables {
    std::string_view product_name;
    std::string_view version;  // parsed when the Context is built
    std::string_view identifier;
    std::span<const shell::WindowConfig> windows;
    std::optional<std::string_view> csp;
    bool with_global_api = false;
    std::string_view frontend_dist;
    std::span<const std::string_view> icons;
    std::string_view authors, description, package_name;
    std::span<const PluginTable> plugins;
    std::optional<IconTable> default_window_icon;
    std::span<const ManifestTable> manifests;
    std::span<const GrantTable> grants, denials;
    std::span<const std::string_view> global_scripts;  // given to pages only with the global API
};

extern const ContextTables context_tables;

}  // namespace app
