/*
 * Checks the GTK shell's page-side helpers. parse_page_call accepts a text only when it is an
 * origin line, a newline and a JSON object whose "key" string equals the given key and which has
 * an id and a string "cmd". page_origin reduces a URI to the origin a page reports. The script
 * builders hand values to __corvaneDeliver as JavaScript string literals. make_invoke_key is
 * checked for length, alphabet and freshness.
 */
#include <gtest/gtest.h>

#include <utility>

#include "shell/gtk/page_scripts.hpp"
#include "support/json_parse.hpp"

namespace {

using nlohmann::json;

TEST(PageCall, OnlyMessagesCarryingTheKeyAreTaken) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The origin line and the JSON text are joined by a newline, which the no-origin case below
    // shows is required.
    auto body = [&](json message) { return "corvane://localhost\n" + message.dump(); };

    auto call = shell::parse_page_call(
        body({{"key", key}, {"id", "a-1"}, {"cmd", "updater_mode"}, {"payload", {{"x", 1}}}}), key);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->origin, "corvane://localhost");
    EXPECT_EQ(call->id, "a-1");
    EXPECT_EQ(call->command, "updater_mode");
    EXPECT_EQ(call->payload, (json{{"x", 1}}));

    // Each text fails for one reason, in order: no key, a key differing only in its last
    // character, a numeric key, no id, a numeric cmd, an array instead of an object, no newline
    // after the origin, and JSON cut off mid-object.
    const std::string dropped[] = {
        body({{"id", 1}, {"cmd", "updater_mode"}}),
        body({{"key", "0123456789abcdef0123456789abcdee"}, {"id", 1}, {"cmd", "updater_mode"}}),
        body({{"key", 5}, {"id", 1}, {"cmd", "updater_mode"}}),
        body({{"key", key}, {"cmd", "updater_mode"}}),
        body({{"key", key}, {"id", 1}, {"cmd", 3}}),
        body(json::array({key, 1, "updater_mode"})),
        "corvane://localhost" + json{{"key", key}, {"id", 1}, {"cmd", "x"}}.dump(),  // no origin line
        "corvane://localhost\n{\"key\": \"" + key + "\", ",
    };
    for (const auto& text : dropped) EXPECT_FALSE(shell::parse_page_call(text, key).has_value()) << text;
}

TEST(PageCall, ArgumentsNestedBeyondTheLimitAreDropped) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    auto with_payload = [&](std::size_t depth) {
        return "corvane://localhost\n{\"key\":\"" + key +
               "\",\"id\":1,\"cmd\":\"plugin:updater|check\",\"payload\":" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    // The call's own object is one level.
    auto deepest = shell::parse_page_call(with_payload(support::kMaxJsonDepth - 1), key);
    ASSERT_TRUE(deepest.has_value());
    EXPECT_TRUE(deepest->payload.is_array());
    // With kMaxJsonDepth - 1 brackets plus the call's object the text sits exactly at the limit
    // and is kept; one more bracket goes over it, and a payload 100'000 levels deep is refused the
    // same way.
    EXPECT_FALSE(shell::parse_page_call(with_payload(support::kMaxJsonDepth), key).has_value());
    EXPECT_FALSE(shell::parse_page_call(with_payload(100'000), key).has_value());
}

TEST(PageCall, TheCurrentPageOriginIsSpelledAsThePageSpellsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"corvane://localhost/index.html", "corvane://localhost"},
        {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
        {"http://example.test:80/", "http://example.test"},
        {"https://example.test:443/", "https://example.test"},
        {"https://example.test:8443/", "https://example.test:8443"},
        {"about:blank", "null"},
        {"data:text/html,%3Cp%3Ehi%3C/p%3E", "null"},
        {"file:///tmp/page.html", "file://"},
        {"not a uri", ""},
    };
    for (const auto& [uri, origin] : cases) EXPECT_EQ(shell::page_origin(uri), origin) << uri;
    EXPECT_EQ(shell::page_origin(nullptr), "");
}

TEST(PageScripts, ValuesReplaceThePlaceholdersAsStringLiterals) {
    // Only placeholders written inside double quotes are replaced, quotes included, by a JSON
    // string literal: the quote in the label is escaped and "</script>" passes as it is, while the
    // bare third placeholder stays.
    auto script = shell::prepare_global_script(
        "const KEY = \"__CORVANE_IPC_KEY__\"; const LABEL = \"__CORVANE_WINDOW_LABEL__\"; const X = __CORVANE_IPC_KEY__;",
        "abc", "ma\"in</script>");
    EXPECT_EQ(script, "const KEY = \"abc\"; const LABEL = \"ma\\\"in</script>\"; const X = __CORVANE_IPC_KEY__;");
}

TEST(PageScripts, AnswersSurviveTextThatIsNotUtf8) {
    std::string script;
    // The invalid byte 0xff must not make serialising throw; it reaches the envelope's value as
    // U+FFFD, the bytes ef bf bd.
    ASSERT_NO_THROW(script = shell::answer_script("a-2", false, std::string("bad \xff byte")));
    const std::string prefix = "__corvaneDeliver(", suffix = ");";
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script;
    auto literal = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // The call's argument is a JSON string literal whose content is the envelope, so it is parsed
    // twice.
    auto inner = json::parse(json::parse(literal).get<std::string>());
    EXPECT_EQ(inner["kind"], "answer");
    EXPECT_EQ(inner["id"], "a-2");
    EXPECT_EQ(inner["ok"], false);
    EXPECT_EQ(inner["value"], "bad \xef\xbf\xbd byte");
}

// Texts given as JSON reach the page with their keys in the order written.
TEST(PageScripts, JsonTextsKeepTheirKeyOrder) {
    const std::string prefix = "__corvaneDeliver(", suffix = ");";
    auto envelope = [&](const std::string& script) {
        return json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()))
            .get<std::string>();
    };
    // The value text is spliced in as written; re-serialising it through nlohmann::json, whose
    // objects keep their keys sorted, would put currentVersion before rid.
    EXPECT_EQ(envelope(shell::answer_script_text("a-3", true, R"({"rid":1,"currentVersion":"0.3.0"})")),
              R"({"kind":"answer","id":"a-3","ok":true,"value":{"rid":1,"currentVersion":"0.3.0"}})");
    EXPECT_EQ(envelope(shell::channel_script_text(4, R"({"event":"Started","data":{"contentLength":null}})")),
              R"({"kind":"channel","id":4,"message":{"event":"Started","data":{"contentLength":null}}})");
}

TEST(PageScripts, InvokeKeysAreFreshAndHex) {
    auto first = shell::make_invoke_key(), second = shell::make_invoke_key();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

}  // namespace
