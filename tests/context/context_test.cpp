/*
 * Checks the values baked into the generated context: the configuration record, its single window,
 * the security policy, the updater plugin entry and its public key, the package information, the
 * default window icon and the global scripts. Every test reads the same object, which
 * generated_context builds once per test program. The expected values mirror the app
 * configuration, so a change there needs the matching change here. Window keys the configuration
 * leaves out are checked to stay empty optionals rather than pick up defaults.
 */
#include <sodium.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated.hpp"
#include "support/semver.hpp"
#include "test_files.hpp"

namespace {

using context_test::generated_context;

TEST(GeneratedContext, ConfigurationRecord) {
    const auto& config = generated_context().config;
    EXPECT_EQ(config.product_name, "Ovalin Updater");
    EXPECT_EQ(config.version, "0.3.0");
    EXPECT_EQ(config.identifier, "dev.ovalin-updater.demo");
    EXPECT_TRUE(config.app.with_global_api);
    // frontend_dist keeps the path as written, relative to the configuration, and is not resolved.
    EXPECT_EQ(config.build.frontend_dist, "../ui");
    // The vector comparison also fixes the order of the icons.
    EXPECT_EQ(config.bundle.icon, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
}

TEST(GeneratedContext, WindowMain) {
    const auto& windows = generated_context().config.app.windows;
    ASSERT_EQ(windows.size(), 1u);
    const shell::WindowConfig& w = windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Ovalin Updater");
    EXPECT_EQ(w.width, 960.0);
    EXPECT_EQ(w.height, 620.0);
    EXPECT_EQ(w.min_width, 520.0);
    EXPECT_EQ(w.min_height, 480.0);
    // The colour is optional. When present, an alpha of 255 makes it fully opaque.
    ASSERT_TRUE(w.background_color);
    EXPECT_EQ(w.background_color->red, 13);
    EXPECT_EQ(w.background_color->green, 14);
    EXPECT_EQ(w.background_color->blue, 22);
    EXPECT_EQ(w.background_color->alpha, 255);
    EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::Visible);
    EXPECT_EQ(w.scroll_bar_style, shell::ScrollBarStyle::Default);

    // Each name is the configuration key spelled as in the file, and it is printed when its flag
    // is wrong.
    const std::vector<std::pair<const char*, bool>> flags{{"center", w.center},
                                                          {"resizable", w.resizable},
                                                          {"maximizable", w.maximizable},
                                                          {"minimizable", w.minimizable},
                                                          {"closable", w.closable},
                                                          {"shadow", w.shadow},
                                                          {"visible", w.visible},
                                                          {"focus", w.focus},
                                                          {"focusable", w.focusable},
                                                          {"dragDropEnabled", w.drag_drop_enabled},
                                                          {"browserAcceleratorKeys", w.browser_accelerator_keys},
                                                          {"allowLinkPreview", w.allow_link_preview},
                                                          {"generalAutofillEnabled", w.general_autofill_enabled}};
    for (const auto& [name, value] : flags) EXPECT_TRUE(value) << name;

    // These settings must be false; decorations is among them even though title_bar_style is
    // Visible.
    const std::vector<std::pair<const char*, bool>> off{
        {"decorations", w.decorations},
        {"fullscreen", w.fullscreen},
        {"maximized", w.maximized},
        {"transparent", w.transparent},
        {"alwaysOnTop", w.always_on_top},
        {"alwaysOnBottom", w.always_on_bottom},
        {"visibleOnAllWorkspaces", w.visible_on_all_workspaces},
        {"skipTaskbar", w.skip_taskbar},
        {"contentProtected", w.content_protected},
        {"noRedirectionBitmap", w.no_redirection_bitmap},
        {"hiddenTitle", w.hidden_title},
        {"acceptFirstMouse", w.accept_first_mouse},
        {"incognito", w.incognito},
        {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled},
        {"browserExtensionsEnabled", w.browser_extensions_enabled},
        {"useHttpsScheme", w.use_https_scheme},
        {"javascriptDisabled", w.javascript_disabled},
        {"disableInputAccessoryView", w.disable_input_accessory_view},
        {"limitNavigationsToAppBoundDomains", w.limit_navigations_to_app_bound_domains}};
    for (const auto& [name, value] : off) EXPECT_FALSE(value) << name;

    // Keys the configuration leaves out stay absent rather than taking a value.
    EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height);
    // These fields are optional, so their truth value means only that they are present.
    EXPECT_FALSE(w.prevent_overflow || w.devtools || w.background_throttling);
    EXPECT_FALSE(w.user_agent || w.window_classname || w.theme || w.tabbing_identifier);
    EXPECT_FALSE(w.additional_browser_args || w.parent || w.proxy_url || w.data_directory);
}

