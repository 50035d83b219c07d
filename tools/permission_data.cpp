/*
 * Builds permission manifests from compact data and resolves capabilities into command grants.
 * read_permission_data gives each command an allow and a deny permission. It then expands every
 * manifest's default set once, to prove that each member names something real. resolve_capability
 * splits each permission name and expands it into (manifest, permission) pairs. It then files the
 * capability's window list under every allowed or denied command address. expand tracks the sets
 * on its current path to catch a set that reaches itself.
 */
#include "tools/permission_data.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "tools/json_keys.hpp"

namespace tools {

namespace {

using Error = std::runtime_error;

// A value that is not a list and a list holding a non-text item fail with the same message.
std::vector<std::string> string_list(const nlohmann::json& value, const std::string& what) {
    if (!value.is_array()) throw Error(what + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw Error(what + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// "set_title" becomes "set-title".
std::string kebab(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// "core:window:allow-close" -> {"core:window", "allow-close"}.
std::pair<std::string, std::string> split_outside_name(const std::string& name) {
    // The split is at the last colon, so manifest names may hold colons; ":x" and "core:" have an
    // empty side and throw.
    const auto colon = name.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size())
        throw Error("\"" + name + "\" is not of the form <manifest>:<permission>");
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// Collects the permissions a name stands for; sets are expanded through their members.
void expand(const Manifests& manifests, const std::string& manifest_name, const std::string& identifier,
            std::set<std::pair<std::string, std::string>>& out, std::set<std::string>& visiting) {
    const auto manifest = manifests.find(manifest_name);
    if (manifest == manifests.end()) throw Error("unknown manifest \"" + manifest_name + "\"");
    // Only the identifier "default" names a set; any other identifier must be a generated
    // permission.
    if (identifier != "default") {
        if (!manifest->second.permissions.contains(identifier))
            throw Error("unknown permission \"" + manifest_name + ":" + identifier + "\"");
        out.emplace(manifest_name, identifier);
        return;
    }
    const std::string set_name = manifest_name + ":default";
    // `visiting` holds the sets on the current expansion path and is erased on return. A set
    // reached twice through separate branches is therefore accepted, while a set that reaches
    // itself throws; for example, a:default holding "b:default", which holds "a:default", throws.
    if (!visiting.insert(set_name).second) throw Error("the set \"" + set_name + "\" contains itself");
    for (const auto& member : manifest->second.default_members) {
        // A member with a colon names something of another manifest.
        if (member.find(':') != std::string::npos) {
            auto [other, id] = split_outside_name(member);
            expand(manifests, other, id, out, visiting);
        } else {
            // A member without a colon belongs to the same manifest; a bare member "default"
            // re-enters its own set and throws.
            expand(manifests, manifest_name, member, out, visiting);
        }
    }
    visiting.erase(set_name);
}

}  // namespace

Manifests read_permission_data(const nlohmann::json& data) {
    if (!data.is_object()) throw Error("the permission data must be an object of manifests");
    Manifests manifests;
    for (const auto& [name, entry] : data.items()) {
        const std::string what = "manifest \"" + name + "\"";
        check_keys(entry, {"commands", "default"}, what);
        Manifest manifest;
        // A missing key counts as an empty list.
        manifest.commands = string_list(entry.value("commands", nlohmann::json::array()), what + " commands");
        manifest.default_members = string_list(entry.value("default", nlohmann::json::array()), what + " default set");
        for (const auto& command : manifest.commands) {
            if (command.empty()) throw Error(what + " has an empty command name");
            Permission allow{"allow-" + kebab(command), {command}, {}};
            Permission deny{"deny-" + kebab(command), {}, {command}};
            // Duplicates are caught after kebab conversion, so "set_title" and "set-title" both
            // yield "allow-set-title" and throw.
            if (!manifest.permissions.emplace(allow.identifier, allow).second ||
                !manifest.permissions.emplace(deny.identifier, deny).second)
                throw Error(what + " lists the command \"" + command + "\" twice");
        }
        std::set<std::string> seen;
        for (const auto& member : manifest.default_members)
            if (!seen.insert(member).second) throw Error(what + " default set holds \"" + member + "\" twice");
        manifests.emplace(name, std::move(manifest));
    }
    // Every set member must name something that exists.
    for (const auto& [name, manifest] : manifests) {
        std::set<std::pair<std::string, std::string>> ignored;
        std::set<std::string> visiting;
        try {
            expand(manifests, name, "default", ignored, visiting);
        } catch (const Error& e) {
            throw Error("default set of manifest \"" + name + "\": " + e.what());
        }
    }
    return manifests;
}

std::string command_address(const std::string& manifest, const std::string& command) {
    // "core:window" with "close" gives "plugin:window|close"; "updater" with "check" gives
    // "plugin:updater|check".
    const std::string plugin = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    return "plugin:" + plugin + "|" + command;
}

void resolve_capability(const Manifests& manifests, const nlohmann::json& capability, ResolvedGrants& into) {
    if (!capability.is_object() || !capability.contains("identifier") || !capability["identifier"].is_string())
        throw Error("a capability must be an object with a text \"identifier\"");
    const std::string what = "capability \"" + capability["identifier"].get<std::string>() + "\"";
    check_keys(capability, {"identifier", "windows", "local", "permissions"}, what);
    // Only the application's own pages are ever granted anything.
    if (capability.value("local", nlohmann::json(true)) != nlohmann::json(true))
        throw Error(what + ": only local capabilities are supported");
    const auto windows = string_list(capability.value("windows", nlohmann::json::array()), what + " windows");
    if (windows.empty()) throw Error(what + " names no window");
    const auto names = string_list(capability.value("permissions", nlohmann::json::array()), what + " permissions");

    // A set, so a permission reached through several names or sets is granted only once.
    std::set<std::pair<std::string, std::string>> permissions;
    for (const auto& name : names) {
        try {
            auto [manifest, identifier] = split_outside_name(name);
            std::set<std::string> visiting;
            expand(manifests, manifest, identifier, permissions, visiting);
        } catch (const Error& e) {
            throw Error(what + ": " + e.what());
        }
    }

    const Grant grant{windows};
    // A window list that is already filed under the address is not added again; two capabilities
    // with equal lists give one Grant, while different lists stack.
    auto add = [&](std::map<std::string, std::vector<Grant>>& table, const std::string& address) {
        auto& list = table[address];
        const bool known = std::any_of(list.begin(), list.end(),
                                       [&](const Grant& g) { return g.window_patterns == grant.window_patterns; });
        if (!known) list.push_back(grant);
    };
    for (const auto& [manifest, identifier] : permissions) {
        // Both lookups succeed, because expand only inserts pairs that it found in the manifests.
        const auto& permission = manifests.at(manifest).permissions.at(identifier);
        for (const auto& command : permission.allowed_commands) add(into.grants, command_address(manifest, command));
        for (const auto& command : permission.denied_commands) add(into.denials, command_address(manifest, command));
    }
}

}  // namespace tools
