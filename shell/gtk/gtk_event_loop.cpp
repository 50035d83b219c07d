/*
 * Runs the shell on the GTK main loop. post queues tasks under a mutex, and a single idle source
 * drains them on the main thread in the order posted. run starts the loop and queues on_ready, and
 * quit is queued too, so it takes effect after tasks posted before it. create_window builds one
 * shared WebHost on first use, keeps each GtkWebview by label and registers it with the app. When
 * GTK destroys a window, its callback removes the entry, and emptying the map queues quit(0).
 */
#include "shell/gtk/gtk_event_loop.hpp"

#include <gtk/gtk.h>

#include "shell/app.hpp"
#include "shell/gtk/gtk_webview.hpp"
#include "shell/gtk/web_host.hpp"
#include "shell/platform.hpp"

namespace shell {

GtkEventLoop::GtkEventLoop() = default;

// A pending idle source is removed so it cannot call drain on a destroyed loop.
GtkEventLoop::~GtkEventLoop() {
    {
        std::lock_guard lock(mutex_);
        if (drain_scheduled_) g_source_remove(drain_source_);
    }
    if (loop_) g_main_loop_unref(loop_);
}

void GtkEventLoop::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    // One idle source drains the whole queue, so tasks run strictly in the order posted.
    drain_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
            static_cast<GtkEventLoop*>(self)->drain();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkEventLoop::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Cleared under the same lock that post checks, so a task posted after this point
                // schedules a new idle source instead of waiting in the queue unserved.
                drain_scheduled_ = false;
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock so a task may call post; a task posted this way runs later in this
        // same drain pass.
        task();
    }
}

int GtkEventLoop::run(std::function<void()> on_ready) {
    // A quit that has already taken effect returns its code without creating a loop.
    if (quit_requested_) return exit_code_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    // on_ready goes through the queue, so it runs after any task posted before run, once the loop
    // is iterating.
    if (on_ready) post(std::move(on_ready));
    g_main_loop_run(loop_);
    if (auto app = app_.lock()) app->cleanup_before_exit();
    return exit_code_;
}

void GtkEventLoop::quit(int exit_code) {
    post([this, exit_code] {
        // Only the first quit counts; later exit codes are ignored.
        if (quit_requested_) return;
        quit_requested_ = true;
        exit_code_ = exit_code;
        // Before run has created the loop, only the flag is set, and run then returns this code at
        // once.
        if (loop_) g_main_loop_quit(loop_);
    });
}

std::expected<void, std::string> GtkEventLoop::create_window(const WindowConfig& config,
                                                             std::shared_ptr<AppHandle> app) {
    // Labels are unique; a duplicate is refused before any widget is built.
    if (windows_.contains(config.label))
        return std::unexpected("a window with label `" + config.label + "` already exists");
    if (!host_) {
        auto host = WebHost::create(app);
        if (!host) return std::unexpected(host.error());
        host_ = std::move(*host);
    }
    // Held weakly, so the loop does not keep the app alive; run and window_destroyed use it only
    // if it still exists.
    app_ = app;
    auto created =
        GtkWebview::create(config, app, host_, [this](const std::string& label) { window_destroyed(label); });
    if (!created) return std::unexpected(created.error());
    windows_[config.label] = *created;
    app->add_webview(*created);
    return {};
}

std::shared_ptr<GtkWebview> GtkEventLoop::webview(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void GtkEventLoop::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The copy keeps the webview alive after erase until the app has removed it.
    auto webview = it->second;
    windows_.erase(it);
    if (auto app = app_.lock()) app->remove_webview(webview);
    // Closing the last window ends the application normally.
    if (windows_.empty()) quit(0);
}

std::expected<std::unique_ptr<EventLoop>, std::string> make_gtk_event_loop() {
    // GTK must be initialised on the thread that later runs the loop, and gtk_init_check fails
    // instead of aborting when no display can be opened.
    if (!is_main_thread()) return std::unexpected(std::string("the event loop must be created on the main thread"));
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("failed to initialize GTK: cannot open the display"));
    return std::make_unique<GtkEventLoop>();
}

}  // namespace shell
