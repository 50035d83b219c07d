/*
 * Builds a GTK top-level window around one WebKit web view and carries the page bridge. create
 * runs its steps in a fixed order: the user content manager with the relay and global scripts, the
 * web view that uses it, the window that holds the view, the signal handlers, then the page load.
 * Page calls arrive as script messages, are checked against the window's key and the page's
 * current origin, and are routed to the app. Answers and channel messages are buffered as script
 * text and evaluated in the bridge world in batches on the main thread. The destroy signal clears
 * the widget pointers and reports the label to the owner.
 */
#include "shell/gtk/gtk_webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>

#include "shell/app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/page_scripts.hpp"
#include "shell/gtk/web_host.hpp"

namespace shell {

namespace {

void apply_background(GtkWidget* window, WebKitWebView* view, const Color& color) {
    // Components are 0–255. The view takes them as fractions, and the CSS takes alpha as a
    // fraction with three decimals, so alpha 128 becomes 0.502.
    GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }", color.red, color.green,
                  color.blue, color.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so only the local one is dropped
    // here.
    g_object_unref(provider);
}

void apply_icon(GtkWidget* window, const Icon& icon) {
    // Rejects an empty icon or a buffer whose size is not exactly width × height × 4; for example,
    // 16×16 needs 1024 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Packed RGBA rows with alpha, 8 bits per channel, so the stride is width × 4.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
}

// Rounds to the nearest integer, so 799.5 becomes 800.
int logical(double pixels) { return static_cast<int>(std::lround(pixels)); }

void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
    GdkGeometry hints{};
    int hint_mask = 0;
    // When only one minimum is given, the other becomes 0, because GDK_HINT_MIN_SIZE applies both
    // fields.
    if (config.min_width || config.min_height) {
        hints.min_width = logical(config.min_width.value_or(0));
        hints.min_height = logical(config.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        // A missing maximum falls back to G_MAXSHORT, so max_width 1200 alone gives a limit of
        // 1200 × 32767.
        hints.max_width = logical(config.max_width.value_or(G_MAXSHORT));
        hints.max_height = logical(config.max_height.value_or(G_MAXSHORT));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(hint_mask));
}

void apply_position(GtkWindow* window, const WindowConfig& config) {
    // Centering wins over coordinates. A position needs both x and y; otherwise nothing is set
    // here.
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (config.x && config.y)
        gtk_window_move(window, logical(*config.x), logical(*config.y));
}

}  // namespace

std::expected<std::shared_ptr<GtkWebview>, std::string> GtkWebview::create(const WindowConfig& config,
                                                                           const std::shared_ptr<AppHandle>& app,
                                                                           std::shared_ptr<WebHost> host,
                                                                           OnDestroyed on_destroyed) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is needed
    // because the callbacks hold weak_from_this.
    std::shared_ptr<GtkWebview> self(new GtkWebview());
    self->label_ = config.label;
    // Each window gets its own random key. The relay's event names include it, and every call must
    // carry it.
    self->key_ = make_invoke_key();
    self->app_ = app;
    self->host_ = std::move(host);
    self->on_destroyed_ = std::move(on_destroyed);

    // A failure here returns before any widget exists; the destructor releases content_ when self
    // is dropped.
    if (auto bridge = self->set_up_bridge(config, app->context()); !bridge) return std::unexpected(bridge.error());
    // Order matters: the view is built on content_, and the window uses view_ for its background
    // and as its child.
    self->create_web_view(config);
    self->create_window(config, app->context());
    self->connect_window_signals();
    self->load_and_show(config);
    return self;
}

