#pragma once
// The release manifest an update endpoint answers with.

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"
#include "support/rfc3339.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace updater {

struct ReleaseManifestPlatform {
    support::Url url;
    std::string signature;
};

// The manifest as read, before validation.
struct InnerRemoteRelease {
    support::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
    std::optional<support::Url> url;
    std::optional<std::string> signature;
};

struct StaticRelease {
    std::map<std::string, ReleaseManifestPlatform> platforms;
};
// One entry that serves every platform key.
struct DynamicRelease {
    ReleaseManifestPlatform platform;
};
using ReleaseData = std::variant<StaticRelease, DynamicRelease>;

struct RemoteRelease {
    support::Version version;
    std::optional<std::string> notes;
    std::optional<support::OffsetDateTime> pub_date;
    ReleaseData data;
};

support::JsonResult<RemoteRelease> read_remote_release(const nlohmann::json& value);
// A string; leading "v"s dropped, the rest a semantic version.
support::JsonResult<support::Version> read_release_version(const nlohmann::json& value);

// RemoteRelease { version: ..., notes: ..., pub_date: ..., data: ... }
std::string debug_string(const RemoteRelease& release);

}  // namespace updater
