#pragma once
// Access control: permission manifests, the resolved grants of a window, and the
// decision made for every page call before it is routed.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct ManifestPermission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<std::uint8_t>> platforms;
    std::optional<std::uint64_t> number;
};

struct ManifestSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<ManifestSet> default_set;
    std::map<std::string, ManifestPermission> permissions;
    std::map<std::string, ManifestSet> sets;
    std::optional<nlohmann::json> global_scope_schema;
};

using ManifestTable = std::map<std::string, PermissionManifest>;

enum class OriginKind { Local, Remote };

struct GrantOrigin {
    OriginKind kind = OriginKind::Local;
    std::string url_pattern;  // remote grants only
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    std::optional<std::uint64_t> scope_id;
};

struct ResolvedAccess {
    std::map<std::string, std::vector<CommandGrant>> grants;
    std::map<std::string, std::vector<CommandGrant>> denials;
    std::map<std::uint64_t, std::vector<nlohmann::json>> command_scopes;
    std::map<std::string, std::vector<nlohmann::json>> global_scopes;
    bool check_app_commands = false;
};

// Who is calling: the calling page's origin and the labels of its window and web view.
struct CallerInfo {
    std::string window_label;
    std::string webview_label;
    bool local = false;    // one of the application's own pages
    std::string page_url;  // matched against remote grants
};

inline constexpr const char* kChannelFetchCommand = "plugin:__CORVANE_CHANNEL__|fetch";

// Glob match with '*' (any run) and '?' (one character); other characters are literal.
bool glob_match(const std::string& pattern, const std::string& text);

std::string not_allowed_message(const std::string& command);
std::string not_found_message(const std::string& command);

class AccessAuthority {
public:
    AccessAuthority(ManifestTable manifests, ResolvedAccess access);

    // Application commands from a local page bypass the check when app commands
    // are unchecked: that case answers an empty grant list with `checked` false.
    struct Decision {
        bool checked = true;
        std::vector<CommandGrant> grants;
    };
    std::expected<Decision, std::string> decide(const std::string& command, const CallerInfo& caller) const;

    const ManifestTable& manifests() const { return manifests_; }
    const ResolvedAccess& access() const { return access_; }

private:
    ManifestTable manifests_;
    ResolvedAccess access_;
};

}  // namespace shell