// Seven directives joined by "; ". script-src holds only 'self' here; serve_asset appends the
// script hashes when it serves the page.
TEST(GeneratedContext, SecurityPolicyIsSevenDirectives) {
    const auto& csp = generated_context().config.app.security.csp;
    ASSERT_TRUE(csp);
    EXPECT_EQ(*csp,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self'; "
              "script-src 'self'; object-src 'none'; base-uri 'none'");
}

TEST(GeneratedContext, UpdaterPluginEntry) {
    const auto& plugins = generated_context().config.plugins;
    // Exactly one plugin entry, so no other plugin gets a configuration by mistake.
    ASSERT_EQ(plugins.size(), 1u);
    ASSERT_TRUE(plugins.contains("updater"));
    const nlohmann::json& updater = plugins.at("updater");
    ASSERT_TRUE(updater.is_object());

    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    // nlohmann::json objects iterate their keys in sorted order, so this list is alphabetical
    // whatever order the file uses.
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));

    ASSERT_TRUE(updater["endpoints"].is_array());
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/Tools/update/windows/latest.json")) << endpoint;
    EXPECT_EQ(endpoint.find('/', 8), endpoint.find("/Tools/"));  // the path is exactly that

    EXPECT_EQ(updater["requireSignedVersion"], true);
    EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "quiet"}}));
}

// pubkey is base64 of a whole key file, whose second line is base64 again, so it is decoded twice.
TEST(GeneratedContext, PublicKeyIsAMinisignPublicKeyFile) {
    const std::string pubkey = generated_context().config.plugins.at("updater")["pubkey"].get<std::string>();
    // 152 base64 characters decode to at most 114 bytes, so a buffer of pubkey.size() bytes is
    // ample.
    ASSERT_EQ(pubkey.size(), 152u);
    ASSERT_GE(sodium_init(), 0);
    std::vector<unsigned char> file(pubkey.size());
    std::size_t size = 0;
    // With no ignored characters and no end pointer, any character outside the alphabet makes the
    // decode fail instead of stopping early.
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), pubkey.data(), pubkey.size(), nullptr, &size, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // Only the first size bytes were written; the rest of the buffer is ignored.
    const std::string text(file.begin(), file.begin() + static_cast<long>(size));
    ASSERT_TRUE(text.starts_with("untrusted comment: ")) << text;
    const auto first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    // The second line holds the key; its trailing newline is dropped so the decoder sees only
    // base64.
    std::string key_line = text.substr(first_end + 1);
    if (key_line.ends_with('\n')) key_line.pop_back();
    // The key line: "Ed", an 8-byte key id and a 32-byte Ed25519 key.
    std::vector<unsigned char> key(64);
    std::size_t key_size = 0;
    ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr, &key_size, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(key_size, 42u);
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
}

TEST(GeneratedContext, PackageInformation) {
    const auto& package = generated_context().package_info;
    EXPECT_EQ(package.name, "Ovalin Updater");
    // The version must equal what parsing "0.3.0" gives, and its fields and its printed form are
    // checked as well.
    const auto expected = support::parse_version("0.3.0");
    ASSERT_TRUE(expected);
    EXPECT_EQ(package.version, *expected);
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 3u);
    EXPECT_EQ(package.version.patch, 0u);
    EXPECT_TRUE(package.version.pre.empty());
    EXPECT_TRUE(package.version.build.empty());
    EXPECT_EQ(support::to_string(package.version), "0.3.0");
    // Authors is an empty string rather than missing.
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Ovalin Updater - a Corvane update dialog demo");
    EXPECT_EQ(package.package_name, "ovalin-updater");
}

TEST(GeneratedContext, DefaultWindowIconIsTheBundleIconAtIconSize) {
    const auto& icon = generated_context().default_window_icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // 32 × 32 pixels at 4 bytes each is 4096 bytes of RGBA.
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    // icons/icon.png is a rounded square: transparent corners, an opaque middle.
    auto alpha = [&](std::size_t x, std::size_t y) { return icon->rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

TEST(GeneratedContext, GlobalScriptsAreTheBundleThenThePluginScript) {
    const auto& scripts = generated_context().global_scripts;
    ASSERT_TRUE(scripts);
    ASSERT_EQ(scripts->size(), 2u);
    // The bridge script must come before the plugin's script, which is loaded second.
    EXPECT_EQ((*scripts)[0], context_test::read_text(OVALIN_PAGE_BRIDGE_SCRIPT));
    EXPECT_EQ((*scripts)[1], context_test::read_text(OVALIN_UPDATER_PAGE_SCRIPT));
}

}  // namespace
