/*
 * Plain records of the compiled-in configuration, package data and icon, plus the AssetSource
 * interface for page files. Context bundles these with the access authority. The builder moves the
 * Context into the AppHandle, where plugin setup and routing read the config, package info and
 * authority.
 */
#pragma once
// The compiled-in application configuration the shell is built from.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "support/semver.hpp"

namespace shell {

struct Color {
    // Alpha defaults to 255, the opaque end of the 0–255 range.
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

// The shell's window record; absent keys are empty optionals.
struct WindowConfig {
    // The defaults describe one 800 by 600 window labelled "main" that loads "index.html".
    std::string label = "main";
    // App::run creates only the windows with this set.
    bool create = true;
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<bool> prevent_overflow;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true;
    bool visible = true, focus = true, focusable = true;
    bool drag_drop_enabled = true, browser_accelerator_keys = true;
    bool allow_link_preview = true, general_autofill_enabled = true;
    std::optional<Color> background_color;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool no_redirection_bitmap = false, hidden_title = false, accept_first_mouse = false;
    bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false, disable_input_accessory_view = false;
    bool limit_navigations_to_app_bound_domains = false;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> user_agent, window_classname, theme, tabbing_identifier;
    std::optional<std::string> additional_browser_args, parent, proxy_url, data_directory;
    std::optional<bool> devtools, background_throttling;
};

struct SecurityConfig {
    // When present, serve_asset completes this policy with hash sources and attaches it to HTML
    // pages.
    std::optional<std::string> csp;
};

struct AppSection {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    bool with_global_api = false;
};

struct BuildSection {
    std::string frontend_dist;
};

struct BundleSection {
    std::vector<std::string> icon;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    // Configuration per plugin, keyed by plugin name. The builder gives each plugin its entry, or
    // null JSON when the name is absent.
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
    std::string name;
    support::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

enum class HashKind { Script, Style };

struct HashSource {
    HashKind kind = HashKind::Script;
    std::string text;  // e.g. 'sha256-…' as it goes into the policy
};

// Where the application's own page files come from.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual void prepare() {}
    // Returns the decoded bytes for a key such as "/index.html", or nothing.
    virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
    // The pairs are views into storage the source holds, not copies; EmbeddedAssetSource hands out
    // its compressed bytes here.
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const = 0;
    // The hash sources a served page's policy needs; serve_asset merges them into the configured
    // policy.
    virtual std::vector<HashSource> hash_sources_for(std::string_view key) const = 0;
};

struct Context {
    AppConfig config;
    PackageInfo package_info;
    std::optional<Icon> default_window_icon;
    // May be null; routing then decides with an empty authority.
    std::shared_ptr<const AccessAuthority> access_authority;
    std::shared_ptr<const AssetSource> asset_source;
    std::optional<std::vector<std::string>> global_scripts;
};

}  // namespace shell
