/*
 * Tests the plugin wiring around the updater. It checks that build_updater_plugin reports its
 * name, that a null or insecure config stops the shell build with a PluginInitialization error,
 * and that updater_plugin_setup merges UpdaterPluginBuilder options into the stored UpdaterState.
 * It also checks that a second setup keeps the first state and that updater_invoke_handler accepts
 * only exact command names. Passing std::nullopt to make_context yields the same "invalid type:
 * null" message that reading null gives.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "plugins/updater/plugin_entry.hpp"
#include "test_support.hpp"
#include "tests/fixtures/answer.hpp"

namespace {

using namespace updater;
using updater_test::json;

// The second error field prefixes the reader's own message with the config path. The http endpoint
// case shows that the https rule is already enforced at build time.
TEST(UpdaterPlugin, NameAndConfigurationError) {
    EXPECT_EQ(build_updater_plugin(new_updater_plugin_builder())->name(), "updater");

    auto app_builder = shell::Builder::default_builder();
    app_builder.plugin(build_updater_plugin(new_updater_plugin_builder()));
    auto built = std::move(app_builder).build(updater_test::make_context(std::nullopt));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind, "PluginInitialization");
    ASSERT_EQ(built.error().fields.size(), 2u);
    EXPECT_EQ(built.error().fields[1],
              "Error deserializing 'plugins.updater' within your Corvane configuration: invalid type: null, expected "
              "struct Config");

    // A fresh builder is made here because the first one was moved into build.
    auto insecure = shell::Builder::default_builder();
    insecure.plugin(build_updater_plugin(new_updater_plugin_builder()));
    auto refused = std::move(insecure).build(
        updater_test::make_context(json{{"pubkey", "k"}, {"endpoints", {"http://u.example/latest.json"}}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().fields[1],
              "Error deserializing 'plugins.updater' within your Corvane configuration: The configured updater "
              "endpoint must use a secure protocol like `https`.");
}

// A builder pubkey replaces the one from the config. Builder installer_args are appended after the
// config's, so /A is followed by /X and /Y. target and the headers are stored in the state as
// given, and the header insert must succeed before the app is built.
TEST(UpdaterPlugin, SetupAppliesBuilderOptions) {
    UpdaterPluginBuilder options;
    options.pubkey = "builder-key";
    options.installer_args = {"/X", "/Y"};
    options.target = "beta-channel";
    ASSERT_TRUE(options.headers.insert("X-Client", "ovalin").has_value());
    auto app = updater_test::build_app(
        updater_test::make_context(json{{"pubkey", "config-key"}, {"windows", {{"installerArgs", {"/A"}}}}}),
        std::move(options));
    ASSERT_TRUE(app);
    auto state = app->handle()->state<UpdaterState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->config.pubkey, "builder-key");
    ASSERT_TRUE(state->config.windows.has_value());
    EXPECT_EQ(state->config.windows->installer_args, (std::vector<std::string>{"/A", "/X", "/Y"}));
    EXPECT_EQ(state->target, "beta-channel");
    EXPECT_EQ(state->headers.get("X-Client"), "ovalin");

    // Without a "windows" section the builder's arguments go nowhere.
    UpdaterPluginBuilder args_only;
    // The pubkey stays "k" because this builder sets none. Its installer_args are dropped because
    // there is no windows section to append them to.
    args_only.installer_args = {"/X"};
    auto plain = updater_test::build_app(updater_test::make_context(json{{"pubkey", "k"}}), std::move(args_only));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->handle()->state<UpdaterState>()->config.pubkey, "k");
    EXPECT_FALSE(plain->handle()->state<UpdaterState>()->config.windows.has_value());
}

TEST(UpdaterPlugin, SecondSetupKeepsTheFirstState) {
    auto app = updater_test::build_app(updater_test::make_context(json{{"pubkey", "first"}}));
    ASSERT_TRUE(app);
    Config other;
    other.pubkey = "second";
    // The state was already set by the first setup, so this call with pubkey "second" leaves the
    // stored pubkey as "first".
    updater_plugin_setup(UpdaterPluginBuilder{}, *app->handle(), other);
    EXPECT_EQ(app->handle()->state<UpdaterState>()->config.pubkey, "first");
}

// Names match only exactly: other case, trailing spaces, prefixes, extensions and near-misses all
// return false. A refused call must never answer; the 20 ms wait only shows that no answer arrived
// in that time.
TEST(UpdaterPlugin, DispatchesExactNamesOnly) {
    auto app = updater_test::build_app(updater_test::make_context(json{{"pubkey", "k"}}));
    ASSERT_TRUE(app);
    auto webview = std::make_shared<updater_test::FakeWebview>();

    for (const char* name :
         {"Check", "check ", "CHECK", "checks", "chec", "Install", "downloak", "download ", "download_and_instalx",
          "Download_and_install", "download-and-install", "", "update", "download_and_install_"}) {
        fixtures::Answer answer;
        shell::Invoke call{{name, json::object()}, webview, app->handle(), answer.resolver(), {}};
        EXPECT_FALSE(updater_invoke_handler(call)) << '"' << name << '"';
        EXPECT_FALSE(answer.arrives_within(std::chrono::milliseconds(20))) << name;
    }

    // Each known name is taken, runs on a worker and answers once. "check" here has no
    // endpoints configured, so its answer names that.
    for (const char* name : {"check", "download", "install", "download_and_install"}) {
        fixtures::Answer answer;
        shell::Invoke call{{name, json::object()}, webview, app->handle(), answer.resolver(), {}};
        EXPECT_TRUE(updater_invoke_handler(call)) << name;
        auto response = answer.get();
        // The config holds only a pubkey, so each of the four commands answers with an error
        // string rather than a result.
        EXPECT_FALSE(response.ok) << name;
        ASSERT_TRUE(response.value.is_string()) << name;
        if (std::string(name) == "check") {
            EXPECT_EQ(response.value.get<std::string>(), "Updater does not have any endpoints set.");
        }
    }
}

}  // namespace