std::expected<void, std::string> GtkWebview::set_up_bridge(const WindowConfig& config, const Context& context) {
    // Start-up scripts: the relay first, in its own world, then the global scripts in order.
    content_ = webkit_user_content_manager_new();
    // Injected at document start, in the top frame only, into kBridgeWorld, which is a separate
    // script world from the page's.
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(relay_script(key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, relay);
    webkit_user_script_unref(relay);
    if (const auto& scripts = context.global_scripts) {
        for (const auto& script : *scripts) {
            // The key and the window label are substituted into each script. No world is given, so
            // these scripts run in the page's world.
            auto prepared = prepare_global_script(script, key_, config.label);
            WebKitUserScript* user =
                webkit_user_script_new(prepared.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content_, user);
            webkit_user_script_unref(user);
        }
    }
    // Registered in the same world the relay posts from.
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content_, kMessageHandler, kBridgeWorld))
        return std::unexpected(std::string("failed to register the page message handler"));
    g_signal_connect(content_, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         // Non-string messages are ignored; the relay always posts a string.
                         if (!jsc_value_is_string(value)) return;
                         gchar* text = jsc_value_to_string(value);
                         static_cast<GtkWebview*>(data)->on_script_message(text);
                         g_free(text);
                     }),
                     this);
    return {};
}

void GtkWebview::create_web_view(const WindowConfig& config) {
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_->context(), "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
}

void GtkWebview::create_window(const WindowConfig& config, const Context& context) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = window;
    // The handle keeps a raw GtkWindow pointer until on_destroy detaches it.
    handle_ = std::make_shared<GtkWindowHandle>(config.label, GTK_WINDOW(window));
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_default_size(GTK_WINDOW(window), logical(config.width), logical(config.height));
    apply_size_limits(GTK_WINDOW(window), config);
    apply_position(GTK_WINDOW(window), config);
    // Uses view_, so it must run after create_web_view.
    if (config.background_color) apply_background(window, view_, *config.background_color);
    if (const auto& icon = context.default_window_icon) apply_icon(window, *icon);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
}

void GtkWebview::connect_window_signals() {
    // The press that a drag from the page's title bar starts from.
    g_signal_connect(view_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         // Only single presses are recorded, not the extra double- or triple-click
                         // events, so a drag starts from the latest real press.
                         if (event->type == GDK_BUTTON_PRESS)
                             static_cast<GtkWindowHandle*>(data)->record_press(event->button, event->x_root,
                                                                               event->y_root, event->time);
                         // Returning FALSE lets the page still receive the press.
                         return FALSE;
                     }),
                     handle_.get());
    g_signal_connect(window_, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<GtkWebview*>(data)->on_destroy(); }),
                     this);
}

void GtkWebview::load_and_show(const WindowConfig& config) {
    // WebHost::url_for turns the configured URL into the address that is loaded.
    webkit_web_view_load_uri(view_, WebHost::url_for(config.url).c_str());
    // A window that is not visible still loads its page.
    if (config.visible) {
        gtk_widget_show_all(window_);
        if (config.focus) gtk_window_present(GTK_WINDOW(window_));
    }
}

