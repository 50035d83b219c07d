#pragma once
// The GTK main loop as the shell's event loop: FIFO task queue, windows with web views.

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/event_loop.hpp"

typedef struct _GMainLoop GMainLoop;

namespace shell {

class GtkWebview;
class WebHost;

class GtkEventLoop final : public EventLoop {
public:
    GtkEventLoop();
    ~GtkEventLoop() override;

    void post(std::function<void()> task) override;
    int run(std::function<void()> on_ready) override;
    void quit(int exit_code) override;
    std::expected<void, std::string> create_window(const WindowConfig& config, std::shared_ptr<AppHandle> app) override;

    // The web view shown in the window `label`, if that window is open (main thread).
    std::shared_ptr<GtkWebview> webview(const std::string& label) const;

private:
    void drain();
    void window_destroyed(const std::string& label);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;
    unsigned drain_source_ = 0;

    GMainLoop* loop_ = nullptr;
    bool quit_requested_ = false;
    int exit_code_ = 0;

    std::weak_ptr<AppHandle> app_;
    std::shared_ptr<WebHost> host_;
    std::map<std::string, std::shared_ptr<GtkWebview>> windows_;
};

// Initialises GTK; refused off the main thread or without a display.
std::expected<std::unique_ptr<EventLoop>, std::string> make_gtk_event_loop();

}  // namespace shell
