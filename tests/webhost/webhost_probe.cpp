// Test program: the application's shell exactly as the program assembles it, plus what a
// test needs to look inside: every page call and its answer is logged to standard output,
// a script given on the command line runs in the page once it has loaded and its result is
// printed, and a plugin "probe" (granted to window "main" here only) streams channel
// messages, downloads an installer with its events sent to the page (for the download
// benchmark) and tells the longest time the main loop was kept from running since that
// download began. Never part of the shipped program.
//
//   webhost_probe [--script FILE] [--stay] [--navigate URL] [--frames X,Y[;X,Y...]]
// With --navigate the application's page first sends the web view to URL, and the script
// runs in the page loaded there. Output lines: "READY", "CALL <command> <ok|err> <answer JSON>", "RESULT <JSON>",
// "SCRIPT-ERROR <text>", and with --frames "FRAME <rrggbb>..." : the window's pixels at
// those points as the screen shows them after a painted frame, one line each time they
// change, from the window's first frame on.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/download.hpp"
#include "plugins/updater/page_progress.hpp"
#include "plugins/updater/plugin_entry.hpp"
#include "shell/default_builder.hpp"
#include "shell/gtk/gtk_event_loop.hpp"
#include "shell/gtk/gtk_webview.hpp"
#include "shell/platform.hpp"
#include "src/context_thread.hpp"
#include "src/invoke_handler.hpp"
#include "tools/generated_context.hpp"

namespace {

struct Probe {
    shell::GtkEventLoop* loop = nullptr;
    std::string script;
    std::string navigate;
    bool stay = false;
    bool started = false;
    std::vector<std::pair<int, int>> points;
    GtkWidget* toplevel = nullptr;
    std::string last_frame;
};

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The longest time between two runs of a timer at the priority GTK draws at: how long the
// main loop was kept from drawing. Main thread only.
class LoopGapMonitor {
public:
    // Starts the timer on first use, so that only the runs that ask for it wake the loop.
    void reset() {
        if (!running_) start();
        last_ = Clock::now();
        longest_ = {};
    }
    double longest_ms() {
        tick();
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

private:
    using Clock = std::chrono::steady_clock;

    void start() {
        running_ = true;
        g_timeout_add_full(
            GDK_PRIORITY_REDRAW, 1,
            [](gpointer self) -> gboolean {
                static_cast<LoopGapMonitor*>(self)->tick();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
    }
    void tick() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    Clock::time_point last_ = Clock::now();
    Clock::duration longest_{};
    bool running_ = false;
};

LoopGapMonitor& loop_gap() {
    static LoopGapMonitor monitor;
    return monitor;
}

// "download": the installer at "url", verified with "pubkey" against "signature" and "version",
// with its events sent to "onEvent" as the update plugin sends them; answers the byte count.
void download_for_probe(shell::Invoke& call) {
    shell::ArgReader args("download", call.message.payload, call.webview);
    auto channel = args.required_channel("onEvent");
    if (!channel) {
        call.resolver.reject(channel.error());
        return;
    }
    const auto& payload = call.message.payload;
    auto url = support::parse_url(payload.value("url", ""));
    if (!url) {
        call.resolver.reject("bad url");
        return;
    }
    updater::Update update(*url);
    update.signature = payload.value("signature", "");
    update.version = payload.value("version", "");
    update.settings.config.pubkey = payload.value("pubkey", "");
    update.settings.config.require_signed_version = true;
    loop_gap().reset();
    auto resolver = call.resolver;
    call.app->spawn(resolver, [update = std::move(update), channel = *channel, resolver] {
        auto [on_chunk, on_finish] = updater::download_event_callbacks(channel);
        auto bytes = updater::download_update(update, on_chunk, on_finish);
        if (bytes)
            resolver.resolve(bytes->size());
        else
            resolver.reject(bytes.error().message());
    });
}

std::unique_ptr<shell::Plugin> probe_plugin() {
    return shell::PluginBuilder<>("probe")
        .invoke_handler([](shell::Invoke& call) {
            if (call.message.command == "download") {
                download_for_probe(call);
                return true;
            }
            if (call.message.command == "loop_gap") {
                call.resolver.resolve(loop_gap().longest_ms());
                return true;
            }
            if (call.message.command != "emit") return false;
            shell::ArgReader args("emit", call.message.payload, call.webview);
            auto channel = args.required_channel("onEvent");
            auto count = args.required_u32("count");
            if (!channel || !count) {
                call.resolver.reject(!channel ? channel.error() : count.error());
                return true;
            }
            auto resolver = call.resolver;
            call.app->spawn(resolver, [channel = *channel, count = *count, resolver] {
                for (std::uint32_t i = 0; i < count; ++i) channel.send({{"index", i}});
                resolver.resolve("sent");
            });
            return true;
        })
        .build();
}

shell::Context with_probe_grant(shell::Context context) {
    auto access = context.access_authority->access();
    for (const char* command : {"plugin:probe|emit", "plugin:probe|download", "plugin:probe|loop_gap"})
        access.grants[command] = {shell::CommandGrant{{shell::OriginKind::Local, ""}, {"main"}, {}, std::nullopt}};
    context.access_authority =
        std::make_shared<shell::AccessAuthority>(context.access_authority->manifests(), std::move(access));
    return context;
}

std::vector<std::pair<int, int>> parse_points(const std::string& text) {
    std::vector<std::pair<int, int>> points;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        int x = 0, y = 0;
        if (std::sscanf(text.substr(at, end - at).c_str(), "%d,%d", &x, &y) == 2) points.emplace_back(x, y);
        at = end + 1;
    }
    return points;
}

// Reads the points back from the screen after each painted frame of the window: that is
// what the window shows, whatever state the page was in when it was drawn.
void record_frame(GdkFrameClock*, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    GdkWindow* window = probe->toplevel ? gtk_widget_get_window(probe->toplevel) : nullptr;
    if (!window || !gdk_window_is_viewable(window)) return;
    std::string frame = "FRAME";
    for (auto [x, y] : probe->points) {
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
        if (!pixel) return;
        const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        frame += hex;
        g_object_unref(pixel);
    }
    if (frame == probe->last_frame) return;
    probe->last_frame = frame;
    line(frame);
}

// Watches the window holding the web view from its mapping on, before its first frame.
gboolean watch_frames(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
    if (probe->toplevel || !GTK_IS_WINDOW(widget) || !WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(widget))))
        return TRUE;
    probe->toplevel = widget;
    g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint", G_CALLBACK(record_frame), probe);
    return FALSE;
}

void run_script(Probe& probe, WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, probe.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* probe = static_cast<Probe*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                line(std::string("SCRIPT-ERROR ") + (error ? error->message : "unknown"));
                g_clear_error(&error);
            } else {
                gchar* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
                line(std::string("RESULT ") + (json ? json : "null"));
                g_free(json);
                g_object_unref(value);
            }
            if (!probe->stay) shell::exit_process(0);
        },
        &probe);
}

