#pragma once
// From a request for one of the application's own pages to the file served:
// key resolution with fallbacks, mime type and the page's security policy.
// No GTK here; the scheme handler turns the result into a response.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace shell {

struct ServedAsset {
    std::string key;                  // the key finally served, e.g. "/index.html"
    std::vector<std::uint8_t> bytes;  // decoded
    std::string mime_type;
    std::optional<std::string> csp;  // "Content-Security-Policy" value, HTML pages only
};

// Request path to file key: drop one trailing "/", percent-decode, use
// "index.html" when empty, otherwise drop one leading "/"; the key is "/" and
// the path's components joined with "/".
std::string asset_key_for_path(std::string_view request_path);

// Mime type by the key's extension; "application/octet-stream" when unknown.
std::string mime_type_for(std::string_view key);

// The policy with every script source appended to "script-src" and every style
// source to "style-src" (a missing directive is added at the end).
std::string policy_with_hash_sources(std::string_view policy, const std::vector<HashSource>& sources);

// Looks the path up, then the path with ".html", with "/index.html", and finally
// "index.html"; nothing when none of them is a file. `csp` is the configured
// policy; it is completed and attached only when the served key ends in ".html".
std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path,
                                       const std::optional<std::string>& csp);

}  // namespace shell
