/*
 * Builds the application and routes each page call. Builder::build makes the event loop and the
 * shared AppHandle, registers and initialises the core and channel plugins, and hands everything
 * to an App. The App installs itself as the handle's invoke router, so each call from a window
 * goes through handle_invoke. handle_invoke asks the AccessAuthority first, then passes the call
 * to the named plugin or to the application's handler. AppHandle holds the context, managed state,
 * worker pool and weak references to the web views, and one mutex guards that list.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <thread>

#include "shell/core_plugins.hpp"
#include "shell/panic.hpp"
#include "shell/platform.hpp"
#include "shell/task_failure.hpp"
#include "support/quote_text.hpp"

namespace shell {

// Only the command-line arguments are filled in; this is the value build stores as managed state.
Env current_env() {
    Env env;
    env.args = command_line_arguments();
    return env;
}

// With no fields the result is the kind alone. Otherwise each field goes through
// support::quote_text, and the fields are joined with ", " inside parentheses after the kind.
std::string BuildError::debug() const {
    std::string out = kind;
    if (fields.empty()) return out;
    out += "(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += support::quote_text(fields[i]);
    }
    return out + ")";
}

AppHandle::AppHandle(Context context, std::unique_ptr<EventLoop> loop, std::size_t workers)
    : context_(std::move(context)), loop_(std::move(loop)), workers_(workers) {}

// The pool is joined here, before the remaining members are destroyed.
AppHandle::~AppHandle() { workers_.join(); }

void AppHandle::spawn(InvokeResolver call, std::function<void()> task) {
    workers_.spawn(std::move(call), std::move(task));
}

void AppHandle::run_on_main_thread(std::function<void()> task) {
    // Without an event loop the task is dropped; exit below likewise does nothing when there is no
    // loop.
    if (loop_) loop_->post(std::move(task));
}

void AppHandle::exit(int code) {
    if (loop_) loop_->quit(code);
}

void AppHandle::add_webview(const std::shared_ptr<Webview>& webview) {
    std::lock_guard lock(webviews_mutex_);
    webviews_.push_back(webview);
}

void AppHandle::remove_webview(const std::shared_ptr<Webview>& webview) {
    {
        std::lock_guard lock(webviews_mutex_);
        // The sweep also drops entries whose web view has already expired, so the list does not
        // keep dead weak pointers.
        std::erase_if(webviews_, [&](const std::weak_ptr<Webview>& held) {
            auto locked = held.lock();
            return !locked || locked == webview;
        });
    }
    // The table is cleared after the lock is released, so the mutex is held only for the list
    // edit.
    webview->resources().clear();
}

std::shared_ptr<Webview> AppHandle::webview(const std::string& label) const {
    std::lock_guard lock(webviews_mutex_);
    for (const auto& held : webviews_)
        if (auto webview = held.lock(); webview && webview->label() == label) return webview;
    return nullptr;
}

void AppHandle::cleanup_before_exit() {
    // Live web views are copied out under the lock and cleared afterwards, as in remove_webview.
    std::vector<std::shared_ptr<Webview>> live;
    {
        std::lock_guard lock(webviews_mutex_);
        for (const auto& held : webviews_)
            if (auto webview = held.lock()) live.push_back(std::move(webview));
    }
    for (const auto& webview : live) webview->resources().clear();
}

App::App(std::shared_ptr<AppHandle> handle, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler)
    : handle_(std::move(handle)), plugins_(std::move(plugins)), handler_(std::move(handler)) {
    // The App outlives every window it runs, so the handle may call back into it.
    handle_->set_invoke_router([this](const std::shared_ptr<Webview>& webview, std::string command,
                                      nlohmann::json payload, InvokeResolver resolver) {
        handle_invoke(webview, std::move(command), std::move(payload), std::move(resolver));
    });
}

std::vector<std::string> App::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : plugins_) names.push_back(plugin->name());
    return names;
}

void App::handle_invoke(const std::shared_ptr<Webview>& webview, std::string command, nlohmann::json payload,
                        InvokeResolver resolver) {
    try {
        // The resolver is passed by reference rather than moved, so the catch block can still use
        // it to answer the page when routing throws.
        route(webview, std::move(command), std::move(payload), resolver);
    } catch (...) {
        answer_task_failure(resolver, std::current_exception());
    }
}

void App::route(const std::shared_ptr<Webview>& webview, std::string command, nlohmann::json payload,
                const InvokeResolver& resolver) {
    const auto& authority = handle_->context().access_authority;
    // When the context carries no authority, a fresh one with no manifests and no resolved access
    // decides instead, so every call still goes through decide.
    auto decision = authority ? authority->decide(command, webview->caller())
                              : AccessAuthority({}, {}).decide(command, webview->caller());
    // A refusal is answered with the authority's message and nothing is routed.
    if (!decision) {
        resolver.reject(decision.error());
        return;
    }

    // The decision's grants travel with the call. The command is copied, not moved, so the full
    // name stays available for the not-found message below.
    Invoke call{InvokeMessage{command, std::move(payload)}, webview, handle_, resolver, std::move(decision->grants)};
    const std::string prefix = "plugin:";
    // For "plugin:window|minimize" the plugin name is "window" and the plugin receives "minimize".
    // Any of three cases ends in a not-found rejection naming the full command: no bar, no plugin
    // of that name, or a plugin that returns false.
    if (command.starts_with(prefix)) {
        auto bar = command.find('|', prefix.size());
        if (bar != std::string::npos) {
            const std::string name = command.substr(prefix.size(), bar - prefix.size());
            for (auto& plugin : plugins_) {
                if (plugin->name() != name) continue;
                call.message.command = command.substr(bar + 1);
                // Only the first plugin with a matching name is tried.
                if (plugin->invoke(call)) return;
                break;
            }
        }
        resolver.reject(not_found_message(command));
        return;
    }
    // Commands without the prefix go to the application's handler; a missing handler or a false
    // return means not found.
    if (!(handler_ && handler_(std::move(call)))) resolver.reject(not_found_message(command));
}

int App::run() {
    auto* loop = handle_->event_loop();
    // With no event loop no window is created, and the exit code is 0.
    if (!loop) return 0;
    auto handle = handle_;
    // Windows are created inside the loop's start callback. The handle is captured by shared
    // pointer so it stays alive for that callback.
    return loop->run([handle] {
        for (const auto& window : handle->config().app.windows) {
            if (!window.create) continue;
            // Only windows with create set are made. The first failure reports a panic and ends
            // the process through exit_process_unflushed with kPanicExitCode.
            if (auto created = handle->event_loop()->create_window(window, handle); !created) {
                report_panic("Failed to setup app: " + created.error());
                exit_process_unflushed(kPanicExitCode);
            }
        }
    });
}

Builder Builder::default_builder() {
    Builder builder;
    // This handler declines every command, so application commands answer not found until
    // invoke_handler replaces it.
    builder.handler_ = [](Invoke) { return false; };
    return builder;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    // The name is read from the new plugin before it is moved. A replacement goes to the end of
    // the list rather than into the old plugin's position.
    std::erase_if(plugins_, [&](const std::unique_ptr<Plugin>& held) { return held->name() == plugin->name(); });
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::event_loop(LoopFactory factory) {
    loop_factory_ = std::move(factory);
    return *this;
}

Builder& Builder::workers(std::size_t count) {
    workers_ = count;
    return *this;
}

std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : plugins_) names.push_back(plugin->name());
    return names;
}

std::expected<std::unique_ptr<App>, BuildError> Builder::build(Context context) && {
    std::unique_ptr<EventLoop> loop;
    if (loop_factory_) {
        auto made = loop_factory_();
        // A failing loop factory becomes an EventLoop build error carrying the factory's message.
        // With no factory the loop stays null, and App::run then returns 0 at once.
        if (!made) return std::unexpected(BuildError{"EventLoop", {made.error()}});
        loop = std::move(*made);
    }
    // Zero means automatic: the hardware thread count, but at least 4. A report of 0 or 2 gives 4,
    // and a report of 12 gives 12.
    std::size_t workers = workers_ ? workers_ : std::max(4u, std::thread::hardware_concurrency());
    auto handle = std::make_shared<AppHandle>(std::move(context), std::move(loop), workers);
    auto app = std::make_unique<App>(handle, std::move(plugins_), std::move(handler_));

    // A plugin's configuration is its entry in the config's plugins map, or a null JSON value when
    // there is none.
    auto entry_for = [&](const std::string& name) {
        const auto& plugins = handle->config().plugins;
        auto it = plugins.find(name);
        return it == plugins.end() ? nlohmann::json() : it->second;
    };
    // A plugin that fails to initialise is not stored, and the error carries its name and message.
    auto register_initialised = [&](std::unique_ptr<Plugin> plugin) -> std::expected<void, BuildError> {
        if (auto done = plugin->initialize(*handle, entry_for(plugin->name())); !done)
            return std::unexpected(BuildError{"PluginInitialization", {plugin->name(), done.error()}});
        app->plugins_.push_back(std::move(plugin));
        return {};
    };

    for (auto& plugin : make_core_plugins())
        if (auto done = register_initialised(std::move(plugin)); !done) return std::unexpected(done.error());
    // Env is stored after the core plugins are set up and before the channel plugin.
    handle->manage(current_env());
    if (auto done = register_initialised(make_channel_plugin()); !done) return std::unexpected(done.error());

    // Builder plugins come first in the store; core plugins were set up at registration.
    for (auto& plugin : app->plugins_) {
        // The first failure stops the build, and no App is returned.
        if (auto done = plugin->initialize(*handle, entry_for(plugin->name())); !done)
            return std::unexpected(BuildError{"PluginInitialization", {plugin->name(), done.error()}});
    }
    return app;
}

}  // namespace shell