GtkWebview::~GtkWebview() {
    if (content_) {
        // Disconnected before the unref, so a message during teardown cannot reach a destroyed
        // object.
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    // After on_destroy, window_ is null and this step is skipped.
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

std::shared_ptr<WindowHandle> GtkWebview::window() const { return handle_; }

std::string GtkWebview::current_origin() const {
    // Empty once the window is gone.
    return view_ ? page_origin(webkit_web_view_get_uri(view_)) : std::string();
}

CallerInfo GtkWebview::caller() const {
    CallerInfo info;
    // The handle keeps its label after detach; label_ is used only when no handle was created.
    info.window_label = handle_ ? handle_->label() : label_;
    info.webview_label = label_;
    // A call counts as local only when the page's origin equals kAppOrigin.
    info.local = current_origin() == kAppOrigin;
    if (view_)
        if (const char* uri = webkit_web_view_get_uri(view_)) info.page_url = uri;
    return info;
}

void GtkWebview::on_script_message(const std::string& text) {
    // A malformed message or one without the right key is dropped with no answer.
    auto call = parse_page_call(text, key_);
    if (!call) return;
    // A message from a document that has since been replaced is dropped, so it is never
    // judged by the origin of the page that followed it.
    if (call->origin != current_origin()) return;
    auto app = app_.lock();
    // If the app is gone, the call is dropped.
    if (!app) return;

    std::weak_ptr<Webview> weak = weak_from_this();
    auto id = call->id;
    // The resolver holds only a weak reference, so a pending answer does not keep a closed window
    // alive; an answer given after the window closes is discarded.
    InvokeResolver resolver([weak, id](InvokeResponse response) {
        // Non-empty text is used as the value's JSON as written; empty text means the JSON value
        // is serialised instead.
        auto script = response.text.empty() ? answer_script(id, response.ok, response.value)
                                            : answer_script_text(id, response.ok, response.text);
        // Answers reach the page on the main thread, in the order they were given and after
        // the channel messages sent before them.
        if (auto self = std::static_pointer_cast<GtkWebview>(weak.lock())) self->deliver_later(std::move(script));
    });
    auto self = shared_from_this();
    app->route_invoke(self, std::move(call->command), std::move(call->payload), std::move(resolver));
}

void GtkWebview::send_channel_message(std::uint32_t channel_id, nlohmann::json message) {
    deliver_later(channel_script(channel_id, message));
}

void GtkWebview::send_channel_text(std::uint32_t channel_id, std::string json_text) {
    deliver_later(channel_script_text(channel_id, json_text));
}

void GtkWebview::deliver_later(std::string script) {
    // With the app gone, there is no main thread to post to, so the script is dropped.
    auto app = app_.lock();
    if (!app) return;
    {
        std::lock_guard hold(pending_mutex_);
        // A non-empty buffer means a delivery is already scheduled, so appending is enough. Three
        // messages in quick succession give one scheduled task and one evaluation carrying all
        // three.
        const bool scheduled = !pending_scripts_.empty();
        pending_scripts_ += script;
        if (scheduled) return;
    }
    std::weak_ptr<Webview> weak = weak_from_this();
    app->run_on_main_thread([weak] {
        if (auto self = std::static_pointer_cast<GtkWebview>(weak.lock())) self->deliver_when_due();
    });
}

void GtkWebview::deliver_when_due() {
    // last_delivery_ starts at the clock's epoch, so the first delivery is immediate.
    const auto due = last_delivery_ + kDeliveryInterval;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        deliver_pending();
        return;
    }
    // Rounded up so the timer never fires before due. For example, with the last delivery at 100
    // ms and now at 103.2 ms, due is 108 ms and the wait is 5 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
            auto* weak = static_cast<std::weak_ptr<Webview>*>(data);
            if (auto self = std::static_pointer_cast<GtkWebview>(weak->lock())) self->deliver_pending();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Webview>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Webview>*>(data); });
}

void GtkWebview::deliver_pending() {
    // Stamped before the swap. Scripts handed over after the swap find an empty buffer and
    // schedule a new batch, which then waits for the interval.
    last_delivery_ = std::chrono::steady_clock::now();
    std::string scripts;
    {
        std::lock_guard hold(pending_mutex_);
        scripts.swap(pending_scripts_);
    }
    // Each script is one statement whose listener errors stay inside its own event dispatch,
    // so one failing message does not keep the ones after it from the page.
    deliver(std::move(scripts));
}

void GtkWebview::deliver(std::string script) {
    if (!view_) return;
    // Evaluated in the bridge world, where the relay defined the delivery function; the result is
    // not observed.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkWebview::on_destroy() {
    // Keeps this alive while on_destroyed runs, since the owner erases its reference there.
    auto keep = shared_from_this();
    if (content_) g_signal_handlers_disconnect_by_data(content_, this);
    // Window operations requested through the handle after this point do nothing.
    if (handle_) handle_->detach();
    window_ = nullptr;
    view_ = nullptr;
    // Moved out, so the callback runs at most once.
    auto on_destroyed = std::move(on_destroyed_);
    if (on_destroyed) on_destroyed(label_);
}

}  // namespace shell
