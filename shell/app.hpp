#pragma once
// The application: builder, shared handle, plugin store and the routing of page calls.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/event_loop.hpp"
#include "shell/ipc.hpp"
#include "shell/managed_state.hpp"
#include "shell/plugin.hpp"
#include "shell/webview.hpp"
#include "shell/worker_pool.hpp"

namespace shell {

// The process environment as the shell keeps it in managed state.
struct Env {
    std::vector<std::string> args;
};

Env current_env();

// A failure while the application is built: a kind and its fields.
struct BuildError {
    std::string kind;
    std::vector<std::string> fields;
    // Kind followed by its fields, e.g. PluginInitialization("updater", "…").
    std::string debug() const;
};

using InvokeHandler = std::function<bool(Invoke)>;

// What every part of the program holds of the running application.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
public:
    AppHandle(Context context, std::unique_ptr<EventLoop> loop, std::size_t workers);
    ~AppHandle();

    const Context& context() const { return context_; }
    const AppConfig& config() const { return context_.config; }
    const PackageInfo& package_info() const { return context_.package_info; }

    ManagedState& managed_state() { return state_; }
    template <class T>
    bool manage(T value) {
        return state_.manage(std::move(value));
    }
    template <class T>
    std::shared_ptr<const T> state() const {
        return state_.try_get<T>();
    }

    // Runs a command task on a worker thread; the task answers `call`, and should it end with an
    // exception instead, `call` is answered with an error.
    void spawn(InvokeResolver call, std::function<void()> task);
    // Runs on the main thread, in order.
    void run_on_main_thread(std::function<void()> task);
    void exit(int code);

    void add_webview(const std::shared_ptr<Webview>& webview);
    void remove_webview(const std::shared_ptr<Webview>& webview);
    std::shared_ptr<Webview> webview(const std::string& label) const;
    // What the shell does before it exits: empties every resources table.
    void cleanup_before_exit();

    EventLoop* event_loop() const { return loop_.get(); }

    // Where a window backend hands page calls: the App's check and routing. Main thread only.
    using InvokeRouter =
        std::function<void(const std::shared_ptr<Webview>&, std::string, nlohmann::json, InvokeResolver)>;
    void set_invoke_router(InvokeRouter router) { router_ = std::move(router); }
    void route_invoke(const std::shared_ptr<Webview>& webview, std::string command, nlohmann::json payload,
                      InvokeResolver resolver) const {
        if (router_)
            router_(webview, std::move(command), std::move(payload), std::move(resolver));
        else
            resolver.reject(not_found_message(command));
    }

private:
    Context context_;
    InvokeRouter router_;
    ManagedState state_;
    std::unique_ptr<EventLoop> loop_;
    WorkerPool workers_;
    mutable std::mutex webviews_mutex_;
    std::vector<std::weak_ptr<Webview>> webviews_;
};

class App {
public:
    App(std::shared_ptr<AppHandle> handle, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler);
    ~App() { handle_->set_invoke_router({}); }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::shared_ptr<AppHandle>& handle() const { return handle_; }
    std::vector<std::string> plugin_names() const;

    // Checks and routes one page call; runs on the main thread. A command that throws while it
    // is routed (or, for the application's own commands, while it runs) answers with an error.
    void handle_invoke(const std::shared_ptr<Webview>& webview, std::string command, nlohmann::json payload,
                       InvokeResolver resolver);

    // Creates the configured windows once the loop is ready, then runs it; returns its exit code.
    int run();

private:
    friend class Builder;
    void route(const std::shared_ptr<Webview>& webview, std::string command, nlohmann::json payload,
               const InvokeResolver& resolver);

    std::shared_ptr<AppHandle> handle_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler handler_;
};

class Builder {
public:
    using LoopFactory = std::function<std::expected<std::unique_ptr<EventLoop>, std::string>()>;

    // No plugins, an invoke handler that handles nothing, no event loop (the backend sets one).
    static Builder default_builder();

    // A plugin of the same name is removed first; the others keep their order.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& event_loop(LoopFactory factory);
    Builder& workers(std::size_t count);

    std::vector<std::string> plugin_names() const;

    std::expected<std::unique_ptr<App>, BuildError> build(Context context) &&;

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler handler_;
    LoopFactory loop_factory_;
    std::size_t workers_ = 0;
};

}  // namespace shell
