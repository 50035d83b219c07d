/*
 * Tests the stage between plugin config and Updater. new_updater_builder seeds a builder from an
 * app handle and a Config, and add_updater_header checks and adds headers. build_updater checks
 * endpoints and derives the extract path, while make_updater_builder fills a builder from the
 * plugin's state in the app. Fixture tests build a fresh app through the shell with pubkey "k" and
 * version 0.3.0, so the builder's version and app name come from that context.
 */
#include <gtest/gtest.h>

#include "plugins/updater/check_builder.hpp"
#include "plugins/updater/check_decision.hpp"
#include "shell/platform.hpp"
#include "test_support.hpp"

namespace {

using namespace updater;
using updater_test::json;

// Parse results are dereferenced without a check. An empty list gives a config with no endpoints,
// which build_updater refuses.
Config config_with(std::vector<const char*> endpoints) {
    Config config;
    for (const char* e : endpoints) config.endpoints.push_back(*support::parse_url(e));
    return config;
}

class UpdaterBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = updater_test::build_app(updater_test::make_context(json{{"pubkey", "k"}}, "0.3.0"));
        ASSERT_TRUE(app);
    }
    std::unique_ptr<shell::App> app;
};

// The app name and version come from the app context, and installer args come from the windows
// section. With no windows section the args are empty, and both hooks and the comparator start
// unset.
TEST_F(UpdaterBuilderTest, FreshBuilderDefaults) {
    Config config = config_with({"https://u.example/x"});
    config.windows = WindowsConfig{{"/A", "/B"}, WindowsUpdateInstallMode::quiet};
    auto builder = new_updater_builder(*app->handle(), config);
    EXPECT_EQ(builder.settings.app_name, "Ovalin Updater");
    EXPECT_EQ(support::to_string(builder.current_version), "0.3.0");
    EXPECT_EQ(builder.settings.installer_args, (std::vector<std::string>{"/A", "/B"}));
    EXPECT_TRUE(builder.settings.process_args.empty());
    EXPECT_TRUE(builder.settings.restart_after_install);
    EXPECT_FALSE(builder.settings.client_hook);
    EXPECT_FALSE(builder.settings.on_before_exit);
    EXPECT_FALSE(builder.version_comparator);
    EXPECT_FALSE(builder.no_proxy);
    EXPECT_TRUE(builder.headers.empty());
    EXPECT_TRUE(new_updater_builder(*app->handle(), config_with({})).settings.installer_args.empty());
}

// A space in the name or an empty name is refused as an invalid name. A newline, DEL or non-ASCII
// byte in the value is a value failure. The last case has both faults and reports the name error,
// so the name is checked first.
TEST_F(UpdaterBuilderTest, HeaderRules) {
    auto builder = new_updater_builder(*app->handle(), config_with({"https://u.example/x"}));
    struct Case {
        const char* name;
        std::string value;
        const char* message;
    };
    const std::vector<Case> refusals = {
        {"X Bad", "ok", "invalid HTTP header name"},
        {"", "ok", "invalid HTTP header name"},
        {"X-Bad", "line\nfeed", "failed to parse header value"},
        {"X-Bad", "caf\xC3\xA9", "failed to parse header value"},
        {"X-Bad", std::string("del\x7F"), "failed to parse header value"},
        {"X Bad", "line\nfeed", "invalid HTTP header name"},
    };
    for (const auto& c : refusals) {
        auto added = add_updater_header(builder, c.name, c.value);
        ASSERT_FALSE(added.has_value()) << c.name;
        EXPECT_TRUE(added.error().is<err::HttpBuild>());
        EXPECT_EQ(added.error().message(), c.message) << c.name;
    }
    // The builder is moved in and handed back on success, so each result feeds the next call. A
    // tab is allowed in a value.
    auto first = add_updater_header(std::move(builder), "X-Token", "one\ttwo");
    ASSERT_TRUE(first.has_value());
    // A second add whose name differs only in case replaces the first value rather than adding
    // another, so get_all returns only "three".
    auto second = add_updater_header(std::move(*first), "x-token", "three");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->headers.get_all("X-Token"), (std::vector<std::string_view>{"three"}));
}

