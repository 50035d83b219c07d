#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class UrlErrorKind {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

// Why a text is not a URL. message() gives the fixed text of the kind, e.g.
// "relative URL without a base".
class UrlError {
public:
    explicit UrlError(UrlErrorKind kind) : kind_(kind) {}
    UrlErrorKind kind() const noexcept { return kind_; }
    std::string_view message() const noexcept;
    friend bool operator==(const UrlError&, const UrlError&) = default;

private:
    UrlErrorKind kind_;
};

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed URL as the WHATWG URL Standard defines it. Immutable; every
// accessor gives the normalised (serialised) form of its component.
class Url {
public:
    // The whole URL in its text form.
    const std::string& href() const noexcept { return href_; }
    // Lower case, without the ':'.
    const std::string& scheme() const noexcept { return scheme_; }
    // Percent-encoded; empty when none.
    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }
    // Serialised host ("example.com", "127.0.0.1", "[::1]", "" for an empty
    // host); none when the URL has no host (e.g. "mailto:x", "sc:/p").
    std::optional<std::string> host() const;
    std::optional<HostKind> host_kind() const noexcept;
    // None when absent or equal to the scheme's default port.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The explicit port, else the default port of a special scheme.
    std::optional<std::uint16_t> port_or_known_default() const noexcept;
    // Serialised path: "/a/b" or an opaque path such as "x@example.com".
    std::string path() const;
    // Without the leading '?' / '#'; none when absent (empty when present but empty).
    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }
    // True for an opaque path (a cannot-be-a-base URL such as "mailto:x").
    bool cannot_be_a_base() const noexcept { return opaque_path_; }
    // http, https, ws, wss, ftp, file.
    bool is_special() const noexcept;

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

private:
    friend class UrlParser;
    Url() = default;
    std::string scheme_, username_, password_;
    std::optional<HostKind> host_kind_;
    std::string host_;  // serialised host when host_kind_ is set
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::vector<std::string> path_;  // segments, or the one opaque path text
    std::optional<std::string> query_, fragment_;
    std::string href_;
};

// Parses an absolute URL.
std::expected<Url, UrlError> parse_url(std::string_view input);
// Parses `input` against `base`, as the standard's basic URL parser does.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base);

// Structure form for diagnostics:
// Url { scheme: "https", cannot_be_a_base: false, username: "", password: None,
//       host: Some(Domain("example.com")), port: None, path: "/", query: None,
//       fragment: None }
std::string debug_string(const Url& url);

}  // namespace support
