/*
 * Checks the access decisions of the generated context against one fixed grant list for the main
 * window. The first test reads the resolved table itself. The others ask the authority through
 * decide on behalf of callers that differ in origin and window label. Anything outside the table
 * must be refused with "Command <address> not allowed by ACL". The application's own command and
 * the channel fetch command are treated apart from the "plugin:<plugin>|<command>" grants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated.hpp"

namespace {

using context_test::generated_context;

// Kept in the order in which access.grants yields its addresses, so the collected list can be
// compared in one step.
const std::vector<std::string> kGranted{
    "plugin:app|version",           "plugin:resources|close",
    "plugin:updater|check",         "plugin:updater|download",
    "plugin:updater|install",       "plugin:window|close",
    "plugin:window|is_maximized",   "plugin:window|minimize",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

shell::CallerInfo main_window() {
    // A local caller with an empty page URL; only the labels and the local flag set it apart from
    // the callers in the last test.
    return {.window_label = "main", .webview_label = "main", .local = true, .page_url = ""};
}

TEST(ResolvedAccess, GrantTableOfWindowMain) {
    const auto& access = generated_context().access_authority->access();
    std::vector<std::string> addresses;
    for (const auto& [address, grants] : access.grants) {
        addresses.push_back(address);
        SCOPED_TRACE(address);
        // Each address has exactly one grant: local origin, window pattern "main", no webview
        // patterns and no scope.
        ASSERT_EQ(grants.size(), 1u);
        const shell::CommandGrant& grant = grants[0];
        EXPECT_EQ(grant.origin.kind, shell::OriginKind::Local);
        EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
        EXPECT_TRUE(grant.webview_patterns.empty());
        EXPECT_FALSE(grant.scope_id);
    }
    EXPECT_EQ(addresses, kGranted);
    EXPECT_TRUE(access.denials.empty());
    EXPECT_TRUE(access.command_scopes.empty());
    EXPECT_TRUE(access.global_scopes.empty());
    EXPECT_FALSE(access.check_app_commands);
}

TEST(ResolvedAccess, DecisionsForTheApplicationsPage) {
    const auto& authority = *generated_context().access_authority;
    for (const auto& address : kGranted) {
        const auto decision = authority.decide(address, main_window());
        // On failure, decision.error() shows the refusal reason next to the address.
        ASSERT_TRUE(decision) << address << ": " << decision.error();
        EXPECT_TRUE(decision->checked);
        EXPECT_EQ(decision->grants.size(), 1u) << address;
    }

    // Commands of granted plugins that are missing from the table are refused too, such as
    // maximize next to toggle_maximize. This shows grants are per command, not per plugin.
    for (const std::string address :
         {"plugin:updater|download_and_install", "plugin:window|internal_toggle_maximize", "plugin:window|maximize",
          "plugin:window|unmaximize", "plugin:app|name", "plugin:path|resolve"}) {
        const auto decision = authority.decide(address, main_window());
        ASSERT_FALSE(decision) << address;
        EXPECT_EQ(decision.error(), "Command " + address + " not allowed by ACL");
    }

    // The application's own command is not checked for its own page.
    const auto mode = authority.decide("updater_mode", main_window());
    ASSERT_TRUE(mode);
    EXPECT_FALSE(mode->checked);

    const auto fetch = authority.decide(shell::kChannelFetchCommand, main_window());
    EXPECT_TRUE(fetch);
}

TEST(ResolvedAccess, OtherCallersAreRefused) {
    const auto& authority = *generated_context().access_authority;
    // Same labels as the main window but not local, which the grants' Local origin rules out.
    const shell::CallerInfo remote{.window_label = "main",
                                   .webview_label = "main",
                                   .local = false,
                                   .page_url = "https://updates.ovalin-updater.dev/index.html"};
    // Local, but its window label does not match the "main" pattern.
    const shell::CallerInfo other_window{
        .window_label = "settings", .webview_label = "settings", .local = true, .page_url = ""};

    std::vector<std::string> addresses = kGranted;
    // The application's command is added here: it goes unchecked only for the local page, not for
    // a remote one.
    addresses.push_back("updater_mode");
    for (const auto& address : addresses) {
        const auto decision = authority.decide(address, remote);
        ASSERT_FALSE(decision) << "remote " << address;
        EXPECT_EQ(decision.error(), "Command " + address + " not allowed by ACL");
    }
    for (const auto& address : kGranted) {
        const auto decision = authority.decide(address, other_window);
        ASSERT_FALSE(decision) << "other window " << address;
        EXPECT_EQ(decision.error(), "Command " + address + " not allowed by ACL");
    }
    // The channel fetch goes through for everyone.
    EXPECT_TRUE(authority.decide(shell::kChannelFetchCommand, remote));
    EXPECT_TRUE(authority.decide(shell::kChannelFetchCommand, other_window));
}

}  // namespace
