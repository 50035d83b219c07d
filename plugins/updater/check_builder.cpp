/*
 * Builds the per-check Updater in stages. new_updater_builder seeds an UpdaterBuilder from the
 * configuration and the application's package name and version. Each set_ or add_ function takes
 * the builder by value and returns it changed, and make_updater_builder chains them with the
 * plugin state, the process arguments and a before-exit hook. build_updater then settles the
 * endpoints and the extract folder and moves the builder's fields into an Updater. The other
 * helpers serve later steps: the default target, the downgrade comparator, timeout saturation, the
 * HTTP client factory and password masking for logs.
 */
#include "plugins/updater/check_builder.hpp"

#include <limits>
#include <stdexcept>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "shell/platform.hpp"

namespace updater {

UpdaterBuilder new_updater_builder(const shell::AppHandle& app, Config config) {
    UpdaterBuilder builder;
    // The installer arguments are copied out of config.windows before config is moved into the
    // settings on the next line; reading them after the move would read a moved-from Config.
    if (config.windows) builder.settings.installer_args = config.windows->installer_args;
    builder.settings.config = std::move(config);
    builder.settings.app_name = app.package_info().name;
    builder.current_version = app.package_info().version;
    return builder;
}

UpdaterBuilder set_on_before_exit(UpdaterBuilder builder, BeforeExitHook hook) {
    builder.settings.on_before_exit = std::move(hook);
    return builder;
}

std::expected<UpdaterBuilder, UpdaterError> add_updater_header(UpdaterBuilder builder, std::string_view name,
                                                               std::string_view value) {
    // When the header map refuses the name or value, its error becomes the UpdaterError, and the
    // builder passed in is dropped with it.
    if (auto inserted = builder.headers.insert(name, value); !inserted)
        return std::unexpected(UpdaterError(std::move(inserted.error())));
    return builder;
}

UpdaterBuilder set_updater_headers(UpdaterBuilder builder, support::HeaderMap headers) {
    // Replaces the whole map, so headers added earlier are lost; make_updater_builder calls this
    // before any add_updater_header.
    builder.headers = std::move(headers);
    return builder;
}

UpdaterBuilder add_process_args(UpdaterBuilder builder, const std::vector<std::string>& args) {
    // Appends to the arguments already present, so calling it twice with the same list adds them
    // twice.
    builder.settings.process_args.insert(builder.settings.process_args.end(), args.begin(), args.end());
    return builder;
}

UpdaterBuilder set_updater_proxy(UpdaterBuilder builder, support::Url proxy) {
    builder.proxy = std::move(proxy);
    return builder;
}

BeforeExitHook make_before_exit_hook(const std::shared_ptr<shell::AppHandle>& app) {
    // A weak handle: an update kept by the page must not keep the whole application alive.
    std::weak_ptr<shell::AppHandle> weak = app;
    // The lambda holds only the weak pointer; once the application is gone, running the hook does
    // nothing.
    return std::make_shared<const BeforeExitHookFn>([weak] {
        if (auto held = weak.lock()) held->cleanup_before_exit();
    });
}

UpdaterBuilder make_updater_builder(const std::shared_ptr<shell::AppHandle>& app) {
    auto state = app->state<UpdaterState>();
    // A missing state is thrown as a logic_error instead of returned, because only the expected
    // path carries UpdaterError.
    if (!state) throw std::logic_error("state not managed for field `corvane_plugin_updater::UpdaterState`");

    // new_updater_builder takes Config by value, so this copies the state's configuration and
    // leaves the plugin state unchanged.
    auto builder = new_updater_builder(*app, state->config);
    builder = set_updater_headers(std::move(builder), state->headers);
    // The target is set only when the state has one; otherwise it stays empty, and updater_target
    // later falls back to "windows".
    if (state->target) builder.target = *state->target;
    builder.settings.client_hook = state->client_hook;

    auto env = app->state<shell::Env>();
    if (!env) throw std::logic_error("state not managed for field `shell::Env`");
    builder = add_process_args(std::move(builder), env->args);

    // A comparator from the state always wins. allow_downgrades installs the built-in one only
    // when none was given; otherwise the field stays null and is_update uses "strictly newer".
    if (state->version_comparator) {
        builder.version_comparator = state->version_comparator;
    } else if (builder.settings.config.allow_downgrades) {
        builder.version_comparator = std::make_shared<const VersionComparatorFn>(allow_downgrades_comparator);
    }
    return set_on_before_exit(std::move(builder), make_before_exit_hook(app));
}

std::expected<Updater, UpdaterError> build_updater(UpdaterBuilder builder) {
    // An endpoints list set on the builder replaces the configured one even when it is empty, and
    // an empty list fails on the next line without falling back.
    auto endpoints = builder.endpoints ? std::move(*builder.endpoints) : builder.settings.config.endpoints;
    if (endpoints.empty()) return std::unexpected(UpdaterError(err::NoEndpointsConfigured{}));

    // The running executable is looked up even when executable_path is set, so a failed lookup
    // fails the build in both cases.
    auto found = shell::current_executable();
    if (!found) return std::unexpected(UpdaterError(IoError::from_os(found.error().value())));
    const std::filesystem::path executable = builder.executable_path ? *builder.executable_path : *found;

    // The root and the empty path have no parent folder.
    if (!executable.has_relative_path()) return std::unexpected(UpdaterError(err::ExtractPathUnknown{}));

    Updater updater;
    updater.endpoints = std::move(endpoints);
    updater.headers = std::move(builder.headers);
    // Updates are extracted next to the executable; for example, /opt/app/bin/app gives
    // /opt/app/bin.
    updater.extract_path = executable.parent_path();
    updater.settings = std::move(builder.settings);
    updater.proxy = std::move(builder.proxy);
    updater.target = std::move(builder.target);
    updater.timeout = builder.timeout;
    updater.current_version = std::move(builder.current_version);
    // The architecture always comes from kUpdaterArch; it feeds the candidate keys and the
    // {{arch}} placeholder.
    updater.arch = std::string(kUpdaterArch);
    updater.version_comparator = std::move(builder.version_comparator);
    updater.no_proxy = builder.no_proxy;
    return updater;
}

std::string updater_target(const Updater& updater) { return updater.target.value_or("windows"); }

UpdaterSettings clone_updater_settings(const UpdaterSettings& settings) { return settings; }

bool allow_downgrades_comparator(support::Version current, RemoteRelease release) {
    // Offers any release whose version is not equal to the running one, older or newer; only an
    // equal version is refused.
    return !(release.version == current);
}

Timeout timeout_from_ms(std::uint64_t ms) {
    // The largest count Timeout can hold. A larger uint64 would turn negative under a plain cast,
    // so it is clamped to this maximum instead.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<Timeout::rep>::max());
    return Timeout(static_cast<Timeout::rep>(ms > most ? most : ms));
}

std::expected<support::Client, UpdaterError> make_http_client(const UpdaterSettings& settings,
                                                              std::optional<Timeout> timeout,
                                                              const std::optional<support::Url>& proxy, bool no_proxy,
                                                              bool https_redirects_only) {
    auto builder = support::Client::builder();
    builder.user_agent(std::string(kUserAgent));
    const Config& config = settings.config;
    // The certificate switches only ever turn checks off; when the configuration leaves them
    // unset, the client builder's defaults stay in force.
    if (config.dangerous_accept_invalid_certs) builder.danger_accept_invalid_certs(true);
    if (config.dangerous_accept_invalid_hostnames) builder.danger_accept_invalid_hostnames(true);
    if (timeout) builder.timeout(*timeout);
    // no_proxy wins over a given proxy, which is then ignored.
    if (no_proxy) {
        builder.no_proxy();
    } else if (proxy) {
        auto all = support::Proxy::all(proxy->href());
        if (!all) return std::unexpected(UpdaterError(std::move(all.error())));
        builder.proxy(std::move(*all));
    }
    builder.https_redirects_only(https_redirects_only);
    // The hook runs last, so it can override anything set above, including the user agent and the
    // redirect rule.
    if (settings.client_hook) builder = (*settings.client_hook)(std::move(builder));
    auto client = builder.build();
    if (!client) return std::unexpected(UpdaterError(std::move(client.error())));
    return std::move(*client);
}

std::string redacted_url_text(const support::Url& url) {
    std::string text = url.href();
    // Without a password, the href is returned unchanged.
    if (url.password().empty()) return text;
    const std::string secret = ":" + url.password() + "@";
    if (auto at = text.find(secret); at != std::string::npos) text.replace(at, secret.size(), ":***@");
    return text;
}

}  // namespace updater
