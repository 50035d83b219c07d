#pragma once
// What the shell knows of a web view and its window, independent of the backend.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/resources.hpp"

namespace shell {

// Window operations the page may ask for; all run on the main thread.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual std::string label() const = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual bool is_maximized() const = 0;
    virtual void start_dragging() = 0;
    virtual void close() = 0;
};

class Webview : public std::enable_shared_from_this<Webview> {
public:
    virtual ~Webview() = default;

    virtual std::string label() const = 0;
    virtual std::shared_ptr<WindowHandle> window() const = 0;
    // Origin and labels of the page currently shown, for the access check.
    virtual CallerInfo caller() const = 0;

    // Delivers a message to the page-side channel `id`; callable from any thread,
    // messages of one sender arrive in the order sent.
    virtual void send_channel_message(std::uint32_t channel_id, nlohmann::json message) = 0;
    // The same for a JSON text whose key order must reach the page as written; a backend
    // that cannot keep the text receives the parsed value.
    virtual void send_channel_text(std::uint32_t channel_id, std::string json_text) {
        send_channel_message(channel_id, nlohmann::json::parse(json_text));
    }

    ResourceTable& resources() { return resources_; }

private:
    ResourceTable resources_;
};

}  // namespace shell
