#include "support/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <deque>
#include <exception>
#include <mutex>
#include <new>

#include "support/byte_buffer.hpp"
#include "support/json_parse.hpp"
#include "support/system_roots.hpp"

namespace support {

namespace {

// curl_global_init is not safe to race with itself or with other curl calls; run it once.
const CURLcode& global_init_result() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The scheme of "scheme:rest", lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    return ascii_lowercase(url.substr(0, colon));
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct X509Free {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate in the PEM text; an error when there is none or the text has a broken one.
std::expected<std::vector<X509Ptr>, std::string> parse_pem_certificates(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return std::unexpected("out of memory");
    std::vector<X509Ptr> certs;
    ERR_clear_error();
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert);
    unsigned long err = ERR_peek_last_error();
    bool clean_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (certs.empty()) return std::unexpected("no certificate found in PEM text");
    if (err != 0 && !clean_end) return std::unexpected("malformed certificate in PEM text");
    return certs;
}

enum class ProxyUse { environment, none, one };

}  // namespace

// ---------------------------------------------------------------------------------------------
// ClientError

ClientError::ClientError(Kind kind, std::string detail, std::optional<std::string> url, bool timeout)
    : kind_(kind), detail_(std::move(detail)), url_(std::move(url)), timeout_(timeout) {}

std::string ClientError::message() const {
    std::string text;
    switch (kind_) {
        case Kind::builder: text = "builder error"; break;
        case Kind::request: text = "error sending request"; break;
        case Kind::redirect: text = "error following redirect"; break;
        case Kind::body: text = "request or response body error"; break;
        case Kind::decode: text = "error decoding response body"; break;
    }
    if (url_) {
        text += " for url (";
        text += *url_;
        text += ')';
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Proxy, Certificate

std::expected<Proxy, ClientError> Proxy::all(std::string_view url) {
    auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0 || separator + 3 == url.size())
        return std::unexpected(ClientError(ClientError::Kind::builder, "invalid proxy URL"));
    std::string scheme = ascii_lowercase(url.substr(0, separator));
    static constexpr std::string_view known[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::ranges::find(known, scheme) == std::end(known))
        return std::unexpected(ClientError(ClientError::Kind::builder, "unknown proxy scheme"));
    return Proxy(std::string(url));
}

std::expected<Certificate, ClientError> Certificate::from_pem(std::string_view pem) {
    auto certs = parse_pem_certificates(pem);
    if (!certs) return std::unexpected(ClientError(ClientError::Kind::builder, certs.error()));
    return Certificate(std::string(pem));
}

// ---------------------------------------------------------------------------------------------
// Builder

struct Client::Settings {
    std::optional<std::string> user_agent;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    std::optional<std::chrono::milliseconds> timeout;
    ProxyUse proxy_use = ProxyUse::environment;
    std::string proxy_url;
    std::vector<X509Ptr> roots;
    bool https_redirects_only = false;
};

ClientBuilder& ClientBuilder::user_agent(std::string value) {
    user_agent_ = std::move(value);
    return *this;
}

ClientBuilder& ClientBuilder::danger_accept_invalid_certs(bool accept) {
    accept_invalid_certs_ = accept;
    return *this;
}

ClientBuilder& ClientBuilder::danger_accept_invalid_hostnames(bool accept) {
    accept_invalid_hostnames_ = accept;
    return *this;
}

ClientBuilder& ClientBuilder::timeout(std::chrono::milliseconds limit) {
    timeout_ = limit;
    return *this;
}

ClientBuilder& ClientBuilder::no_proxy() {
    proxy_mode_ = ProxyMode::none;
    proxy_url_.clear();
    return *this;
}

ClientBuilder& ClientBuilder::proxy(Proxy proxy) {
    proxy_mode_ = ProxyMode::one;
    proxy_url_ = proxy.url();
    return *this;
}

ClientBuilder& ClientBuilder::add_root_certificate(Certificate certificate) {
    roots_.push_back(std::move(certificate));
    return *this;
}

ClientBuilder& ClientBuilder::https_redirects_only(bool only) {
    https_redirects_only_ = only;
    return *this;
}

std::expected<Client, ClientError> ClientBuilder::build() const {
    if (global_init_result() != CURLE_OK)
        return std::unexpected(ClientError(ClientError::Kind::builder, curl_easy_strerror(global_init_result())));
    if (user_agent_ && !is_valid_header_value(*user_agent_))
        return std::unexpected(ClientError(ClientError::Kind::builder, "invalid user agent"));
    if (timeout_ && timeout_->count() < 0)
        return std::unexpected(ClientError(ClientError::Kind::builder, "negative timeout"));

    auto settings = std::make_shared<Client::Settings>();
    settings->user_agent = user_agent_;
    settings->accept_invalid_certs = accept_invalid_certs_;
    settings->accept_invalid_hostnames = accept_invalid_hostnames_;
    settings->timeout = timeout_;
    switch (proxy_mode_) {
        case ProxyMode::environment: settings->proxy_use = ProxyUse::environment; break;
        case ProxyMode::none: settings->proxy_use = ProxyUse::none; break;
        case ProxyMode::one: settings->proxy_use = ProxyUse::one; break;
    }
    settings->proxy_url = proxy_url_;
    settings->https_redirects_only = https_redirects_only_;
    for (const auto& root : roots_) {
        auto certs = parse_pem_certificates(root.pem());
        if (!certs) return std::unexpected(ClientError(ClientError::Kind::builder, certs.error()));
        for (auto& cert : *certs) settings->roots.push_back(std::move(cert));
    }
    return Client(std::move(settings));
}

// ---------------------------------------------------------------------------------------------
// One request: its curl handles, the response head as it arrives, and body pieces not yet
// handed out. Driven from the calling thread through a multi handle of its own, so the caller
// can stop after the head and pull the body piece by piece.

struct Response::Transfer {
    std::shared_ptr<const Client::Settings> settings;
    // Where the system keeps its roots; kept alive for the TLS context.
    SystemRoots system_roots;
    std::string url;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* request_headers = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // The header block being received; redirects and interim responses each bring one.
    std::uint16_t block_status = 0;
    std::vector<Header> block_headers;

    bool head_done = false;
    std::uint16_t status = 0;
    std::vector<Header> headers;

    // Pieces that arrived while nobody was reading (with the head, or between next_chunk calls).
    std::deque<Chunk> chunks;
    // While read_chunks runs, pieces go straight from curl's buffer to its callback.
    const std::function<void(std::span<const std::uint8_t>)>* reader = nullptr;
    std::exception_ptr reader_failure;
    // No memory was left for the body: the request failed, as if the transfer had been cut.
    bool out_of_memory = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string multi_error;

    ~Transfer() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (request_headers) curl_slist_free_all(request_headers);
    }

    void take_block_as_head() {
        head_done = true;
        status = block_status;
        headers = std::move(block_headers);
        block_headers.clear();
    }

    void end_of_block() {
        if (block_status >= 100 && block_status < 200) return;  // interim response
        if (block_status >= 300 && block_status < 400) {
            auto location = find_header(block_headers, "Location");
            if (location && !location->empty()) return;  // curl follows it
        }
        take_block_as_head();
    }

    void on_header_line(std::string_view line) {
        if (head_done) return;  // trailers of a chunked body
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            block_status = 0;
            block_headers.clear();
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                auto code = line.substr(space + 1, 3);
                unsigned value = 0;
                auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
                if (ec == std::errc{} && end == code.data() + code.size() && code.size() == 3)
                    block_status = static_cast<std::uint16_t>(value);
            }
            return;
        }
        if (line.empty()) {
            end_of_block();
            return;
        }
        if (line.front() == ' ' || line.front() == '\t') {  // folded continuation line
            if (!block_headers.empty()) {
                auto more = trim_ows(line);
                auto& value = block_headers.back().value;
                if (!more.empty()) value += value.empty() ? std::string(more) : " " + std::string(more);
            }
            return;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return;
        block_headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }

