#pragma once
// Reads the application configuration and writes it, with the manifests, grants,
// scripts and icon, as C++ tables of literal values (tools/context_tables.hpp).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/page_assets.hpp"
#include "tools/permission_data.hpp"

namespace tools {

struct PackageData {
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfigData {
    std::string product_name;
    std::string version;  // parsed when the Context is built
    std::string identifier;
    std::vector<nlohmann::json> windows;  // checked window records
    std::optional<std::string> csp;
    bool with_global_api = false;
    std::string frontend_dist;
    std::vector<std::string> icons;
    PackageData package;
    nlohmann::json plugins = nlohmann::json::object();
};

// Checks the configuration's shape; unknown keys and wrong types fail (throw).
AppConfigData read_app_config(const nlohmann::json& config);

struct ContextSourceInput {
    const AppConfigData& config;
    const Manifests& manifests;
    const ResolvedGrants& grants;
    const std::vector<std::string>& global_scripts;
    const std::optional<RgbaImage>& icon;
    std::string origin;  // named in the header comment
};

std::string context_source(const ContextSourceInput& input);
std::string assets_source(const std::vector<PageFile>& files, std::string_view origin);

}  // namespace tools
