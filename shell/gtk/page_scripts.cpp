/*
 * Produces the text that crosses the page bridge. It makes the random per-window key and the relay
 * script, and substitutes the key and label into global scripts. It computes the origin string
 * each call is compared with and parses a relay message into a call. It also builds the script
 * lines that carry answers and channel messages back. A relay message is the page origin, a
 * newline, then a JSON body; each outgoing script calls the relay's delivery function with one
 * JSON string argument.
 */
#include "shell/gtk/page_scripts.hpp"

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <stdexcept>

#include "support/json_parse.hpp"
#include "support/text.hpp"

namespace shell {

namespace {

std::string dump(const nlohmann::json& value) {
    // Text from plugins may hold invalid UTF-8; it must not stop the answer.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string make_invoke_key() {
    // 16 random bytes, written as 32 lowercase hex characters.
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so it loops until full; a failure throws
        // instead of returning a partial key.
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) throw std::runtime_error("getrandom failed");
        filled += static_cast<std::size_t>(got);
    }
    std::string key;
    for (unsigned char byte : bytes) key += support::hex_byte(byte, support::HexCase::Lower);
    return key;
}

std::string relay_script(const std::string& key) {
    std::string script = R"JS((function () {
  "use strict";
  const handler = window.webkit.messageHandlers[HANDLER];
  const answerType = "corvane:answer:" + KEY;
  // Only scripts that can reach this very window can dispatch on it, and the event type
  // carries the key; frames never run in this world.
  window.addEventListener("corvane:invoke:" + KEY, (event) => {
    if (event.target !== window || typeof event.data !== "string") return;
    handler.postMessage(location.origin + "\n" + event.data);
  });
  globalThis.__corvaneDeliver = (text) => {
    window.dispatchEvent(new MessageEvent(answerType, { data: text }));
  };
})();
)JS";
    // The placeholders become JSON string literals, so the values appear quoted in the script.
    support::replace_all(script, "HANDLER", dump(kMessageHandler));
    support::replace_all(script, "KEY", dump(key));
    return script;
}

std::string prepare_global_script(std::string_view script, const std::string& key, const std::string& window_label) {
    std::string prepared(script);
    // Only the quoted placeholders are replaced, so a literal "__CORVANE_WINDOW_LABEL__" with
    // label main becomes "main".
    support::replace_all(prepared, "\"__CORVANE_IPC_KEY__\"", dump(key));
    support::replace_all(prepared, "\"__CORVANE_WINDOW_LABEL__\"", dump(window_label));
    return prepared;
}

std::string page_origin(const char* uri) {
    if (!uri) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // An unparsable URI gives an empty origin.
    if (!parsed) return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (host && *host) {
        origin = std::string(scheme) + "://" + host;
        int port = g_uri_get_port(parsed);
        bool default_port =
            (port == 80 && origin.starts_with("http://")) || (port == 443 && origin.starts_with("https://"));
        if (port > 0 && !default_port) origin += ":" + std::to_string(port);
    } else {
        // As the page spells them: otherwise such a page's calls never match it and are never answered.
        origin = g_ascii_strcasecmp(scheme, "file") == 0 ? "file://" : "null";
    }
    g_uri_unref(parsed);
    return origin;
}

std::optional<PageCall> parse_page_call(std::string_view text, const std::string& key) {
    // The text before the first newline is the origin and the rest is the body; a message with no
    // newline is dropped.
    auto newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    nlohmann::json body;
    try {
        body = support::parse_json(text.substr(newline + 1));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!body.is_object()) return std::nullopt;
    auto found_key = body.find("key");
    auto cmd = body.find("cmd");
    auto id = body.find("id");
    // The key must match exactly and cmd must be a string; id may be any JSON value and is echoed
    // back in the answer.
    if (found_key == body.end() || !found_key->is_string() || found_key->get_ref<const std::string&>() != key)
        return std::nullopt;
    if (cmd == body.end() || !cmd->is_string() || id == body.end()) return std::nullopt;
    PageCall call;
    call.origin = std::string(text.substr(0, newline));
    call.id = *id;
    call.command = cmd->get<std::string>();
    auto payload = body.find("payload");
    // A missing payload becomes an empty object.
    call.payload = payload == body.end() ? nlohmann::json::object() : std::move(*payload);
    return call;
}

// The envelope is written as text so that a value given as JSON text keeps its key order.
std::string answer_script_text(const nlohmann::json& id, bool ok, const std::string& value_text) {
    // value_text is inserted verbatim, so it must already be valid JSON. The whole envelope is
    // then dumped as one JS string literal.
    std::string message = "{\"kind\":\"answer\",\"id\":" + dump(id) + ",\"ok\":" + (ok ? "true" : "false") +
                          ",\"value\":" + value_text + "}";
    return "__corvaneDeliver(" + dump(message) + ");";
}

std::string answer_script(const nlohmann::json& id, bool ok, const nlohmann::json& value) {
    return answer_script_text(id, ok, dump(value));
}

std::string channel_script_text(std::uint32_t channel_id, const std::string& message_text) {
    std::string envelope =
        "{\"kind\":\"channel\",\"id\":" + std::to_string(channel_id) + ",\"message\":" + message_text + "}";
    return "__corvaneDeliver(" + dump(envelope) + ");";
}

std::string channel_script(std::uint32_t channel_id, const nlohmann::json& message) {
    return channel_script_text(channel_id, dump(message));
}

}  // namespace shell
