#pragma once

// HTTP(S) client on libcurl: a builder for the client settings, GET with a header map, the
// response head, and the body whole, as JSON or as a stream of chunks.
//
// Every request uses its own curl handles and runs on the calling thread; nothing is shared
// between requests except the read-only client settings and the system's roots (a bundle of
// them is decoded once per process), so a client may be used from several threads at once and
// a slow chunk consumer holds up no other request.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_headers.hpp"

namespace support {

class ClientError {
public:
    enum class Kind {
        builder,   // "builder error": settings or a URL the client cannot use
        request,   // "error sending request": no response head (connect, TLS, proxy, time limit)
        redirect,  // "error following redirect"
        body,      // "request or response body error": failure while the body was read
        decode,    // "error decoding response body"
    };

    ClientError(Kind kind, std::string detail, std::optional<std::string> url = std::nullopt, bool timeout = false);

    Kind kind() const noexcept { return kind_; }
    // The request URL the failure belongs to, if any.
    const std::optional<std::string>& url() const noexcept { return url_; }
    // The lower-level cause, for diagnostics; not part of message().
    const std::string& detail() const noexcept { return detail_; }
    bool is_timeout() const noexcept { return timeout_; }

    // The description of the kind, then " for url (<url>)" when it belongs to a request.
    std::string message() const;

private:
    Kind kind_;
    std::string detail_;
    std::optional<std::string> url_;
    bool timeout_;
};

// A proxy through which requests of every scheme are sent.
class Proxy {
public:
    // Accepts "scheme://..." with scheme http, https, socks4, socks4a, socks5 or socks5h
    // (a builder error otherwise).
    static std::expected<Proxy, ClientError> all(std::string_view url);
    const std::string& url() const noexcept { return url_; }

private:
    explicit Proxy(std::string url) : url_(std::move(url)) {}
    std::string url_;
};

// Extra trusted root certificates, from PEM text holding one or more certificates.
class Certificate {
public:
    static std::expected<Certificate, ClientError> from_pem(std::string_view pem);
    const std::string& pem() const noexcept { return pem_; }

private:
    explicit Certificate(std::string pem) : pem_(std::move(pem)) {}
    std::string pem_;
};

class Client;

class ClientBuilder {
public:
    ClientBuilder& user_agent(std::string value);
    // No certificate verification at all.
    ClientBuilder& danger_accept_invalid_certs(bool accept);
    // The chain is still verified, the host name is not.
    ClientBuilder& danger_accept_invalid_hostnames(bool accept);
    // Limit on a request's whole time: connecting, sending, waiting for the head and reading the
    // body. Zero is a limit of zero: the request times out without being sent. (Milliseconds,
    // so that any 63-bit count of them fits without overflow.)
    ClientBuilder& timeout(std::chrono::milliseconds limit);
    // No proxy at all, whatever the environment says. The later of no_proxy() and proxy() wins;
    // with neither, the usual proxy environment variables apply.
    ClientBuilder& no_proxy();
    ClientBuilder& proxy(Proxy proxy);
    // Trusted in addition to the system's roots.
    ClientBuilder& add_root_certificate(Certificate certificate);
    // Follow redirects only to https URLs; a redirect elsewhere fails the request with
    // "error following redirect". Off by default: http and https are both followed.
    ClientBuilder& https_redirects_only(bool only);

    std::expected<Client, ClientError> build() const;

private:
    friend class Client;
    enum class ProxyMode { environment, none, one };

    std::optional<std::string> user_agent_;
    bool accept_invalid_certs_ = false;
    bool accept_invalid_hostnames_ = false;
    std::optional<std::chrono::milliseconds> timeout_;
    ProxyMode proxy_mode_ = ProxyMode::environment;
    std::string proxy_url_;
    std::vector<Certificate> roots_;
    bool https_redirects_only_ = false;
};

class Response;

class Client {
public:
    static ClientBuilder builder() { return {}; }

    // Sends GET with the given headers and waits for the final response head (redirects are
    // followed, at most ten). Fails with a builder error for a URL whose scheme is not http or
    // https, with "error sending request" when no head arrives.
    std::expected<Response, ClientError> get(const std::string& url, const HeaderMap& headers = {}) const;

    struct Settings;

private:
    friend class ClientBuilder;
    explicit Client(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}
    std::shared_ptr<const Settings> settings_;
};

class Response {
public:
    using Chunk = std::vector<std::uint8_t>;

    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();  // an unread body is abandoned and its connection closed

    std::uint16_t status() const noexcept;
    // The URL that was requested.
    const std::string& url() const noexcept;
    // Headers of the final response, in the order received.
    const std::vector<Header>& headers() const noexcept;
    std::optional<std::string_view> header(std::string_view name) const noexcept;
    // The first Content-Length header read as an unsigned decimal number; none when the
    // response has no such header or its value is not such a number.
    std::optional<std::uint64_t> content_length() const noexcept;

    // The next piece of the body as the transport delivered it; none at the end of the body.
    // Failures (a broken connection, the time limit, no memory left for the body) are body
    // errors.
    std::expected<std::optional<Chunk>, ClientError> next_chunk();
    // Calls on_chunk for every remaining piece, in order, with the piece where the transport put
    // it: nothing is copied on the way. An exception from on_chunk ends the transfer and is
    // thrown on from here, except std::bad_alloc: a body error, like a transfer cut midway.
    std::expected<void, ClientError> read_chunks(const std::function<void(std::span<const std::uint8_t>)>& on_chunk);
    // The rest of the body in one buffer.
    std::expected<Chunk, ClientError> bytes();
    // The rest of the body parsed as one JSON value; a body that is not JSON is a decode error.
    std::expected<nlohmann::json, ClientError> json();

    struct Transfer;

private:
    friend class Client;
    explicit Response(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace support
