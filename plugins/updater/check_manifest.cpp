/*
 * Reads an update manifest's JSON into a RemoteRelease in two passes. read_inner_remote_release
 * uses the field-table reader to collect every field, with the version required and the rest
 * optional. read_remote_release then parses pub_date as RFC 3339 and chooses the release's shape.
 * A platforms map gives a Static release; otherwise the top-level url and signature must both be
 * present and form a Dynamic release. debug_string renders a release as text for diagnostic logs.
 */
#include "plugins/updater/check_manifest.hpp"

#include <array>

#include "support/quote_text.hpp"

namespace updater {

namespace {

using support::Field;
using support::JsonReadError;
using support::JsonResult;
using support::WhenAbsent;

JsonResult<support::Url> read_release_url(const nlohmann::json& value) {
    return support::read_url(value, support::UrlTextInMessage::Plain);
}

JsonResult<std::optional<support::Url>> read_optional_url(const nlohmann::json& value) {
    // A JSON null reads as "no URL" rather than as an error.
    if (value.is_null()) return std::optional<support::Url>{};
    auto url = read_release_url(value);
    if (!url) return std::unexpected(std::move(url.error()));
    return std::optional<support::Url>(std::move(*url));
}

JsonResult<ReleaseManifestPlatform> read_platform(const nlohmann::json& value) {
    std::optional<support::Url> url;  // Url has no empty state; set once read
    std::string signature;
    // Both fields are required, so a platform entry without its url or signature fails the whole
    // manifest.
    const std::array<Field, 2> fields = {
        Field{"url", {}, support::into(url, read_release_url), WhenAbsent::Fails},
        Field{"signature", {}, support::into(signature, support::read_string), WhenAbsent::Fails},
    };
    if (auto read = support::read_struct(value, "ReleaseManifestPlatform", fields); !read)
        return std::unexpected(std::move(read.error()));
    // url is set here, because its field fails when absent and read_struct succeeded.
    return ReleaseManifestPlatform{std::move(*url), std::move(signature)};
}

JsonResult<std::optional<std::map<std::string, ReleaseManifestPlatform>>> read_optional_platforms(
    const nlohmann::json& value) {
    // A null platforms value is treated like an absent one, which leads to the Dynamic shape.
    if (value.is_null()) return std::optional<std::map<std::string, ReleaseManifestPlatform>>{};
    auto map = support::read_map(value, read_platform);
    if (!map) return std::unexpected(std::move(map.error()));
    return std::optional(std::move(*map));
}

JsonResult<InnerRemoteRelease> read_inner_remote_release(const nlohmann::json& value) {
    std::optional<support::Version> version;
    InnerRemoteRelease inner;
    const std::array<Field, 6> fields = {
        Field{"version", "name", support::into(version, read_release_version), WhenAbsent::Fails},
        Field{"notes", {}, support::into(inner.notes, support::read_optional_string), WhenAbsent::DefaultInObjectOnly},
        Field{"pub_date",
              {},
              support::into(inner.pub_date, support::read_optional_string),
              WhenAbsent::DefaultInObjectOnly},
        Field{
            "platforms", {}, support::into(inner.platforms, read_optional_platforms), WhenAbsent::DefaultInObjectOnly},
        Field{"url", {}, support::into(inner.url, read_optional_url), WhenAbsent::DefaultInObjectOnly},
        Field{"signature",
              {},
              support::into(inner.signature, support::read_optional_string),
              WhenAbsent::DefaultInObjectOnly},
    };
    if (auto read = support::read_struct(value, "InnerRemoteRelease", fields); !read)
        return std::unexpected(std::move(read.error()));
    // version is set here, because its field fails when absent and read_struct succeeded.
    inner.version = std::move(*version);
    return inner;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
    // Renders Some("…") with quoted text, or None.
    return text ? "Some(" + support::quote_text(*text) + ")" : "None";
}

std::string debug_platform(const ReleaseManifestPlatform& platform) {
    return "ReleaseManifestPlatform { url: " + support::debug_string(platform.url) +
           ", signature: " + support::quote_text(platform.signature) + " }";
}

}  // namespace

JsonResult<support::Version> read_release_version(const nlohmann::json& value) {
    // A non-string version fails with an invalid-type error, so numbers are not accepted.
    if (!value.is_string()) return std::unexpected(support::invalid_type(value, "a string"));
    std::string_view text = value.get_ref<const std::string&>();
    while (text.starts_with('v')) text.remove_prefix(1);
    auto version = support::parse_version(text);
    if (!version) return std::unexpected(JsonReadError{version.error().message()});
    return std::move(*version);
}

JsonResult<RemoteRelease> read_remote_release(const nlohmann::json& value) {
    auto inner = read_inner_remote_release(value);
    if (!inner) return std::unexpected(std::move(inner.error()));

    std::optional<support::OffsetDateTime> pub_date;
    if (inner->pub_date) {
        auto parsed = support::parse_rfc3339(*inner->pub_date);
        // A pub_date that does not parse fails the whole release, not just the date.
        if (!parsed) return std::unexpected(JsonReadError{"invalid value for `pub_date`: " + parsed.error().message()});
        pub_date = *parsed;
    }

    RemoteRelease release;
    release.version = std::move(inner->version);
    release.notes = std::move(inner->notes);
    release.pub_date = pub_date;
    // A platforms map takes precedence; any top-level url and signature are then ignored.
    if (inner->platforms) {
        release.data.emplace<StaticRelease>(std::move(*inner->platforms));
        return release;
    }
    // url is checked before signature, so a manifest missing both reports the url.
    if (!inner->url) return std::unexpected(JsonReadError{"the `url` field was not set on the updater response"});
    if (!inner->signature)
        return std::unexpected(JsonReadError{"the `signature` field was not set on the updater response"});
    release.data.emplace<DynamicRelease>(ReleaseManifestPlatform{std::move(*inner->url), std::move(*inner->signature)});
    return release;
}

std::string debug_string(const RemoteRelease& release) {
    std::string out = "RemoteRelease { version: " + support::debug_string(release.version);
    out += ", notes: " + debug_optional_text(release.notes);
    out += ", pub_date: ";
    out += release.pub_date ? "Some(" + support::debug_string(*release.pub_date) + ")" : std::string("None");
    out += ", data: ";
    if (const auto* fixed = std::get_if<StaticRelease>(&release.data)) {
        out += "Static { platforms: {";
        bool first = true;
        for (const auto& [key, platform] : fixed->platforms) {
            // A separator goes before every entry but the first; the map's order lists the keys
            // sorted.
            out += first ? "" : ", ";
            first = false;
            out += support::quote_text(key) + ": " + debug_platform(platform);
        }
        out += "} }";
    } else {
        // Any release that is not Static is Dynamic, with exactly one platform entry.
        out += "Dynamic(" + debug_platform(std::get<DynamicRelease>(release.data).platform) + ")";
    }
    return out + " }";
}

}  // namespace updater