    // No memory is left for the body: the request fails, and what is queued of it goes at once.
    void drop_body() noexcept {
        out_of_memory = true;
        chunks.clear();
    }

    // False stops the transfer: the reader failed, its exception is kept for the caller.
    bool on_body(const char* data, std::size_t size) {
        if (!head_done) take_block_as_head();
        if (size == 0) return true;
        if (out_of_memory) return false;
        auto bytes = reinterpret_cast<const std::uint8_t*>(data);
        try {
            if (reader && chunks.empty()) {
                (*reader)(std::span<const std::uint8_t>(bytes, size));
            } else {
                chunks.emplace_back(bytes, bytes + size);
            }
        } catch (const std::bad_alloc&) {
            drop_body();
            return false;
        } catch (...) {
            // An exception must not unwind through curl.
            reader_failure = std::current_exception();
            return false;
        }
        return true;
    }

    void collect_done() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
    }

    // Drives the transfer until `ready` holds or the transfer has ended.
    template <typename Ready>
    void pump(Ready ready) {
        while (!finished && !ready()) {
            int running = 0;
            CURLMcode code = curl_multi_perform(multi, &running);
            if (code == CURLM_OK) collect_done();
            if (code != CURLM_OK) {
                finished = true;
                result = CURLE_FAILED_INIT;
                multi_error = curl_multi_strerror(code);
                return;
            }
            if (finished || ready()) return;
            code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (code != CURLM_OK) {
                finished = true;
                result = CURLE_FAILED_INIT;
                multi_error = curl_multi_strerror(code);
                return;
            }
        }
    }

    ClientError failure() const {
        if (out_of_memory) return ClientError(ClientError::Kind::body, "out of memory", url);
        std::string detail = !multi_error.empty()      ? multi_error
                             : error_buffer[0] != '\0' ? std::string(error_buffer)
                                                       : std::string(curl_easy_strerror(result));
        // A redirect to a scheme the request may not follow ends with an unsupported protocol
        // once a redirect has been taken; the first URL's scheme was checked before sending.
        long redirects = 0;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        const bool refused_redirect = result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0;
        const bool redirect_failed = result == CURLE_TOO_MANY_REDIRECTS || refused_redirect;
        ClientError::Kind kind = head_done         ? ClientError::Kind::body
                                 : redirect_failed ? ClientError::Kind::redirect
                                                   : ClientError::Kind::request;
        return ClientError(kind, std::move(detail), url, result == CURLE_OPERATION_TIMEDOUT);
    }
};

