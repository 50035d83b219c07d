/*
 * Checks the permission manifest table held by the generated context's access authority: the
 * manifest names and their order, permission counts and default sets, the rule that ties each
 * permission identifier to one command, and some lookups. Every test reads the same table through
 * manifests(). The table iterates its names in sorted order, which is what the order of rows in
 * the first test relies on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generated.hpp"

namespace {

using context_test::generated_context;

const shell::ManifestTable& manifests() { return generated_context().access_authority->manifests(); }

TEST(PermissionManifests, NamesSizesAndDefaultSets) {
    struct Row {
        const char* name;
        std::size_t permissions;
        std::size_t default_members;
    };
    // Rows follow the table's iteration order, since the collected names are compared as a vector.
    const std::vector<Row> rows{
        {"core", 0, 9},          {"core:app", 36, 8},      {"core:event", 8, 4},     {"core:image", 10, 5},
        {"core:menu", 44, 22},   {"core:path", 18, 9},     {"core:resources", 2, 1}, {"core:tray", 32, 16},
        {"core:webview", 36, 4}, {"core:window", 158, 28}, {"updater", 8, 4},
    };
    std::vector<std::string> names;
    for (const auto& [name, manifest] : manifests()) names.push_back(name);
    std::vector<std::string> expected;
    for (const auto& row : rows) expected.push_back(row.name);
    EXPECT_EQ(names, expected);

    // Cross-check totals. Each allow- permission names exactly one allowed command and each deny-
    // one names none, so 176 allowed commands among 352 permissions means 176 of each kind.
    std::size_t permissions = 0, members = 0, commands = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& manifest = manifests().at(row.name);
        EXPECT_EQ(manifest.permissions.size(), row.permissions);
        ASSERT_TRUE(manifest.default_set);
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_EQ(manifest.default_set->members.size(), row.default_members);
        EXPECT_TRUE(manifest.sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema);
        permissions += manifest.permissions.size();
        members += manifest.default_set->members.size();
        for (const auto& [id, permission] : manifest.permissions) commands += permission.allowed_commands.size();
    }
    EXPECT_EQ(permissions, 352u);
    EXPECT_EQ(members, 110u);
    EXPECT_EQ(commands, 176u);
}

// Each identifier is allow- or deny- followed by its command. It names that one command in the
// matching list and leaves the other list empty, and no scope, platform or description is set.
TEST(PermissionManifests, EveryPermissionFollowsThePermissionRule) {
    for (const auto& [name, manifest] : manifests()) {
        bool seen_deny = false;
        for (const auto& [id, permission] : manifest.permissions) {
            SCOPED_TRACE(name + ":" + id);
            EXPECT_EQ(permission.identifier, id);
            EXPECT_FALSE(permission.description);
            EXPECT_FALSE(permission.scope_allow);
            EXPECT_FALSE(permission.scope_deny);
            EXPECT_FALSE(permission.platforms);
            EXPECT_FALSE(permission.number);
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            // All allow- identifiers sort before all deny- ones.
            if (allow) {
                EXPECT_FALSE(seen_deny);
            }
            // Once a deny- identifier has been seen, any later allow- identifier fails the check
            // above.
            seen_deny = seen_deny || !allow;
            const auto& granted = allow ? permission.allowed_commands : permission.denied_commands;
            const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
            ASSERT_EQ(granted.size(), 1u);
            EXPECT_TRUE(other.empty());
            // Strips "allow-" (6 characters) or "deny-" (5) and turns dashes into underscores;
            // "allow-toggle-maximize" becomes "toggle_maximize".
            std::string command = id.substr(allow ? 6 : 5);
            std::replace(command.begin(), command.end(), '-', '_');
            EXPECT_EQ(granted[0], command);
        }
    }
}

TEST(PermissionManifests, Lookups) {
    const auto& table = manifests();

    // core holds no permissions of its own. Its default set lists the other core manifests'
    // default sets by full prefixed name, in this order.
    const auto& core = table.at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));

    const auto& resources = table.at("core:resources");
    std::vector<std::string> ids;
    for (const auto& [id, permission] : resources.permissions) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"allow-close", "deny-close"}));
    EXPECT_EQ(resources.default_set->members, std::vector<std::string>{"allow-close"});

    EXPECT_EQ(
        table.at("updater").default_set->members,
        (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
    EXPECT_TRUE(table.at("updater").permissions.contains("deny-download-and-install"));

    const auto& window = table.at("core:window");
    const auto& window_default = window.default_set->members;
    auto in_default = [&](const char* id) {
        return std::find(window_default.begin(), window_default.end(), id) != window_default.end();
    };
    // The internal toggle is granted by default, while the named window actions below exist but
    // are granted only when a capability names them.
    EXPECT_TRUE(in_default("allow-internal-toggle-maximize"));
    for (const char* id : {"allow-close", "allow-minimize", "allow-toggle-maximize", "allow-start-dragging"}) {
        EXPECT_FALSE(in_default(id)) << id;
        EXPECT_TRUE(window.permissions.contains(id)) << id;  // granted only by name
    }
    EXPECT_EQ(window.permissions.at("allow-toggle-maximize").allowed_commands,
              std::vector<std::string>{"toggle_maximize"});
    EXPECT_EQ(table.at("core:app").permissions.at("allow-corvane-version").allowed_commands,
              std::vector<std::string>{"corvane_version"});

    // Names the table does not hold give nothing; "default" is never a permission.
    EXPECT_FALSE(table.contains("core:dialog"));
    EXPECT_FALSE(table.contains("window"));
    EXPECT_FALSE(window.permissions.contains("default"));
    EXPECT_FALSE(window.permissions.contains("allow-fly"));
    EXPECT_FALSE(window.permissions.contains("allow_close"));

    // Every member of a set other than "core" names an allow- permission of its own manifest.
    for (const auto& [name, manifest] : table) {
        // core is skipped because its members are prefixed names of other manifests' sets.
        if (name == "core") continue;
        for (const auto& member : manifest.default_set->members) {
            EXPECT_TRUE(member.starts_with("allow-")) << name << " " << member;
            EXPECT_TRUE(manifest.permissions.contains(member)) << name << " " << member;
        }
    }
}

}  // namespace
