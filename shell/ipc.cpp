/*
 * Implements the one-time resolver, channel sends and typed argument reading for page calls.
 * Copies of a resolver share one block whose atomic flag lets only the first answer reach the
 * responder, from whichever thread it comes. Channels forward to the webview through a weak
 * pointer, so a message to a closed page is dropped. ArgReader looks keys up in the payload,
 * treats null as absent, and turns a wrong type into an error text naming the key and the command.
 */
#include "shell/ipc.hpp"

#include <charconv>
#include <limits>

#include "support/json_reader.hpp"

namespace shell {

InvokeResolver::InvokeResolver(Responder responder) : shared_(std::make_shared<Shared>()) {
    shared_->responder = std::move(responder);
}

void InvokeResolver::respond(InvokeResponse response) const {
    // `exchange` sets the flag and returns its old value, so only the first caller sees false; an
    // empty responder still counts as answered.
    if (shared_->answered.exchange(true)) return;
    if (shared_->responder) shared_->responder(std::move(response));
}

void InvokeResolver::resolve(nlohmann::json value) const { respond({true, std::move(value), {}}); }
void InvokeResolver::resolve_text(std::string json_text) const {
    // Written by a plugin; values from outside inside it were parsed with the depth limit.
    auto value = nlohmann::json::parse(json_text);
    // `value` holds the parsed form, while `text` carries the exact text and key order to the
    // page.
    respond({true, std::move(value), std::move(json_text)});
}
void InvokeResolver::reject(nlohmann::json error) const { respond({false, std::move(error), {}}); }
bool InvokeResolver::answered() const { return shared_->answered.load(); }

void Channel::send(nlohmann::json message) const {
    // `lock` fails once the webview is gone, and the message is dropped.
    if (auto webview = webview_.lock()) webview->send_channel_message(id_, std::move(message));
}

void Channel::send_text(std::string json_text) const {
    if (auto webview = webview_.lock()) webview->send_channel_text(id_, std::move(json_text));
}

const nlohmann::json* ArgReader::find(const std::string& key) const {
    // A payload that is not an object has no keys: every optional argument reads absent and every
    // required one reports missing.
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    // A null value counts as missing, so {"x": null} behaves like {}.
    if (it == payload_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string ArgReader::error(const std::string& key, const std::string& reason) const {
    return "invalid args `" + key + "` for command `" + command_ + "`: " + reason;
}

namespace {

std::string missing_key(const std::string& command, const std::string& key) {
    // `error` wraps this text, so command "c" missing key "id" gives "invalid args `id` for
    // command `c`: command c missing required key id".
    return "command " + command + " missing required key " + key;
}

template <class T>
std::expected<T, std::string> read_unsigned(const nlohmann::json& value, const char* expected) {
    // Non-negative numbers parsed from text are unsigned, while signed values stay integer; the
    // second branch accepts those only when non-negative. With T = u32, -1 and 4294967296 fail,
    // and so does 1.0, which is neither.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<T>::max())
        return static_cast<T>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(value.get<std::int64_t>()) <= std::numeric_limits<T>::max())
        return static_cast<T>(value.get<std::int64_t>());
    return std::unexpected(support::invalid_type(value, expected).message());
}

}  // namespace

std::expected<std::uint32_t, std::string> ArgReader::required_u32(const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(error(key, missing_key(command_, key)));
    auto read = read_unsigned<std::uint32_t>(*value, "u32");
    if (!read) return std::unexpected(error(key, read.error()));
    return *read;
}

std::expected<std::optional<std::uint64_t>, std::string> ArgReader::optional_u64(const std::string& key) const {
    const auto* value = find(key);
    // Absent or null is not an error for optional readers: they return an empty optional.
    if (!value) return std::optional<std::uint64_t>{};
    auto read = read_unsigned<std::uint64_t>(*value, "u64");
    if (!read) return std::unexpected(error(key, read.error()));
    return std::optional<std::uint64_t>(*read);
}

std::expected<std::optional<bool>, std::string> ArgReader::optional_bool(const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::optional<bool>{};
    if (!value->is_boolean()) return std::unexpected(error(key, support::invalid_type(*value, "a boolean").message()));
    return std::optional<bool>(value->get<bool>());
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_string(const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(error(key, support::invalid_type(*value, "a string").message()));
    return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::optional<std::vector<std::pair<std::string, std::string>>>, std::string> ArgReader::optional_pairs(
    const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::optional<std::vector<std::pair<std::string, std::string>>>{};
    if (!value->is_array()) return std::unexpected(error(key, support::invalid_type(*value, "a sequence").message()));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& item : *value) {
        // Each item must be a two-string array: [["a","b"]] passes, [["a",1]] fails, and the error
        // shows that item.
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string())
            return std::unexpected(error(key, support::invalid_type(item, "a tuple of size 2").message()));
        pairs.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
    return std::optional(std::move(pairs));
}

std::expected<Channel, std::string> ArgReader::required_channel(const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(error(key, missing_key(command_, key)));
    // Accepts only "__CHANNEL__:" followed by decimal digits that fit a u32: "__CHANNEL__:7" gives
    // id 7. An empty id, trailing text such as "7x", a sign, an overflow and non-strings all fall
    // through to the error.
    const std::string prefix = kChannelPrefix;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        std::uint32_t id = 0;
        if (text.starts_with(prefix)) {
            const char* begin = text.data() + prefix.size();
            const char* end = text.data() + text.size();
            auto [ptr, ec] = std::from_chars(begin, end, id);
            // The channel gets the reader's webview; a reader built without one yields a channel
            // whose sends are dropped.
            if (ec == std::errc() && ptr == end && begin != end) return Channel(id, webview_);
        }
    }
    return std::unexpected(error(key, "expected a channel, found " + value->dump()));
}

}  // namespace shell
