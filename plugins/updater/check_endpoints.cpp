#include "plugins/updater/check_endpoints.hpp"

#include "plugins/updater/check_decision.hpp"
#include "shell/app.hpp"
#include "shell/webview.hpp"
#include "support/http_client.hpp"
#include "support/log.hpp"
#include "support/rfc3339.hpp"
#include "support/text.hpp"

namespace updater {

namespace {

// One client per request, with the check's settings. The endpoints must be https unless the
// configuration lifts that rule, so a redirect must not lead the manifest onto plain http either.
std::expected<support::Client, UpdaterError> make_client(const Updater& updater) {
    if (updater.no_proxy) {
        support::log_debug(kLogTarget, [] { return "disabling proxy"; });
    } else if (updater.proxy) {
        support::log_debug(kLogTarget, [&] { return "using proxy " + redacted_url_text(*updater.proxy); });
    }
    const bool https_only = !updater.settings.config.dangerous_insecure_transport_protocol;
    return make_http_client(updater.settings, updater.timeout, updater.proxy, updater.no_proxy, https_only);
}

std::expected<Updater, UpdaterError> updater_for_check(const std::shared_ptr<shell::AppHandle>& app,
                                                       CheckOptions& options) {
    auto builder = make_updater_builder(app);
    if (options.headers) {
        for (const auto& [name, value] : *options.headers) {
            auto added = add_updater_header(std::move(builder), name, value);
            if (!added) return std::unexpected(std::move(added.error()));
            builder = std::move(*added);
        }
    }
    if (options.timeout_ms) builder.timeout = timeout_from_ms(*options.timeout_ms);
    if (options.proxy) {
        auto proxy = support::parse_url(*options.proxy);
        if (!proxy) return std::unexpected(UpdaterError(proxy.error()));
        builder = set_updater_proxy(std::move(builder), std::move(*proxy));
    }
    if (options.target) builder.target = std::move(*options.target);
    return build_updater(std::move(builder));
}

}  // namespace

std::string encode_version_placeholder(const support::Version& version) {
    std::string out;
    for (char c : support::to_string(version)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1F || byte >= 0x7F || byte == '+') {
            out += '%';
            out += support::hex_byte(byte, support::HexCase::Upper);
        } else {
            out += c;
        }
    }
    return out;
}

std::string bundle_placeholder_text(std::optional<shell::BundleType> kind) {
    return std::string(bundle_type_text(kind).value_or("unknown"));
}

std::string fill_endpoint_placeholders(std::string url, std::string_view version, std::string_view target,
                                       std::string_view arch, std::string_view bundle) {
    support::replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    support::replace_all(url, "%7B%7Btarget%7D%7D", target);
    support::replace_all(url, "%7B%7Barch%7D%7D", arch);
    support::replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle);
    support::replace_all(url, "{{current_version}}", version);
    support::replace_all(url, "{{target}}", target);
    support::replace_all(url, "{{arch}}", arch);
    support::replace_all(url, "{{bundle_type}}", bundle);
    return url;
}

std::string write_update_metadata(const UpdateMetadata& metadata) {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text).dump() : std::string("null");
    };
    return "{\"rid\":" + std::to_string(metadata.rid) +
           ",\"currentVersion\":" + nlohmann::json(metadata.current_version).dump() +
           ",\"version\":" + nlohmann::json(metadata.version).dump() + ",\"date\":" + text_or_null(metadata.date) +
           ",\"body\":" + text_or_null(metadata.body) + ",\"rawJson\":" + metadata.raw_json.dump() + "}";
}

std::expected<std::optional<UpdateMetadata>, UpdaterError> check_for_update(
    const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<shell::Webview>& webview,
    CheckOptions options) {
    auto built = updater_for_check(app, options);
    if (!built) return std::unexpected(std::move(built.error()));
    const Updater& updater = *built;

    support::HeaderMap request_headers = updater.headers;
    if (!request_headers.contains("Accept")) (void)request_headers.append("Accept", "application/json");

    const std::string target = updater_target(updater);

    std::optional<UpdaterError> remembered;
    std::optional<RemoteRelease> release;
    nlohmann::json manifest;

    for (const auto& endpoint : updater.endpoints) {
        const std::string version_text = encode_version_placeholder(updater.current_version);
        const std::string bundle_text = bundle_placeholder_text(shell::current_bundle_type());
        const std::string filled =
            fill_endpoint_placeholders(endpoint.href(), version_text, target, updater.arch, bundle_text);
        auto url = support::parse_url(filled);
        if (!url) return std::unexpected(UpdaterError(url.error()));

        support::log_debug(kLogTarget, [&] { return "checking for updates " + url->href(); });

        auto client = make_client(updater);
        if (!client) return std::unexpected(std::move(client.error()));

        auto response = client->get(url->href(), request_headers);
        if (!response) {
            support::log_error(kLogTarget,
                               [&] { return "failed to check for updates: " + response.error().message(); });
            remembered = UpdaterError(std::move(response.error()));
            continue;
        }

        const auto status = response->status();
        if (status == 204) {
            support::log_debug(kLogTarget, [] { return "update endpoint returned 204 No Content"; });
            return std::optional<UpdateMetadata>{};
        }
        if (status < 200 || status > 299) {
            support::log_error(kLogTarget,
                               [] { return "update endpoint did not respond with a successful status code"; });
            continue;
        }

        auto body = response->json();
        if (!body) return std::unexpected(UpdaterError(std::move(body.error())));
        support::log_debug(kLogTarget, [&] { return "update response: " + body->dump(); });
        manifest = std::move(*body);

        auto read = read_remote_release(manifest);
        if (!read) {
            support::log_error(kLogTarget,
                               [&] { return "failed to deserialize update response: " + read.error().message(); });
            remembered = UpdaterError(std::move(read.error()));
            continue;
        }
        support::log_debug(kLogTarget, [&] { return "parsed release response " + debug_string(*read); });
        remembered.reset();
        release = std::move(*read);
        break;
    }

    if (remembered) return std::unexpected(std::move(*remembered));
    if (!release) return std::unexpected(UpdaterError(err::NoValidReleaseJson{}));

    auto selected = select_release_target(updater, std::move(*release), std::move(manifest), target);
    if (!selected) return std::unexpected(std::move(selected.error()));
    if (!*selected) return std::optional<UpdateMetadata>{};
    Update& update = **selected;

    UpdateMetadata metadata;
    if (update.date) {
        auto text = support::format_rfc3339(*update.date);
        if (!text) return std::unexpected(UpdaterError(err::DateFormat{}));
        metadata.date = std::move(*text);
    }
    metadata.current_version = update.current_version;
    metadata.version = update.version;
    metadata.body = update.body;
    metadata.raw_json = update.raw_json;
    metadata.rid = webview->resources().add(std::make_shared<Update>(std::move(update)));
    return std::optional<UpdateMetadata>(std::move(metadata));
}

}  // namespace updater
