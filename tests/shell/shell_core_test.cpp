/*
 * Builds a shell::App from the default Builder plus a probe plugin. A context grants a fixed list
 * of commands to local pages in the "main" window. Calls go through App::handle_invoke from
 * FakeWebview pages, and each answer is read back through fixtures::Answer. The routing cases
 * trace the outcomes. A granted command with no handler gives "not found", and an ungranted one
 * gives "not allowed by ACL". A thrown exception becomes an error answer unless the call was
 * already answered. Separate tests cover plugin order and setup, ManagedState, InvokeResolver's
 * single answer, ResourceTable, ArgReader and glob_match.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "tests/fixtures/answer.hpp"

namespace {

using fixtures::Answer;
using nlohmann::json;

// Records each channel message in `sent` so tests can inspect it. The fake has no window.
class FakeWebview final : public shell::Webview {
public:
    explicit FakeWebview(shell::CallerInfo caller) : caller_(std::move(caller)) {}
    std::string label() const override { return caller_.webview_label; }
    std::shared_ptr<shell::WindowHandle> window() const override { return nullptr; }
    shell::CallerInfo caller() const override { return caller_; }
    void send_channel_message(std::uint32_t id, json message) override { sent.emplace_back(id, std::move(message)); }
    std::vector<std::pair<std::uint32_t, json>> sent;

private:
    shell::CallerInfo caller_;
};

std::shared_ptr<FakeWebview> main_page() {
    // A local page in window "main". RemotePagesAndOtherWindowsAreRefused changes the flag to
    // false with an https URL, or changes the labels, to get refusals.
    return std::make_shared<FakeWebview>(shell::CallerInfo{"main", "main", true, "corvane://localhost/"});
}

// The probe plugin's configuration {"answer": 42} reaches its setup. "plugin:probe|other" is left
// out of the grants so it is refused by ACL. "plugin:probe|unknown" and "plugin:ghost|x" are
// granted but nothing handles them, so they answer "not found".
shell::Context test_context() {
    shell::Context context;
    context.config.product_name = "Test";
    context.config.plugins["probe"] = json{{"answer", 42}};
    context.package_info.version = *support::parse_version("1.2.3");
    shell::ResolvedAccess access;
    // One grant, for local origin and window "main", is shared by every listed command.
    shell::CommandGrant grant{{shell::OriginKind::Local, ""}, {"main"}, {}, std::nullopt};
    for (const char* command :
         {"plugin:probe|echo", "plugin:probe|unknown", "plugin:probe|throw", "plugin:probe|throw_other",
          "plugin:probe|answer_then_throw", "plugin:app|version", "plugin:resources|close", "plugin:ghost|x"})
        access.grants[command] = {grant};
    context.access_authority = std::make_shared<shell::AccessAuthority>(shell::ManifestTable{}, access);
    return context;
}

// Shared through a shared_ptr with the setup lambda, so the test reads it after the app is built.
struct ProbeLog {
    int setups = 0;
    bool env_present_at_setup = false;
    json config_seen;
};

// The config reader passes the JSON through unchanged. The invoke handler returns false for any
// command not in `tasks`, which gives "not found". Otherwise it runs the task through spawn.
std::unique_ptr<shell::Plugin> probe_plugin(std::shared_ptr<ProbeLog> log) {
    return shell::PluginBuilder<json>("probe")
        .config_reader([](json value) -> std::expected<json, std::string> { return value; })
        .setup([log](shell::AppHandle& app, const json& config) {
            ++log->setups;
            log->env_present_at_setup = app.state<shell::Env>() != nullptr;
            log->config_seen = config;
        })
        .invoke_handler([](shell::Invoke& call) {
            auto resolver = call.resolver;
            auto payload = call.message.payload;
            const std::map<std::string, std::function<void()>> tasks = {
                {"echo", [resolver, payload] { resolver.resolve(payload); }},
                {"throw", [] { throw std::runtime_error("boom"); }},
                {"throw_other", [] { throw 7; }},
                {"answer_then_throw",
                 [resolver] {
                     resolver.resolve("answered");
                     throw std::runtime_error("after the answer");
                 }},
            };
            auto task = tasks.find(call.message.command);
            if (task == tasks.end()) return false;
            // spawn is given the resolver, so a task that throws can still answer its call.
            call.app->spawn(resolver, task->second);
            return true;
        })
        .build();
}

std::unique_ptr<shell::App> build_app(std::shared_ptr<ProbeLog> log, shell::InvokeHandler handler = {}) {
    auto builder = shell::Builder::default_builder();
    builder.plugin(probe_plugin(std::move(log)));
    if (handler) builder.invoke_handler(std::move(handler));
    auto app = std::move(builder).build(test_context());
    EXPECT_TRUE(app.has_value());
    return std::move(*app);
}

TEST(ShellBuilder, SameNameReplacesAndKeepsOrder) {
    auto builder = shell::Builder::default_builder();
    builder.plugin(shell::PluginBuilder<>("a").build());
    builder.plugin(shell::PluginBuilder<>("b").build());
    builder.plugin(shell::PluginBuilder<>("c").build());
    builder.plugin(shell::PluginBuilder<>("a").build());
    // Adding "a" again removes the first "a" and appends the new one, giving b, c, a.
    EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(ShellBuilder, StoreOrderAndOneSetupAfterCorePlugins) {
    auto log = std::make_shared<ProbeLog>();
    auto app = build_app(log);
    // The user plugin comes first, then the core plugins. Setup runs once, and Env is already
    // present when it does.
    EXPECT_EQ(app->plugin_names(), (std::vector<std::string>{"probe", "path", "event", "window", "webview", "app",
                                                             "resources", "image", "menu", "__CORVANE_CHANNEL__"}));
    EXPECT_EQ(log->setups, 1);
    EXPECT_TRUE(log->env_present_at_setup);
    EXPECT_EQ(log->config_seen, (json{{"answer", 42}}));
    ASSERT_NE(app->handle()->state<shell::Env>(), nullptr);
    EXPECT_FALSE(app->handle()->state<shell::Env>()->args.empty());
}

TEST(ShellBuilder, SetupRunsOnlyOnFirstInitialisation) {
    auto log = std::make_shared<ProbeLog>();
    auto plugin = probe_plugin(log);
    // The app uses its own log, so `log` counts only the two initialize calls below.
    auto app = build_app(std::make_shared<ProbeLog>());
    ASSERT_TRUE(plugin->initialize(*app->handle(), json{{"answer", 1}}).has_value());
    ASSERT_TRUE(plugin->initialize(*app->handle(), json{{"answer", 2}}).has_value());
    EXPECT_EQ(log->setups, 1);
    // The second initialize keeps the first configuration and does not run setup again.
    EXPECT_EQ(log->config_seen, (json{{"answer", 1}}));
}

TEST(ShellBuilder, ConfigurationErrorNamesThePlugin) {
    auto builder = shell::Builder::default_builder();
    builder.plugin(shell::PluginBuilder<json>("updater")
                       .config_reader([](json) -> std::expected<json, std::string> {
                           return std::unexpected("missing field `pubkey`");
                       })
                       .build());
    auto app = std::move(builder).build(test_context());
    ASSERT_FALSE(app.has_value());
    // The reader's text is wrapped with the plugin name and its configuration key.
    EXPECT_EQ(app.error().debug(),
              "PluginInitialization(\"updater\", \"Error deserializing 'plugins.updater' within your Corvane "
              "configuration: missing field `pubkey`\")");
}

TEST(ManagedState, FirstValueStays) {
    shell::ManagedState state;
    EXPECT_TRUE(state.manage(std::string("first")));
    // A second manage of the same type returns false and keeps "first". try_get of a type never
    // managed gives nullptr.
    EXPECT_FALSE(state.manage(std::string("second")));
    EXPECT_EQ(*state.try_get<std::string>(), "first");
    EXPECT_EQ(state.try_get<int>(), nullptr);
}

// Each command called with {"x": 1} from `page`, and the answer it gets.
struct CallCase {
    std::string command;
    bool ok;
    json value;
};

// Every call sends {"x": 1}, which is why echo answers with that object.
void expect_answers(shell::App& app, const std::shared_ptr<FakeWebview>& page, const std::vector<CallCase>& cases) {
    for (const auto& c : cases) {
        Answer answer;
        app.handle_invoke(page, c.command, json{{"x", 1}}, answer.resolver());
        auto response = answer.get();
        EXPECT_EQ(response.ok, c.ok) << c.command;
        EXPECT_EQ(response.value, c.value) << c.command;
    }
}

TEST(Routing, AnswersByAddress) {
    auto log = std::make_shared<ProbeLog>();
    auto app = build_app(log, [](shell::Invoke call) {
        if (call.message.command != "own") return false;
        call.resolver.resolve("own answer");
        return true;
    });
    auto page = main_page();
    // "Own" shows matching is case-sensitive. The channel fetch is expected to answer null
    // although it is not in the grant list.
    const std::vector<CallCase> cases = {
        {"own", true, "own answer"},
        {"Own", false, "Command Own not found"},
        {"plugin:probe|echo", true, json{{"x", 1}}},
        {"plugin:probe|unknown", false, "Command plugin:probe|unknown not found"},
        {"plugin:ghost|x", false, "Command plugin:ghost|x not found"},
        {"plugin:probe|other", false, "Command plugin:probe|other not allowed by ACL"},
        {"plugin:app|version", true, "1.2.3"},
        {"plugin:__CORVANE_CHANNEL__|fetch", true, nullptr},
    };
    expect_answers(*app, page, cases);
}

// A command that ends with an exception still answers its call, whether it runs on a worker or
// while it is dispatched; a call answered before the exception keeps that answer. The workers
// carry on.
TEST(Routing, CommandThatThrowsAnswersWithAnError) {
    // This handler throws while the call is being dispatched, not from a worker.
    auto app = build_app(std::make_shared<ProbeLog>(), [](shell::Invoke call) -> bool {
        if (call.message.command == "own") throw std::runtime_error("own boom");
        return false;
    });
    auto page = main_page();
    // A non-std exception gives the message with no suffix. answer_then_throw keeps its first
    // answer. The echo at the end shows the workers still run.
    const std::vector<CallCase> cases = {
        {"plugin:probe|throw", false, "a command task failed: boom"},
        {"plugin:probe|throw_other", false, "a command task failed"},
        {"plugin:probe|answer_then_throw", true, "answered"},
        {"own", false, "a command task failed: own boom"},
        {"plugin:probe|echo", true, json{{"x", 1}}},
    };
    expect_answers(*app, page, cases);
}

TEST(Routing, RemotePagesAndOtherWindowsAreRefused) {
    auto app = build_app(std::make_shared<ProbeLog>(), [](shell::Invoke call) {
        call.resolver.resolve("reached");
        return true;
    });
    auto remote = std::make_shared<FakeWebview>(shell::CallerInfo{"main", "main", false, "https://example.com/"});
    auto other = std::make_shared<FakeWebview>(shell::CallerInfo{"other", "other", true, "corvane://localhost/"});
    // A remote page is refused even for the app's own command. The other window is refused a
    // plugin command because the grant names only "main". A local page in that window still
    // reaches the own handler below.
    for (const auto& [page, command] : std::vector<std::pair<std::shared_ptr<FakeWebview>, std::string>>{
             {remote, "updater_mode"}, {remote, "plugin:probe|echo"}, {other, "plugin:probe|echo"}}) {
        Answer answer;
        app->handle_invoke(page, command, json::object(), answer.resolver());
        auto response = answer.get();
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.value, "Command " + command + " not allowed by ACL");
    }
    Answer local;
    app->handle_invoke(other, "updater_mode", json::object(), local.resolver());
    EXPECT_EQ(local.get().value, "reached");
}

TEST(Resolver, AnswersExactlyOnce) {
    std::atomic<int> calls{0};
    shell::InvokeResolver resolver([&](shell::InvokeResponse) { ++calls; });
    // The copy and the original are expected to share one answered state. Eight threads call both,
    // and the callback runs once.
    auto copy = resolver;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            copy.resolve(i);
            resolver.reject("late");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(resolver.answered());
}

// The counter lives in its own shared_ptr, so the test can read it after dropping the Apple.
struct Apple final : shell::Resource {
    std::string_view type_name() const override { return "test::Apple"; }
    void close() override { ++*closed; }
    std::shared_ptr<int> closed = std::make_shared<int>(0);
};
// Pear does not override close.
struct Pear final : shell::Resource {
    std::string_view type_name() const override { return "test::Pear"; }
};

TEST(Resources, TypesAreToldApartAndClosed) {
    shell::ResourceTable table;
    auto apple = std::make_shared<Apple>();
    auto closed = apple->closed;
    auto apple_id = table.add(apple);
    auto pear_id = table.add(std::make_shared<Pear>());
    EXPECT_NE(apple_id, pear_id);
    EXPECT_TRUE(table.get<Apple>(apple_id).has_value());
    // Asking with the wrong type gives the same message as an unknown id.
    EXPECT_EQ(table.get<Pear>(apple_id).error(), "The resource id " + std::to_string(apple_id) + " is invalid.");
    EXPECT_EQ(table.get<Apple>(7777).error(), "The resource id 7777 is invalid.");
    // The test drops its own pointer first; the count is read through `closed`.
    apple.reset();
    ASSERT_TRUE(table.close(apple_id).has_value());
    EXPECT_EQ(*closed, 1);
    // Once closed, the id is gone, so a second close fails.
    EXPECT_FALSE(table.close(apple_id).has_value());
    table.clear();
    EXPECT_EQ(table.size(), 0u);
}

TEST(Resources, CloseCommandAndCleanupBeforeExit) {
    auto app = build_app(std::make_shared<ProbeLog>());
    auto page = main_page();
    app->handle()->add_webview(page);
    // A second resource is never closed by command; cleanup_before_exit is expected to empty the
    // table.
    auto rid = page->resources().add(std::make_shared<Pear>());
    page->resources().add(std::make_shared<Pear>());

    Answer closed;
    app->handle_invoke(page, "plugin:resources|close", json{{"rid", rid}}, closed.resolver());
    EXPECT_TRUE(closed.get().ok);
    Answer again;
    app->handle_invoke(page, "plugin:resources|close", json{{"rid", rid}}, again.resolver());
    EXPECT_EQ(again.get().value, "The resource id " + std::to_string(rid) + " is invalid.");

    app->handle()->cleanup_before_exit();
    EXPECT_EQ(page->resources().size(), 0u);
}

TEST(Arguments, ChannelsAndTypes) {
    auto page = main_page();
    // "__CHANNEL__:17" gives channel id 17, while "__CHANNEL__:x" is refused. -1 fails as a u32,
    // and null is read as an absent optional.
    json payload = {{"onEvent", "__CHANNEL__:17"}, {"bad", "__CHANNEL__:x"}, {"rid", -1}, {"timeout", nullptr}};
    shell::ArgReader reader("download", payload, page);
    auto channel = reader.required_channel("onEvent");
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ(channel->id(), 17u);
    channel->send(json{{"event", "Finished"}});
    ASSERT_EQ(page->sent.size(), 1u);
    EXPECT_EQ(page->sent[0].first, 17u);
    EXPECT_FALSE(reader.required_channel("bad").has_value());
    EXPECT_FALSE(reader.required_u32("rid").has_value());
    EXPECT_NE(reader.required_u32("missing").error().find("missing required key missing"), std::string::npos);
    // The outer result succeeds and holds an empty optional for null.
    EXPECT_FALSE(reader.optional_u64("timeout")->has_value());
}

TEST(Glob, LiteralAndWildcards) {
    EXPECT_TRUE(shell::glob_match("main", "main"));
    EXPECT_FALSE(shell::glob_match("main", "main2"));
    EXPECT_TRUE(shell::glob_match("ma*", "main"));
    EXPECT_TRUE(shell::glob_match("m?in", "main"));
    // An empty pattern does not match a non-empty name.
    EXPECT_FALSE(shell::glob_match("", "main"));
}

}  // namespace