// Missing endpoints is reported before the extract path. An executable path of "/" has no parent,
// so the extract path cannot be found. The default builder takes its extract path from the parent
// of the current executable, and updater_target falls back to "windows" until target is set.
TEST_F(UpdaterBuilderTest, BuildUpdater) {
    // No endpoints wins over everything else.
    auto empty = new_updater_builder(*app->handle(), config_with({}));
    empty.executable_path = "/";
    auto none = build_updater(std::move(empty));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "Updater does not have any endpoints set.");

    auto rootless = new_updater_builder(*app->handle(), config_with({"https://u.example/x"}));
    rootless.executable_path = "/";
    auto unknown = build_updater(std::move(rootless));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "Failed to determine updater package extract path.");

    auto builder = new_updater_builder(*app->handle(), config_with({"https://u.example/x"}));
    auto updater = build_updater(std::move(builder));
    ASSERT_TRUE(updater.has_value()) << updater.error().message();
    EXPECT_EQ(updater->extract_path, shell::current_executable()->parent_path());
    EXPECT_EQ(updater->arch, "x86_64");
    EXPECT_EQ(updater->endpoints.size(), 1u);
    EXPECT_EQ(updater_target(*updater), "windows");
    updater->target = "beta-channel";
    EXPECT_EQ(updater_target(*updater), "beta-channel");

    // Endpoints set on the builder replace the empty config list. The extract path is the
    // executable's parent directory: /opt/ovalin/app.exe gives /opt/ovalin.
    auto overridden = new_updater_builder(*app->handle(), config_with({}));
    overridden.endpoints = std::vector{*support::parse_url("https://o.example/y")};
    overridden.executable_path = "/opt/ovalin/app.exe";
    auto built = build_updater(std::move(overridden));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->endpoints[0].href(), "https://o.example/y");
    EXPECT_EQ(built->extract_path, "/opt/ovalin");
}

// The process args come from the app's Env state, and a before-exit hook is always installed.
TEST_F(UpdaterBuilderTest, MakeBuilderFromState) {
    auto builder = make_updater_builder(app->handle());
    EXPECT_FALSE(builder.version_comparator);  // no allowDowngrades, no comparator in the state
    EXPECT_EQ(builder.settings.process_args, app->handle()->state<shell::Env>()->args);
    EXPECT_FALSE(builder.settings.process_args.empty());
    ASSERT_TRUE(builder.settings.on_before_exit);

    // The before-exit hook empties the resources tables of the application's web views.
    auto webview = std::make_shared<updater_test::FakeWebview>();
    app->handle()->add_webview(webview);
    webview->resources().add(std::make_shared<Update>(*support::parse_url("https://dl.example/a")));
    ASSERT_EQ(webview->resources().size(), 1u);
    (*builder.settings.on_before_exit)();
    EXPECT_EQ(webview->resources().size(), 0u);
}

// With allowDowngrades set, the comparator accepts 1.2.0+other and 1.1.0 against 1.2.0, but not
// 1.2.0 itself.
TEST(UpdaterBuilderState, ComparatorPrecedence) {
    auto downgrades =
        updater_test::build_app(updater_test::make_context(json{{"pubkey", "k"}, {"allowDowngrades", true}}));
    ASSERT_TRUE(downgrades);
    auto builder = make_updater_builder(downgrades->handle());
    ASSERT_TRUE(builder.version_comparator);
    RemoteRelease release;
    release.version = *support::parse_version("1.2.0+other");
    EXPECT_TRUE((*builder.version_comparator)(*support::parse_version("1.2.0"), release));
    release.version = *support::parse_version("1.2.0");
    EXPECT_FALSE((*builder.version_comparator)(*support::parse_version("1.2.0"), release));
    release.version = *support::parse_version("1.1.0");
    EXPECT_TRUE((*builder.version_comparator)(*support::parse_version("1.2.0"), release));

    // A default_comparator in the plugin builder options wins over allowDowngrades; the builder
    // holds the very same shared pointer.
    UpdaterPluginBuilder options;
    auto never = std::make_shared<const VersionComparatorFn>([](support::Version, RemoteRelease) { return false; });
    options.default_comparator = never;
    auto with_own = updater_test::build_app(
        updater_test::make_context(json{{"pubkey", "k"}, {"allowDowngrades", true}}), std::move(options));
    ASSERT_TRUE(with_own);
    EXPECT_EQ(make_updater_builder(with_own->handle()).version_comparator.get(), never.get());
}

TEST(UpdaterBuilderState, MissingStateEndsTheTask) {
    auto app = updater_test::build_app(updater_test::make_context(json{{"pubkey", "k"}}));
    ASSERT_TRUE(app);
    // A handle made directly with no updater config has no plugin state, and make_updater_builder
    // throws std::logic_error for it.
    auto bare = std::make_shared<shell::AppHandle>(updater_test::make_context(std::nullopt), nullptr, 1);
    EXPECT_THROW(make_updater_builder(bare), std::logic_error);
}

}  // namespace