namespace {

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Response::Transfer*>(user)->on_header_line(std::string_view(data, size * count));
    return size * count;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    // Any count other than the one given makes curl end the transfer with a write error.
    if (!static_cast<Response::Transfer*>(user)->on_body(data, size * count)) return 0;
    return size * count;
}

// Lets the store curl has just set up find the system's roots and adds the client's extra roots.
CURLcode ssl_context_callback(CURL*, void* ssl_ctx, void* user) {
    const auto* t = static_cast<const Response::Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    add_system_roots(store, t->system_roots);
    for (const auto& cert : t->settings->roots) X509_STORE_add_cert(store, cert.get());
    ERR_clear_error();  // a root that is already there is no failure
    return CURLE_OK;
}

// The bundle libcurl was built to trust; none when it has no such default.
const char* built_in_bundle(CURL* easy) {
    char* path = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) != CURLE_OK) return nullptr;
    return path;
}

// curl reads a header line with nothing after the colon as "drop this header"; "Name;" is its
// form for an empty value. Surrounding blanks are not part of a field value.
std::string header_line(const Header& header) {
    auto value = trim_ows(header.value);
    if (value.empty()) return header.name + ";";
    return header.name + ": " + std::string(value);
}

// What is refused before any handle is made: a scheme other than HTTP(S), and a zero time limit.
std::optional<ClientError> refusal_before_sending(const std::string& url, const Client::Settings& settings) {
    auto scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https")
        return ClientError(ClientError::Kind::builder, "URL scheme is not allowed", url);
    if (settings.timeout && settings.timeout->count() == 0)
        return ClientError(ClientError::Kind::request, "operation timed out", url, true);
    return std::nullopt;
}

// The easy and multi handles and the request's header lines; false when memory ran out.
bool make_handles(Response::Transfer& t, const HeaderMap& headers) {
    t.easy = curl_easy_init();
    t.multi = curl_multi_init();
    if (!t.easy || !t.multi) return false;
    for (const auto& header : headers) {
        curl_slist* extended = curl_slist_append(t.request_headers, header_line(header).c_str());
        if (!extended) return false;
        t.request_headers = extended;
    }
    return true;
}

// Sets options on one easy handle until the first one fails, which is kept for the caller.
class OptionSetter {
public:
    explicit OptionSetter(CURL* easy) : easy_(easy) {}

    template <typename Value>
    void operator()(CURLoption option, Value value) {
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
    }

    CURLcode result() const { return result_; }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
};

// The request itself: a GET of the URL over HTTP(S), redirects followed, head and body
// delivered to the transfer.
void set_request(OptionSetter& set, Response::Transfer& t, const Client::Settings& settings) {
    set(CURLOPT_URL, t.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, settings.https_redirects_only ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &header_callback);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &write_callback);
    set(CURLOPT_WRITEDATA, &t);
}

void set_headers(OptionSetter& set, const Response::Transfer& t, const Client::Settings& settings) {
    if (t.request_headers) set(CURLOPT_HTTPHEADER, t.request_headers);
    if (settings.user_agent) set(CURLOPT_USERAGENT, settings.user_agent->c_str());
}

void set_timeout(OptionSetter& set, const Client::Settings& settings) {
    if (settings.timeout) {
        long long ms = settings.timeout->count();
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(ms, LONG_MAX)));
    }
}

void set_proxy(OptionSetter& set, const Client::Settings& settings) {
    switch (settings.proxy_use) {
        case ProxyUse::environment: break;
        case ProxyUse::none:
            set(CURLOPT_PROXY, "");  // overrides the proxy environment variables
            break;
        case ProxyUse::one:
            set(CURLOPT_PROXY, settings.proxy_url.c_str());
            set(CURLOPT_NOPROXY, "");  // no host is exempt, whatever NO_PROXY says
            break;
    }
}

