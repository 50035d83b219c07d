/*
 * Runs one update check. updater_for_check turns the page's CheckOptions into an Updater on top of
 * the plugin state, and check_for_update asks each endpoint in order through ask_endpoint. For
 * each endpoint, the placeholders in its URL are filled and a fresh HTTP client is made. The
 * answer is sorted into one of four outcomes that move on to the next endpoint, end with no
 * update, or hand the release to select_release_target. Errors in the URL, the client or the JSON
 * body abort the whole check at once, while transport failures and unreadable manifests are only
 * remembered.
 */
#include "plugins/updater/check_endpoints.hpp"

#include <variant>

#include "shell/app.hpp"
#include "support/http_client.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace updater {

namespace {

// One client per request, with the check's settings. The endpoints must be https unless the
// configuration lifts that rule, so a redirect must not lead the manifest onto plain http either.
std::expected<support::Client, UpdaterError> make_client(const Updater& updater) {
    // The log follows make_http_client's precedence: no_proxy is tested first.
    if (updater.no_proxy) {
        support::log_debug(kLogTarget, [] { return "disabling proxy"; });
    } else if (updater.proxy) {
        // The proxy's password is masked so it never reaches the log.
        support::log_debug(kLogTarget, [&] { return "using proxy " + redacted_url_text(*updater.proxy); });
    }
    // Redirects are limited to https unless the configuration explicitly allows insecure
    // transport.
    const bool https_only = !updater.settings.config.dangerous_insecure_transport_protocol;
    return make_http_client(updater.settings, updater.timeout, updater.proxy, updater.no_proxy, https_only);
}

std::expected<Updater, UpdaterError> updater_for_check(const std::shared_ptr<shell::AppHandle>& app,
                                                       CheckOptions& options) {
    // Throws when the plugin state or the environment is not managed.
    auto builder = make_updater_builder(app);
    if (options.headers) {
        // Headers are added one at a time, so a repeated name keeps its last value, and the first
        // rejected header ends the check.
        for (const auto& [name, value] : *options.headers) {
            auto added = add_updater_header(std::move(builder), name, value);
            if (!added) return std::unexpected(std::move(added.error()));
            builder = std::move(*added);
        }
    }
    // A huge timeout_ms is clamped by timeout_from_ms rather than wrapped.
    if (options.timeout_ms) builder.timeout = timeout_from_ms(*options.timeout_ms);
    if (options.proxy) {
        auto proxy = support::parse_url(*options.proxy);
        // Proxy text that does not parse fails the check before any request is made.
        if (!proxy) return std::unexpected(UpdaterError(proxy.error()));
        builder = set_updater_proxy(std::move(builder), std::move(*proxy));
    }
    // A target from the options overrides the one from the plugin state; it is moved out of the
    // caller's options.
    if (options.target) builder.target = std::move(*options.target);
    return build_updater(std::move(builder));
}

// What one endpoint's answer means for the check.
struct NoUsableAnswer {};  // a status outside 200..299: the next endpoint is asked
struct EndpointFailure {   // remembered; a later endpoint may still give a release
    UpdaterError error;
};
// Keeps the raw manifest next to the parsed release, because the Update stores it as raw_json.
struct ReleaseFound {
    RemoteRelease release;
    nlohmann::json manifest;
};
struct NoUpdateAnnounced {};  // 204: the check ends without an update
using EndpointAnswer = std::variant<NoUsableAnswer, EndpointFailure, ReleaseFound, NoUpdateAnnounced>;

// Asks one endpoint for the manifest. An error ends the whole check at once.
std::expected<EndpointAnswer, UpdaterError> ask_endpoint(const Updater& updater, const support::Url& endpoint,
                                                         const support::HeaderMap& request_headers,
                                                         const std::string& target) {
    const std::string version_text = encode_version_placeholder(updater.current_version);
    const std::string bundle_text = bundle_placeholder_text(shell::current_bundle_type());
    // The filled text is parsed again, because the endpoint's href may show the braces
    // percent-encoded; fill_endpoint_placeholders replaces both forms.
    const std::string filled =
        fill_endpoint_placeholders(endpoint.href(), version_text, target, updater.arch, bundle_text);
    auto url = support::parse_url(filled);
    if (!url) return std::unexpected(UpdaterError(url.error()));

    support::log_debug(kLogTarget, [&] { return "checking for updates " + url->href(); });

    auto client = make_client(updater);
    if (!client) return std::unexpected(std::move(client.error()));

    auto response = client->get(url->href(), request_headers);
    if (!response) {
        support::log_error(kLogTarget, [&] { return "failed to check for updates: " + response.error().message(); });
        return EndpointFailure{UpdaterError(std::move(response.error()))};
    }

    const auto status = response->status();
    // 204 is tested before the 200..299 range; otherwise it would count as success and its empty
    // body would fail as JSON.
    if (status == 204) {
        support::log_debug(kLogTarget, [] { return "update endpoint returned 204 No Content"; });
        return NoUpdateAnnounced{};
    }
    // For example, 404 or 500 moves on to the next endpoint without remembering any error.
    if (status < 200 || status > 299) {
        support::log_error(kLogTarget, [] { return "update endpoint did not respond with a successful status code"; });
        return NoUsableAnswer{};
    }

    auto manifest = response->json();
    // A body that is not JSON ends the whole check at once, unlike JSON that fails to read as a
    // release.
    if (!manifest) return std::unexpected(UpdaterError(std::move(manifest.error())));
    support::log_debug(kLogTarget, [&] { return "update response: " + manifest->dump(); });

    auto release = read_remote_release(*manifest);
    if (!release) {
        support::log_error(kLogTarget,
                           [&] { return "failed to deserialize update response: " + release.error().message(); });
        return EndpointFailure{UpdaterError(std::move(release.error()))};
    }
    support::log_debug(kLogTarget, [&] { return "parsed release response " + debug_string(*release); });
    return ReleaseFound{std::move(*release), std::move(*manifest)};
}

}  // namespace

