#pragma once
// The scripts a web view starts every document with, and the text of page-bound messages.
//
// Page calls travel: page API (page world) → event on `window` whose type carries the
// invoke key → relay (isolated world, top frame only) → script message handler. Answers
// and channel messages travel back through the relay as events of the answer type.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// The isolated script world that alone can reach the native message handler.
inline constexpr const char* kBridgeWorld = "corvane-bridge";
inline constexpr const char* kMessageHandler = "corvane";

// Fresh random key for one web view (32 hex digits).
std::string make_invoke_key();

// The relay script for the bridge world.
std::string relay_script(const std::string& key);

// A global script with the web view's values put in place of the placeholder string
// literals "__CORVANE_IPC_KEY__" and "__CORVANE_WINDOW_LABEL__".
std::string prepare_global_script(std::string_view script, const std::string& key, const std::string& window_label);

// The origin of the page at `uri` as its location.origin spells it, which is what the relay
// sends with every call: "scheme://host[:port]" without a default port, "file://" for files
// and "null" for pages without a host (about:blank, data:), whose origin is opaque. Empty
// when the address cannot be read.
std::string page_origin(const char* uri);

// One page call as the relay hands it over: "<origin>\n<body>", body a JSON object with
// "key", "id", "cmd" and "payload".
struct PageCall {
    std::string origin;
    nlohmann::json id;
    std::string command;
    nlohmann::json payload;
};

// Nothing when the text is malformed or the key is not `key`.
std::optional<PageCall> parse_page_call(std::string_view text, const std::string& key);

// Scripts evaluated in the bridge world to hand the page an answer or a channel message.
std::string answer_script(const nlohmann::json& id, bool ok, const nlohmann::json& value);
std::string answer_script_text(const nlohmann::json& id, bool ok, const std::string& value_text);
std::string channel_script(std::uint32_t channel_id, const nlohmann::json& message);
std::string channel_script_text(std::uint32_t channel_id, const std::string& message_text);

}  // namespace shell