void set_tls(OptionSetter& set, Response::Transfer& t, const Client::Settings& settings) {
    if (settings.accept_invalid_certs) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
        set(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    } else if (settings.accept_invalid_hostnames) {
        set(CURLOPT_SSL_VERIFYHOST, 0L);
        set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    }
    // The TLS context callback hands the system's roots to the store: the hashed folders, read
    // root by root as chains need them, then a bundle decoded once per process. Loading the
    // bundle through curl's own options would decode it whole for every request.
    t.system_roots = find_system_roots(built_in_bundle(t.easy));
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &ssl_context_callback);
    set(CURLOPT_SSL_CTX_DATA, &t);
}

// Runs the transfer until the response head is in; the error when none arrives.
std::optional<ClientError> receive_head(Response::Transfer& t) {
    t.pump([&t] { return t.head_done; });
    if (t.head_done) return std::nullopt;
    if (t.finished && t.result == CURLE_OK && t.block_status != 0) {
        t.take_block_as_head();
        return std::nullopt;
    }
    if (t.finished && t.result == CURLE_OK) return ClientError(ClientError::Kind::request, "no response", t.url);
    return t.failure();
}

}  // namespace

std::expected<Response, ClientError> Client::get(const std::string& url, const HeaderMap& headers) const {
    if (auto refusal = refusal_before_sending(url, *settings_)) return std::unexpected(std::move(*refusal));

    auto transfer = std::make_unique<Response::Transfer>();
    Response::Transfer& t = *transfer;
    t.settings = settings_;
    t.url = url;
    if (!make_handles(t, headers))
        return std::unexpected(ClientError(ClientError::Kind::builder, "out of memory", url));

    OptionSetter set(t.easy);
    set_request(set, t, *settings_);
    set_headers(set, t, *settings_);
    set_timeout(set, *settings_);
    set_proxy(set, *settings_);
    set_tls(set, t, *settings_);
    if (set.result() != CURLE_OK)
        return std::unexpected(ClientError(ClientError::Kind::builder, curl_easy_strerror(set.result()), url));

    if (CURLMcode mc = curl_multi_add_handle(t.multi, t.easy); mc != CURLM_OK)
        return std::unexpected(ClientError(ClientError::Kind::builder, curl_multi_strerror(mc), url));

    if (auto failure = receive_head(t)) return std::unexpected(std::move(*failure));
    return Response(std::move(transfer));
}

// ---------------------------------------------------------------------------------------------
// Response

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const noexcept { return transfer_->status; }

const std::string& Response::url() const noexcept { return transfer_->url; }

const std::vector<Header>& Response::headers() const noexcept { return transfer_->headers; }

std::optional<std::string_view> Response::header(std::string_view name) const noexcept {
    return find_header(transfer_->headers, name);
}

std::optional<std::uint64_t> Response::content_length() const noexcept {
    auto value = header("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return length;
}

std::expected<std::optional<Response::Chunk>, ClientError> Response::next_chunk() {
    Transfer& t = *transfer_;
    t.pump([&t] { return !t.chunks.empty(); });
    if (t.reader_failure) std::rethrow_exception(std::exchange(t.reader_failure, nullptr));
    if (!t.chunks.empty()) {
        Chunk chunk = std::move(t.chunks.front());
        t.chunks.pop_front();
        return chunk;
    }
    if (t.result != CURLE_OK) return std::unexpected(t.failure());
    return std::nullopt;
}

std::expected<void, ClientError> Response::read_chunks(
    const std::function<void(std::span<const std::uint8_t>)>& on_chunk) {
    Transfer& t = *transfer_;
    while (!t.chunks.empty()) {
        Chunk chunk = std::move(t.chunks.front());
        t.chunks.pop_front();
        try {
            on_chunk(chunk);
        } catch (const std::bad_alloc&) {
            t.drop_body();
            return std::unexpected(t.failure());
        }
    }
    t.reader = &on_chunk;
    t.pump([] { return false; });
    t.reader = nullptr;
    if (t.reader_failure) std::rethrow_exception(std::exchange(t.reader_failure, nullptr));
    if (t.result != CURLE_OK) return std::unexpected(t.failure());
    return {};
}

std::expected<Response::Chunk, ClientError> Response::bytes() {
    Chunk body;
    auto read = read_chunks(
        [&body](std::span<const std::uint8_t> chunk) { body.insert(body.end(), chunk.begin(), chunk.end()); });
    if (!read) return std::unexpected(std::move(read.error()));
    return body;
}

std::expected<nlohmann::json, ClientError> Response::json() {
    ByteBuffer body;
    auto read = read_chunks([&body](std::span<const std::uint8_t> chunk) { body.append(chunk); });
    if (!read) return std::unexpected(std::move(read.error()));
    try {
        return parse_json(body.bytes());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ClientError(ClientError::Kind::decode, e.what(), transfer_->url));
    }
}

}  // namespace support