std::string encode_version_placeholder(const support::Version& version) {
    std::string out;
    for (char c : support::to_string(version)) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, version 1.0.0+build becomes 1.0.0%2Bbuild, so the "+" survives a query
        // string.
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
    // Percent-encoded forms are replaced before the plain ones, and each pass replaces every
    // occurrence.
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

std::expected<std::optional<Update>, UpdaterError> check_for_update(const std::shared_ptr<shell::AppHandle>& app,
                                                                    CheckOptions options) {
    auto built = updater_for_check(app, options);
    if (!built) return std::unexpected(std::move(built.error()));
    const Updater& updater = *built;

    // A copy, so the Updater's headers stay as built; Accept is added only when the caller set
    // none.
    support::HeaderMap request_headers = updater.headers;
    if (!request_headers.contains("Accept")) (void)request_headers.append("Accept", "application/json");

    const std::string target = updater_target(updater);

    // The last failure is the answer when no endpoint gives a release.
    std::optional<UpdaterError> remembered;
    // build_updater guarantees at least one endpoint.
    for (const auto& endpoint : updater.endpoints) {
        auto answer = ask_endpoint(updater, endpoint, request_headers, target);
        if (!answer) return std::unexpected(std::move(answer.error()));
        // A 204 ends the whole check at once, even when later endpoints remain.
        if (std::holds_alternative<NoUpdateAnnounced>(*answer)) return std::optional<Update>{};
        // A later failure overwrites an earlier one, so the last failure is reported.
        if (auto* failure = std::get_if<EndpointFailure>(&*answer)) remembered = std::move(failure->error);
        if (auto* found = std::get_if<ReleaseFound>(&*answer))
            return select_release_target(updater, std::move(found->release), std::move(found->manifest), target);
    }
    if (remembered) return std::unexpected(std::move(*remembered));
    // Reached when every endpoint answered outside 200..299 and none failed.
    return std::unexpected(UpdaterError(err::NoValidReleaseJson{}));
}

}  // namespace updater
