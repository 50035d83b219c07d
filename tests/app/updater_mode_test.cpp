/*
 * Checks how the application reports its updater mode. A table drives updater_mode_of over many
 * shapes of the updater entry. A minimal App answers "updater_mode" through app::invoke_handler;
 * it is built from a context whose only set content is the plugins map. FakeWebview supplies a
 * local caller for the main window, and call returns whatever response handle_invoke passes to the
 * resolver from fixtures::Answer.
 */
#include <gtest/gtest.h>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "src/invoke_handler.hpp"
#include "src/updater_mode.hpp"
#include "tests/fixtures/answer.hpp"

namespace {

using nlohmann::json;

TEST(UpdaterMode, DecidesFromTheShapeOfEndpointsAndPubkey) {
    struct Case {
        const char* name;
        json updater;
        const char* mode;
    };
    const json endpoint = json::array({"https://example.test/latest.json"});
    // The cases fix the rule. "live" needs endpoints to be a non-empty array, whatever its
    // elements, and pubkey a string with at least one character outside white space; U+200B and
    // the overlong byte forms count as non-space here. An entry that is not an object, one with
    // neither key, or null endpoints with an empty pubkey gives "preview". Every other mix gives
    // "incomplete".
    const Case cases[] = {
        {"both configured", {{"endpoints", endpoint}, {"pubkey", "a2V5"}}, "live"},
        {"empty endpoints", {{"endpoints", json::array()}, {"pubkey", "a2V5"}}, "incomplete"},
        {"blank pubkey of spaces and tabs", {{"endpoints", endpoint}, {"pubkey", " \t \t"}}, "incomplete"},
        {"pubkey of ideographic spaces", {{"endpoints", endpoint}, {"pubkey", "\u3000\u3000"}}, "incomplete"},
        {"pubkey of no-break spaces", {{"endpoints", endpoint}, {"pubkey", "\u00a0"}}, "incomplete"},
        {"pubkey of every other white space",
         {{"endpoints", endpoint}, {"pubkey", "\n\v\f\r\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f"}},
         "incomplete"},
        {"zero-width space is not white space", {{"endpoints", endpoint}, {"pubkey", "\u200b"}}, "live"},
        {"overlong forms of space and next line are not white space",
         {{"endpoints", endpoint}, {"pubkey", "\xC0\xA0\xE0\x82\x85"}},
         "live"},
        {"spaces around a character", {{"endpoints", endpoint}, {"pubkey", "  k  "}}, "live"},
        {"endpoints as one string", {{"endpoints", "https://example.test/"}, {"pubkey", "k"}}, "incomplete"},
        {"endpoints holding a null", {{"endpoints", json::array({nullptr})}, {"pubkey", "k"}}, "live"},
        {"endpoints holding an empty string", {{"endpoints", json::array({""})}, {"pubkey", "k"}}, "live"},
        {"pubkey a number", {{"endpoints", endpoint}, {"pubkey", 7}}, "incomplete"},
        {"pubkey an array", {{"endpoints", endpoint}, {"pubkey", json::array({"k"})}}, "incomplete"},
        {"pubkey an object", {{"endpoints", endpoint}, {"pubkey", {{"k", "v"}}}}, "incomplete"},
        {"only a pubkey", {{"pubkey", "k"}}, "incomplete"},
        {"neither", json::object(), "preview"},
        {"null endpoints and empty pubkey", {{"endpoints", nullptr}, {"pubkey", ""}}, "preview"},
        {"updater null", nullptr, "preview"},
        {"updater an array", json::array({endpoint, "k"}), "preview"},
        {"updater a string", "live", "preview"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::updater_mode_of(c.updater), c.mode) << c.name;
}

class FakeWebview final : public shell::Webview {
public:
    std::string label() const override { return "main"; }
    std::shared_ptr<shell::WindowHandle> window() const override { return nullptr; }
    // A local caller for the main window and webview; the tests never use its window or its
    // messages.
    shell::CallerInfo caller() const override { return {"main", "main", true, "corvane://localhost/index.html"}; }
    void send_channel_message(std::uint32_t, json) override {}
};

shell::InvokeResponse call(shell::App& app, const std::string& command, json payload = json::object()) {
    fixtures::Answer answer;
    app.handle_invoke(std::make_shared<FakeWebview>(), command, std::move(payload), answer.resolver());
    return answer.get();
}

std::unique_ptr<shell::App> app_with_plugins(std::map<std::string, json> plugins) {
    shell::Context context;
    // Only the plugins map is set; every other part of the context keeps its default.
    context.config.plugins = std::move(plugins);
    auto builder = shell::Builder::default_builder();
    builder.invoke_handler(app::invoke_handler);
    auto app = std::move(builder).build(std::move(context));
    EXPECT_TRUE(app.has_value());
    return std::move(*app);
}

TEST(InvokeHandler, AnswersUpdaterModeByExactNameOnly) {
    auto app =
        app_with_plugins({{"updater", {{"endpoints", json::array({"https://example.test/"})}, {"pubkey", "k"}}}});

    auto live = call(*app, "updater_mode");
    EXPECT_TRUE(live.ok);
    EXPECT_EQ(live.value, "live");
    // Arguments change nothing.
    EXPECT_EQ(call(*app, "updater_mode", json{{"pubkey", ""}, {"endpoints", json::array()}}).value, "live");

    for (const char* other : {"Updater_mode", "UPDATER_MODE", "updater_mode ", " updater_mode", "updater_mod",
                              "updater", "", "updater_mode\n"}) {
        auto refused = call(*app, other);
        EXPECT_FALSE(refused.ok) << other;
        // The refusal repeats the name as given, e.g. "Command updater not found".
        EXPECT_EQ(refused.value, std::string("Command ") + other + " not found");
    }
}

TEST(InvokeHandler, UpdaterEntryOfAnotherShapeAnswersPreview) {
    auto app = app_with_plugins({{"updater", nullptr}});
    // A null updater entry gives "preview", the same answer updater_mode_of gives for it.
    EXPECT_EQ(call(*app, "updater_mode").value, "preview");
}

TEST(InvokeHandlerDeathTest, MissingUpdaterEntryPanics) {
    auto app = app_with_plugins({});
    // With no updater entry at all, the process exits with code 101 and prints "no entry found for
    // key" instead of answering a mode.
    EXPECT_EXIT(call(*app, "updater_mode"), testing::ExitedWithCode(101), "no entry found for key");
}

}  // namespace
