#pragma once
// Permission manifests derived from the compact permission data, and capabilities
// resolved through them into command grants, all at build time.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct Manifest {
    std::vector<std::string> commands;
    std::vector<std::string> default_members;       // stored order
    std::map<std::string, Permission> permissions;  // by identifier
};

using Manifests = std::map<std::string, Manifest>;

// {"<manifest>": {"commands": [...], "default": [...]}, ...}. Every command gives
// "allow-<cmd>" and "deny-<cmd>" (underscores as hyphens). Throws on malformed
// data or a default-set member that names nothing.
Manifests read_permission_data(const nlohmann::json& data);

// The manifest that governs a command address: "core:window" governs
// "plugin:window|<cmd>", "updater" governs "plugin:updater|<cmd>".
std::string command_address(const std::string& manifest, const std::string& command);

struct Grant {
    std::vector<std::string> window_patterns;
};

struct ResolvedGrants {
    std::map<std::string, std::vector<Grant>> grants;  // by command address
    std::map<std::string, std::vector<Grant>> denials;
};

// Adds what one capability grants: {"identifier", "windows", "local": true,
// "permissions": ["<manifest>:<permission or set>", ...]}. Throws when the
// capability names a permission or set that the manifests lack.
void resolve_capability(const Manifests& manifests, const nlohmann::json& capability, ResolvedGrants& into);

}  // namespace tools
