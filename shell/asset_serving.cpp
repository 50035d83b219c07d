/*
 * Maps a request for one of the application's own pages to stored bytes, a mime type and a
 * completed security policy. serve_asset decodes the path once, then tries each fallback
 * candidate, normalised by join_components, against the AssetSource. For HTML pages it merges the
 * page's hash sources into the configured policy.
 */
#include "shell/asset_serving.hpp"

#include <array>
#include <utility>

#include "support/text.hpp"

namespace shell {

namespace {

// Components as a path type sees them: empty ones and "." vanish.
std::string join_components(std::string_view path) {
    // For example, "a//./b/" gives "/a/b", and "" or "." gives "/".
    std::string key;
    std::size_t start = 0;
    // The <= bound lets the last component after the final slash be read; start then moves past
    // the end and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key.push_back('/');
            key.append(part);
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

std::string decoded_path(std::string_view request_path) {
    // Only one trailing slash is removed, and it is removed before decoding. So "/docs/" becomes
    // "docs", while "/" becomes empty and then "index.html".
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = support::percent_decode(request_path);
    if (path.empty()) return "index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    return path;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string asset_key_for_path(std::string_view request_path) { return join_components(decoded_path(request_path)); }

std::string mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    const auto slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    // The extension comes from the last component only, so a dot in a directory name, as in
    // "/v1.2/readme", gives no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(name.substr(dot));
    // Only ASCII letters are lowered, so "/logo.PNG" maps to "image/png".
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

std::string policy_with_hash_sources(std::string_view policy, const std::vector<HashSource>& sources) {
    std::vector<std::string> directives;
    std::size_t start = 0;
    // Splitting on ';' and dropping empty pieces means "default-src 'self';; " yields a single
    // directive.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        if (std::string directive = trim(policy.substr(start, end - start)); !directive.empty())
            directives.push_back(std::move(directive));
        start = end + 1;
    }

    auto append_to = [&](std::string_view name, const HashSource& source) {
        for (auto& directive : directives) {
            // The directive name is the text up to the first space or tab; a directive with no
            // value is its whole text.
            const std::string_view head = std::string_view(directive).substr(0, directive.find_first_of(" \t"));
            if (head == name) {
                directive += ' ';
                directive += source.text;
                return;
            }
        }
        // A missing directive is appended holding the source, and later sources of the same kind
        // then find and extend it.
        directives.push_back(std::string(name) + ' ' + source.text);
    };
    // For example, "default-src 'self'" with one script source becomes "default-src 'self';
    // script-src" followed by that source's text.
    for (const auto& source : sources) append_to(source.kind == HashKind::Script ? "script-src" : "style-src", source);

    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path,
                                       const std::optional<std::string>& csp) {
    const std::string path = decoded_path(request_path);
    // For "/about" the order is "about", "about.html", "about/index.html", then "index.html". Any
    // unmatched path therefore falls back to the index page when it exists.
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        std::string key = join_components(candidate);
        auto bytes = assets.lookup(key);
        if (!bytes) continue;
        ServedAsset served{.key = std::move(key), .bytes = std::move(*bytes), .mime_type = {}, .csp = std::nullopt};
        served.mime_type = mime_type_for(served.key);
        // The policy is attached only to keys ending in ".html", so ".htm" pages are served
        // without one.
        if (csp && served.key.ends_with(".html"))
            served.csp = policy_with_hash_sources(*csp, assets.hash_sources_for(served.key));
        return served;
    }
    return std::nullopt;
}

}  // namespace shell