void start(Probe& probe, WebKitWebView* view) {
    line("READY");
    if (!probe.script.empty()) run_script(probe, view);
}

}  // namespace

int main(int argc, char** argv) {
    static Probe probe;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stay")
            probe.stay = true;
        else if (arg == "--script" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            probe.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (arg == "--navigate" && i + 1 < argc) {
            probe.navigate = argv[++i];
        } else if (arg == "--frames" && i + 1 < argc) {
            probe.points = parse_points(argv[++i]);
        }
    }

    auto builder = shell::default_builder();
    builder.event_loop([] {
        auto loop = shell::make_gtk_event_loop();
        if (loop) probe.loop = static_cast<shell::GtkEventLoop*>(loop->get());
        return loop;
    });
    builder.plugin(updater::build_updater_plugin(updater::new_updater_plugin_builder()));
    builder.plugin(probe_plugin());
    builder.invoke_handler(app::invoke_handler);

    shell::EmbeddedAssetSet assets{app::compressed_files, app::global_script_hashes, app::page_hashes};
    auto context = app::create_context_on_thread(
        assets, [](shell::EmbeddedAssetSet moved) { return app::generate_context(std::move(moved)); });
    if (!context || !*context) return 101;
    auto built = std::move(builder).build(with_probe_grant(std::move(**context)));
    if (!built) {
        line("BUILD-ERROR " + built.error().debug());
        return 101;
    }
    auto& app = **built;
    if (!probe.points.empty()) {
        g_type_class_ref(GTK_TYPE_WINDOW);
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, watch_frames, &probe, nullptr);
    }

    // Log every page call and its answer, then route it as the shell does.
    auto* raw_app = &app;
    app.handle()->set_invoke_router([raw_app](const std::shared_ptr<shell::Webview>& webview, std::string command,
                                              nlohmann::json payload, shell::InvokeResolver resolver) {
        shell::InvokeResolver logged([command, resolver](shell::InvokeResponse response) {
            line("CALL " + command + (response.ok ? " ok " : " err ") + response.value.dump());
            resolver.respond(std::move(response));
        });
        raw_app->handle_invoke(webview, std::move(command), std::move(payload), logged);
    });

    g_timeout_add(
        50,
        [](gpointer) -> gboolean {
            auto webview = probe.loop ? probe.loop->webview("main") : nullptr;
            if (probe.started || !webview || !webview->web_view()) return G_SOURCE_CONTINUE;
            WebKitWebView* view = webview->web_view();
            if (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) return G_SOURCE_CONTINUE;
            probe.started = true;
            if (probe.navigate.empty()) {
                start(probe, view);
                return G_SOURCE_REMOVE;
            }
            auto loaded = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                if (event != WEBKIT_LOAD_FINISHED) return;
                g_signal_handlers_disconnect_by_data(view, data);
                start(*static_cast<Probe*>(data), view);
            };
            g_signal_connect(view, "load-changed", G_CALLBACK(loaded), &probe);
            auto go = "location.assign(" + nlohmann::json(probe.navigate).dump() + ");";
            webkit_web_view_evaluate_javascript(view, go.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        nullptr);

    return app.run();
}
