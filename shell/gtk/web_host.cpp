/*
 * Serves the application's own pages to WebKit through a custom URI scheme, and builds the web
 * context whose website data lives in per-identifier folders under the user data and cache
 * directories. `create` checks the identifier, builds the data manager and context, and registers
 * `serve` with a heap-held weak pointer to the app, which the registration's destroy callback
 * deletes. `serve` looks up the asset for the request path. It answers 404 when the app is gone,
 * has no asset source or lacks the asset; otherwise it streams the bytes with their MIME type and
 * an optional CSP header. `url_for` maps a configured window url onto the app origin.
 */
#include "shell/gtk/web_host.hpp"

#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/asset_serving.hpp"

namespace shell {

namespace {

void respond_not_found(WebKitURISchemeRequest* request) {
    static const char body[] = "not found";
    // `body` has static storage, so the stream borrows it with no free function; `sizeof body - 1`
    // drops the terminator, giving 9 bytes.
    GInputStream* stream = g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof body - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    // The weak pointer keeps the scheme handler from holding the app alive; once the app is gone,
    // `lock` yields null and the request gets a 404.
    auto* weak = static_cast<std::weak_ptr<AppHandle>*>(data);
    auto app = weak->lock();
    const auto& assets = app ? app->context().asset_source : nullptr;
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets ? serve_asset(*assets, path ? path : "", app->config().app.security.csp) : std::nullopt;
    if (!served) {
        respond_not_found(request);
        return;
    }

    // The vector moves to the heap so GBytes can point at its data without a copy; the free
    // function deletes it when the last GBytes reference goes.
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer held) { delete static_cast<std::vector<std::uint8_t>*>(held); },
        bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    if (served->csp) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops this function's references; the response and stream were handed to the request just
    // above.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

std::expected<std::shared_ptr<WebHost>, std::string> WebHost::create(const std::shared_ptr<AppHandle>& app) {
    // The identifier becomes one folder name under the data and cache directories; rejecting
    // empty, any '/', "." and ".." keeps it a single component, so "../x" or "a/b" fail.
    const std::string& identifier = app->config().identifier;
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
        return std::unexpected("invalid application identifier `" + identifier + "`");

    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);

    std::shared_ptr<WebHost> host(new WebHost());
    host->app_ = app;
    host->context_ = webkit_web_context_new_with_website_data_manager(data);
    // Drops the reference from `webkit_website_data_manager_new` now that the context has been
    // given the manager.
    g_object_unref(data);
    // The heap weak pointer is the handler's `data`; the lambda deletes it when the registration's
    // destroy notify runs.
    webkit_web_context_register_uri_scheme(host->context_, kAppScheme, serve, new std::weak_ptr<AppHandle>(app),
                                           [](gpointer held) { delete static_cast<std::weak_ptr<AppHandle>*>(held); });
    return host;
}

WebHost::~WebHost() {
    if (context_) g_object_unref(context_);
}

std::string WebHost::url_for(const std::string& configured) {
    if (configured.find("://") != std::string::npos) return configured;
    std::string path = configured;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return std::string(kAppOrigin) + "/" + path;
}

}  // namespace shell
