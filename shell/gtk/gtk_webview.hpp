#pragma once
// A top-level GTK window holding one WebKit web view: the page, its bridge to the shell
// and the window operations.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/context.hpp"
#include "shell/webview.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

class AppHandle;
class GtkWindowHandle;
class WebHost;

class GtkWebview final : public Webview {
public:
    using OnDestroyed = std::function<void(const std::string& label)>;

    // Creates and shows the window and starts loading the configured page (main thread).
    static std::expected<std::shared_ptr<GtkWebview>, std::string> create(const WindowConfig& config,
                                                                          const std::shared_ptr<AppHandle>& app,
                                                                          std::shared_ptr<WebHost> host,
                                                                          OnDestroyed on_destroyed);
    ~GtkWebview() override;

    std::string label() const override { return label_; }
    std::shared_ptr<WindowHandle> window() const override;
    CallerInfo caller() const override;
    void send_channel_message(std::uint32_t channel_id, nlohmann::json message) override;
    void send_channel_text(std::uint32_t channel_id, std::string json_text) override;

    // The widgets, for the backend's own use; null once the window is gone.
    WebKitWebView* web_view() const { return view_; }
    GtkWidget* gtk_window() const { return window_; }

private:
    GtkWebview() = default;
    // The steps of create, in order.
    std::expected<void, std::string> set_up_bridge(const WindowConfig& config, const Context& context);
    void create_web_view(const WindowConfig& config);
    void create_window(const WindowConfig& config, const Context& context);
    void connect_window_signals();
    void load_and_show(const WindowConfig& config);
    void on_script_message(const std::string& text);
    void deliver(std::string script);
    // Hands a script to the main thread, which delivers scripts in the order handed over.
    // Scripts reach the page together, at most once per kDeliveryInterval: a fast stream of
    // channel messages then costs the main loop and the page a few evaluations per frame
    // instead of one per message, and a lone answer still goes at once.
    void deliver_later(std::string script);
    void deliver_when_due();
    void deliver_pending();
    void on_destroy();
    std::string current_origin() const;

    std::string label_;
    std::string key_;
    std::weak_ptr<AppHandle> app_;
    std::shared_ptr<WebHost> host_;
    std::shared_ptr<GtkWindowHandle> handle_;
    OnDestroyed on_destroyed_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;

    static constexpr std::chrono::milliseconds kDeliveryInterval{8};
    std::mutex pending_mutex_;
    std::string pending_scripts_;                            // handed over, not yet delivered
    std::chrono::steady_clock::time_point last_delivery_{};  // main thread only
};

}  // namespace shell
