/*
 * Defines the shell's built-in plugins as plain handlers wrapped by PluginBuilder. Each handler
 * sees the command after the router has stripped the plugin prefix. It answers through the call's
 * resolver and returns true, or returns false for a command it does not know. The router turns a
 * false return into a not-found rejection.
 */
#include "shell/core_plugins.hpp"

#include "shell/app.hpp"

namespace shell {

namespace {

using Json = nlohmann::json;

bool app_commands(Invoke& call) {
    if (call.message.command == "version") {
        // Answers with the package version as text.
        call.resolver.resolve(support::to_string(call.app->package_info().version));
        return true;
    }
    return false;
}

bool resources_commands(Invoke& call) {
    if (call.message.command != "close") return false;
    // rid must be present as an unsigned 32-bit value. A bad argument or a failed close is
    // rejected, but the call still counts as handled.
    auto rid = ArgReader("close", call.message.payload).required_u32("rid");
    if (!rid) {
        call.resolver.reject(rid.error());
        return true;
    }
    if (auto closed = call.webview->resources().close(*rid); !closed) {
        call.resolver.reject(closed.error());
        return true;
    }
    call.resolver.resolve(nullptr);
    return true;
}

bool window_commands(Invoke& call) {
    const auto& command = call.message.command;
    auto window = call.webview ? call.webview->window() : nullptr;
    // A missing web view or window is answered with "window not found" and still counts as
    // handled.
    auto with_window = [&](auto&& action) {
        if (!window) {
            call.resolver.reject("window not found");
            return true;
        }
        action(*window);
        return true;
    };
    if (command == "minimize")
        return with_window([&](WindowHandle& w) {
            w.minimize();
            call.resolver.resolve(nullptr);
        });
    // Both names run the same toggle.
    if (command == "toggle_maximize" || command == "internal_toggle_maximize")
        return with_window([&](WindowHandle& w) {
            w.toggle_maximize();
            call.resolver.resolve(nullptr);
        });
    if (command == "is_maximized")
        return with_window([&](WindowHandle& w) { call.resolver.resolve(w.is_maximized()); });
    if (command == "start_dragging")
        return with_window([&](WindowHandle& w) {
            w.start_dragging();
            call.resolver.resolve(nullptr);
        });
    if (command == "close")
        return with_window([&](WindowHandle& w) {
            // The answer is sent before the window is closed.
            call.resolver.resolve(nullptr);
            w.close();
        });
    return false;
}

// Channel messages are pushed to the page as they are sent, so nothing ever waits to be fetched.
bool channel_commands(Invoke& call) {
    if (call.message.command != "fetch") return false;
    call.resolver.resolve(nullptr);
    return true;
}

// With no handler, invoke_handler is never called on the builder, as with "path" or "menu".
std::unique_ptr<Plugin> plugin(const char* name, std::function<bool(Invoke&)> handler = {}) {
    PluginBuilder<> builder(name);
    if (handler) builder.invoke_handler(std::move(handler));
    return builder.build();
}

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(plugin("path"));
    plugins.push_back(plugin("event"));
    plugins.push_back(plugin("window", window_commands));
    plugins.push_back(plugin("webview"));
    plugins.push_back(plugin("app", app_commands));
    plugins.push_back(plugin("resources", resources_commands));
    plugins.push_back(plugin("image"));
    plugins.push_back(plugin("menu"));
    return plugins;
}

// This name must match the plugin part of kChannelFetchCommand.
std::unique_ptr<Plugin> make_channel_plugin() { return plugin("__CORVANE_CHANNEL__", channel_commands); }

}  // namespace shell
