#pragma once
// Page calls: the call record, its one-time resolver, channels, argument reading.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/webview.hpp"

namespace shell {

class AppHandle;

struct InvokeResponse {
    bool ok = true;
    nlohmann::json value;  // the answer, or the error value (usually a string)
    // When set, the exact JSON text the page receives: keeps the key order `value` cannot.
    std::string text;
};

// Answers a page call exactly once; later answers are ignored. Copies share the answer.
class InvokeResolver {
public:
    using Responder = std::function<void(InvokeResponse)>;
    explicit InvokeResolver(Responder responder);

    void resolve(nlohmann::json value) const;
    // Answers with a JSON text whose key order the page must see as written.
    void resolve_text(std::string json_text) const;
    void reject(nlohmann::json error) const;
    void respond(InvokeResponse response) const;
    bool answered() const;

private:
    struct Shared {
        std::atomic<bool> answered{false};
        Responder responder;
    };
    std::shared_ptr<Shared> shared_;
};

struct InvokeMessage {
    std::string command;  // for plugins the bare command name, else the full name
    nlohmann::json payload = nlohmann::json::object();
};

struct Invoke {
    InvokeMessage message;
    std::shared_ptr<Webview> webview;
    std::shared_ptr<AppHandle> app;
    InvokeResolver resolver;
    std::vector<CommandGrant> acl;
};

// A page-side channel passed as a command argument ("__CHANNEL__:<id>").
class Channel {
public:
    Channel(std::uint32_t id, std::weak_ptr<Webview> webview) : id_(id), webview_(std::move(webview)) {}
    std::uint32_t id() const { return id_; }
    // Best effort: a message for a page that went away is dropped.
    void send(nlohmann::json message) const;
    // Sends a JSON text as written, keeping its key order.
    void send_text(std::string json_text) const;

private:
    std::uint32_t id_;
    std::weak_ptr<Webview> webview_;
};

inline constexpr const char* kChannelPrefix = "__CHANNEL__:";

// Reads command arguments with the shell's error texts.
class ArgReader {
public:
    ArgReader(std::string command, const nlohmann::json& payload, std::shared_ptr<Webview> webview = nullptr)
        : command_(std::move(command)), payload_(payload), webview_(std::move(webview)) {}

    // Missing keys and null read as absent.
    const nlohmann::json* find(const std::string& key) const;

    std::expected<std::uint32_t, std::string> required_u32(const std::string& key) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const std::string& key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(const std::string& key) const;
    std::expected<std::optional<std::string>, std::string> optional_string(const std::string& key) const;
    // A list of [name, value] pairs.
    std::expected<std::optional<std::vector<std::pair<std::string, std::string>>>, std::string> optional_pairs(
        const std::string& key) const;
    std::expected<Channel, std::string> required_channel(const std::string& key) const;

    std::string error(const std::string& key, const std::string& reason) const;

private:
    std::string command_;
    const nlohmann::json& payload_;
    std::shared_ptr<Webview> webview_;
};

}  // namespace shell
