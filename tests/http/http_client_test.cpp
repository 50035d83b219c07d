/*
 * Runs support::Client against local fixture HTTPS servers whose routes script each response:
 * framing, piece delays, stalls, closed connections, redirects and certificates. Each test starts
 * a server signed by the shared test CA and builds a client, mostly from test_ca_client(). It
 * issues a get and then checks two things: the response or error the client returns, and the
 * requests the server recorded. Errors are checked by their message text, a kind description
 * followed by the requested URL, and by is_timeout(). A few tests change process environment
 * variables (SSL_CERT_FILE, SSL_CERT_DIR, proxy variables) and set or clear them again within the
 * test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_status.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/test_ca.hpp"
#include "tests/fixtures/test_ca_client.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::Cut;
using fixtures::Framing;
using fixtures::HttpsServer;
using fixtures::test_ca_client;
using fixtures::TestCa;
using support::Client;
using support::ClientBuilder;
using support::HeaderMap;
using Clock = std::chrono::steady_clock;

// Every server certificate in these tests comes from this one shared CA. The certificate test
// below shows test_ca_client() builders accept it while a bare builder refuses it.
const TestCa& ca() { return TestCa::shared(); }

// The builder is taken by const reference, so one builder can be built several times, as the
// redirect test does with `strict`. A failed build becomes an exception with the error's message,
// so the test stops there instead of dereferencing an empty result.
Client build(const ClientBuilder& builder) {
    auto client = builder.build();
    if (!client) throw std::runtime_error(client.error().message());
    return std::move(*client);
}

// Copies the bytes one char each with no decoding, so non-UTF-8 bytes pass through unchanged.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(HttpClient, SendsHeadersAndReadsContentLengthBody) {
    HttpsServer server(ca().server());
    server.route("/update/windows/x86_64", [](const fixtures::Request&) {
        auto response = fixtures::Response::text(200, R"({"version":"1.2.3"})", "application/json");
        response.headers.emplace_back("X-Served-By", "fixture");
        return response;
    });

    HeaderMap headers;
    // Duplicate names are appended as separate lines in order, and an empty value is accepted; the
    // server-side checks below confirm both reach the wire as sent.
    ASSERT_TRUE(headers.append("Accept", "application/json"));
    ASSERT_TRUE(headers.append("X-Twice", "first"));
    ASSERT_TRUE(headers.append("X-Twice", "second"));
    ASSERT_TRUE(headers.append("X-Empty", ""));
    ClientBuilder builder = test_ca_client();
    builder.user_agent("ovalin-test/1.0");

    // The query string must travel unchanged; the server splits it off into request.query.
    std::string url = server.url("/update/windows/x86_64?current=1.2.0&kind=nsis");
    auto response = build(builder).get(url, headers);
    ASSERT_TRUE(response) << response.error().message() << ": " << response.error().detail();
    EXPECT_EQ(response->status(), 200);
    // No redirect happens here, so the response URL is the requested one.
    EXPECT_EQ(response->url(), url);
    // 19 is the byte length of {"version":"1.2.3"}, as sent in Content-Length.
    EXPECT_EQ(response->content_length(), 19u);
    // Lookups ignore case: the route sent "X-Served-By" and the test asks for "x-served-by".
    EXPECT_EQ(response->header("x-served-by"), "fixture");
    EXPECT_EQ(response->header("CONTENT-TYPE"), "application/json");
    auto json = response->json();
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ((*json)["version"], "1.2.3");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/update/windows/x86_64?current=1.2.0&kind=nsis");
    EXPECT_EQ(request.query, "current=1.2.0&kind=nsis");
    // header_all returns every value for the name, in the order the client appended them.
    EXPECT_EQ(request.header_all("accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.header_all("x-twice"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(request.header("X-Empty"), "");
    EXPECT_EQ(request.header("User-Agent"), "ovalin-test/1.0");
}

TEST(HttpClient, ChunkedBodyStreamsPiecesWithoutContentLength) {
    HttpsServer server(ca().server());
    server.route("/installer.exe", [](const fixtures::Request&) {
        fixtures::Response response;
        // Chunked framing sends no Content-Length, which is why content_length() is empty below.
        response.framing = Framing::chunked;
        response.body = {"alpha", "beta", "gamma"};
        // Each of the three pieces is held back 300ms, so the whole body takes at least two gaps
        // to arrive.
        response.piece_delay = 300ms;
        return response;
    });

    auto response = build(test_ca_client()).get(server.url("/installer.exe"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_FALSE(response->content_length());

    std::string body;
    std::vector<Clock::time_point> arrivals;
    auto read = response->read_chunks([&](std::span<const std::uint8_t> chunk) {
        arrivals.push_back(Clock::now());
        body.append(chunk.begin(), chunk.end());
    });
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(body, "alphabetagamma");
    // Pieces are handed out as they arrive, not after the whole body.
    ASSERT_GE(arrivals.size(), 3u);
    // Two 300ms gaps give about 600ms between the first and last callback. The 450ms floor leaves
    // room for timing noise but fails if the pieces were buffered and handed out together, which
    // would give a spread near zero.
    EXPECT_GE(arrivals.back() - arrivals.front(), 450ms);
}

TEST(HttpClient, LargeBodyArrivesWholeInSeveralChunks) {
    std::string piece(64 * 1024, 'x');
    // Cycling through the alphabet means a piece delivered out of order or twice changes the
    // compared body, which a single repeated letter would hide.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
    HttpsServer server(ca().server());
    server.route("/big", [&](const fixtures::Request&) {
        fixtures::Response response;
        // 16 pieces of 65,536 bytes give a 1,048,576-byte body, the Content-Length checked below.
        response.body.assign(16, piece);
        return response;
    });

    auto response = build(test_ca_client()).get(server.url("/big"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->content_length(), 16u * piece.size());
    std::size_t chunks = 0;
    std::string body;
    for (;;) {
        // next_chunk yields an error, an empty optional at the end of the body, or the next piece
        // of bytes.
        auto chunk = response->next_chunk();
        ASSERT_TRUE(chunk) << chunk.error().message();
        if (!*chunk) break;
        ++chunks;
        body += as_text(**chunk);
    }
    // More than one piece shows the body is streamed rather than read in one block.
    EXPECT_GT(chunks, 1u);
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += piece;
    EXPECT_EQ(body, expected);
}

// Pieces go to the reader where the transport put them; a reader that throws ends the transfer
// and its exception reaches the caller, not the transport.
TEST(HttpClient, ReaderExceptionEndsTheTransferAndIsThrownOn) {
    HttpsServer server(ca().server());
    server.route("/big", [](const fixtures::Request&) {
        fixtures::Response response;
        // Two 200,000-byte pieces make 400,000 bytes in total.
        response.body = {std::string(200'000, 'a'), std::string(200'000, 'b')};
        return response;
    });
    auto response = build(test_ca_client()).get(server.url("/big"));
    ASSERT_TRUE(response) << response.error().message();
    std::size_t seen = 0;
    EXPECT_THROW(response->read_chunks([&](std::span<const std::uint8_t> chunk) {
        seen += chunk.size();
        if (seen > 100'000) throw std::length_error("enough");
    }),
                 std::length_error);
    // Above 100,000 shows the reader ran until its own throw; below 400,000 shows the transfer
    // stopped before the whole body was read.
    EXPECT_GT(seen, 100'000u);
    EXPECT_LT(seen, 400'000u);
}

// A reader with no memory left for a piece fails the body as a cut transfer does: a body error
// rather than an exception, and the transfer ends there.
TEST(HttpClient, ReaderOutOfMemoryIsABodyError) {
    HttpsServer server(ca().server());
    server.route("/endless", [](const fixtures::Request&) {
        fixtures::Response response;
        response.body = {std::string(100'000, 'a')};
        response.framing = Framing::chunked;
        // The body never ends, so only the reader's failure can end this read.
        response.endless = true;
        return response;
    });
    auto response = build(test_ca_client()).get(server.url("/endless"));
    ASSERT_TRUE(response) << response.error().message();
    std::size_t seen = 0;
    auto read = response->read_chunks([&](std::span<const std::uint8_t> chunk) {
        seen += chunk.size();
        // bad_alloc is thrown once more than 1,000,000 bytes have been handed out. Unlike the
        // length_error above, it comes back as a body-kind error instead of escaping read_chunks.
        if (seen > 1'000'000) throw std::bad_alloc();
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), support::ClientError::Kind::body);
    EXPECT_EQ(read.error().message(), "request or response body error for url (" + server.url("/endless") + ")");
    EXPECT_FALSE(response->next_chunk()) << "the body ended with the failure";
}

TEST(HttpClient, StatusIsReportedWithTheStandardPhrase) {
    HttpsServer server(ca().server());
    server.fallback([](const fixtures::Request& request) {
        // The status comes from the path: "/404" minus its slash is "404", parsed to 404.
        int status = std::stoi(request.path.substr(1));
        // 204 is sent with an empty body; the other statuses echo their path.
        auto response = fixtures::Response::text(status, status == 204 ? "" : "body of " + request.path);
        // The server's own reason phrase is discarded: format_status depends on the code alone.
        response.reason = "Whatever The Server Says";
        return response;
    });
    Client client = build(test_ca_client());
    struct Case {
        int status;
        std::string text;
        std::string body;
    };
    for (const auto& c : std::vector<Case>{{404, "404 Not Found", "body of /404"},
                                           {500, "500 Internal Server Error", "body of /500"},
                                           {204, "204 No Content", ""},
                                           {299, "299 <unknown status code>", "body of /299"}}) {
        auto response = client.get(server.url("/" + std::to_string(c.status)));
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->status(), c.status);
        EXPECT_EQ(support::format_status(response->status()), c.text);
        auto body = response->bytes();
        ASSERT_TRUE(body) << body.error().message();
        EXPECT_EQ(as_text(*body), c.body);
    }
}

TEST(HttpClient, TimeoutWhileTheBodyStallsIsABodyError) {
    // The head arrives, then the body stalls before or after its first piece.
    for (std::size_t pieces_sent : {0u, 1u}) {
        // Held in a unique_ptr so the server can be destroyed inside the loop and the time that
        // takes can be measured.
        auto server = std::make_unique<HttpsServer>(ca().server());
        server->route("/slow", [pieces_sent](const fixtures::Request&) {
            fixtures::Response response;
            response.body = {"first piece", "never sent"};
            response.cut = Cut::stall;
            // With 0 the stall comes right after the head; with 1 it comes after "first piece".
            response.cut_after_pieces = pieces_sent;
            return response;
        });
        // Long enough for a slow handshake (sanitizer builds), short enough to keep the test quick.
        ClientBuilder builder = test_ca_client();
        builder.timeout(2s);
        std::string url = server->url("/slow");

        auto start = Clock::now();
        auto response = build(builder).get(url);
        ASSERT_TRUE(response) << response.error().message() << ": " << response.error().detail();
        EXPECT_EQ(response->status(), 200);
        // The head announces all 21 bytes, "first piece" (11) plus "never sent" (10), even though
        // the body stalls partway.
        EXPECT_EQ(response->content_length(), 21u);
        std::string received;
        auto read = response->read_chunks(
            [&](std::span<const std::uint8_t> chunk) { received.append(chunk.begin(), chunk.end()); });
        ASSERT_FALSE(read);
        // Bytes that arrived before the stall still reach the reader before the error.
        EXPECT_EQ(received, pieces_sent ? "first piece" : "");
        EXPECT_EQ(read.error().message(), "request or response body error for url (" + url + ")");
        EXPECT_TRUE(read.error().is_timeout());
        // The clock started before get, so the elapsed time covers the handshake, the head and the
        // stalled body; it must reach the 2s timeout but stay under 6s.
        EXPECT_GE(Clock::now() - start, 2s);
        EXPECT_LT(Clock::now() - start, 6s);

        // The server still holds the stalled connection; shutting it down must not wait for it.
        auto stop = Clock::now();
        // Destroying the server closes it while the stalled connection is still open; this must
        // finish within 2s.
        server.reset();
        EXPECT_LT(Clock::now() - stop, 2s);
    }
}

TEST(HttpClient, TimeoutBeforeTheHeadIsASendError) {
    HttpsServer server(ca().server());
    server.route("/silent", [](const fixtures::Request&) {
        fixtures::Response response;
        response.cut = Cut::stall;
        // The server stalls before sending a status line, so get itself must fail.
        response.cut_before_headers = true;
        return response;
    });
    ClientBuilder builder = test_ca_client();
    builder.timeout(400ms);
    std::string url = server.url("/silent");

    auto start = Clock::now();
    auto response = build(builder).get(url);
    ASSERT_FALSE(response);
    // With no head received, the failure is a request-kind error ("error sending request") flagged
    // as a timeout, not a body error.
    EXPECT_EQ(response.error().message(), "error sending request for url (" + url + ")");
    EXPECT_TRUE(response.error().is_timeout());
    // The 400ms timeout must cut the wait well short of 3s.
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(HttpClient, ZeroTimeoutFailsWithoutSending) {
    HttpsServer server(ca().server());
    ClientBuilder builder = test_ca_client();
    // A zero timeout fails at once: the server records no request at all.
    builder.timeout(0ms);
    std::string url = server.url("/anything");
    auto response = build(builder).get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "error sending request for url (" + url + ")");
    EXPECT_TRUE(response.error().is_timeout());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ConnectionDroppedMidBodyIsABodyError) {
    // Both framings are cut the same way, after one piece, to show the body error does not depend
    // on how the length was announced.
    for (Framing framing : {Framing::content_length, Framing::chunked}) {
        HttpsServer server(ca().server());
        server.route("/cut", [framing](const fixtures::Request&) {
            fixtures::Response response;
            response.framing = framing;
            response.body = {"head of the body", "rest that never comes"};
            // A closed connection, unlike the stall above, must not be flagged as a timeout.
            response.cut = Cut::close;
            response.cut_after_pieces = 1;
            return response;
        });
        std::string url = server.url("/cut");
        auto response = build(test_ca_client()).get(url);
        ASSERT_TRUE(response) << response.error().message();
        auto body = response->bytes();
        ASSERT_FALSE(body) << "framing " << static_cast<int>(framing);
        EXPECT_EQ(body.error().message(), "request or response body error for url (" + url + ")");
        EXPECT_FALSE(body.error().is_timeout());
    }
}

TEST(HttpClient, BodyThatIsNotJsonIsADecodeError) {
    HttpsServer server(ca().server());
    server.route("/latest.json",
                 [](const fixtures::Request&) { return fixtures::Response::text(200, "<html>not json</html>"); });
    std::string url = server.url("/latest.json");
    auto response = build(test_ca_client()).get(url);
    // The get succeeds; the failure only appears when json() parses the body.
    ASSERT_TRUE(response);
    auto json = response->json();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message(), "error decoding response body for url (" + url + ")");
}

TEST(HttpClient, UnreachableEndpointIsASendError) {
    fixtures::UnreachableEndpoint endpoint;
    std::string url = endpoint.url("/latest.json");
    Client client = build(test_ca_client());
    auto start = Clock::now();
    // The time is measured so the failure must come back within 3s and without the timeout flag.
    auto response = client.get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "error sending request for url (" + url + ")");
    EXPECT_FALSE(response.error().is_timeout());
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(HttpClient, OnlyHttpAndHttpsUrlsAreUsed) {
    // Every scheme other than http and https, and text that is not a URL at all, fails before any
    // connection with a builder-kind error that still names the URL.
    for (std::string url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "not a url"}) {
        auto response = build(test_ca_client()).get(url);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error().message(), "builder error for url (" + url + ")");
    }
}

TEST(HttpClient, RedirectsAreFollowedAndLoopsRefused) {
    HttpsServer server(ca().server());
    std::string final_url = server.url("/final");
    // final_url is captured by reference, so the route reads the string that is declared before
    // the route is added.
    server.route("/moved", [&](const fixtures::Request&) {
        auto response = fixtures::Response::text(302, "moved");
        response.headers.emplace_back("Location", final_url);
        return response;
    });
    server.route("/final", [](const fixtures::Request&) { return fixtures::Response::text(200, "arrived"); });
    server.route("/loop", [&](const fixtures::Request&) {
        auto response = fixtures::Response::text(302, "again");
        // A relative Location that names the same path sends the client back to itself.
        response.headers.emplace_back("Location", "/loop");
        return response;
    });
    Client client = build(test_ca_client());

    auto moved = client.get(server.url("/moved"));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->status(), 200);
    // The returned response is the final hop, so it has no Location header.
    EXPECT_FALSE(moved->header("Location"));
    EXPECT_EQ(as_text(*moved->bytes()), "arrived");

    std::string loop_url = server.url("/loop");
    auto loop = client.get(loop_url);
    ASSERT_FALSE(loop);
    // A loop ends in a redirect-kind error that names the first URL, not a later hop.
    EXPECT_EQ(loop.error().message(), "error following redirect for url (" + loop_url + ")");
}

TEST(HttpClient, HttpsOnlyRedirectsRefuseAPlainHttpTarget) {
    HttpsServer server(ca().server());
    // A second server speaking plain HTTP serves as the insecure redirect target.
    HttpsServer plain(HttpsServer::PlainHttp{});
    plain.route("/final", [](const fixtures::Request&) { return fixtures::Response::text(200, "in the clear"); });
    server.route("/final", [](const fixtures::Request&) { return fixtures::Response::text(200, "arrived"); });
    // Builds a route that answers 302 with `target` as Location; the target is copied into the
    // lambda.
    auto redirect_to = [](std::string target) {
        return [target](const fixtures::Request&) {
            auto response = fixtures::Response::text(302, "moved");
            response.headers.emplace_back("Location", target);
            return response;
        };
    };
    server.route("/to-http", redirect_to(plain.url("/final")));
    server.route("/to-https", redirect_to(server.url("/final")));

    ClientBuilder strict = test_ca_client();
    // With https_redirects_only, a hop to an http URL is refused.
    strict.https_redirects_only(true);
    const std::string to_http = server.url("/to-http");
    auto refused = build(strict).get(to_http);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "error following redirect for url (" + to_http + ")");
    // The refusal happens before any request reaches the plain server.
    EXPECT_TRUE(plain.requests().empty());

    // A redirect from https to https is still followed under the strict setting.
    auto secure = build(strict).get(server.url("/to-https"));
    ASSERT_TRUE(secure) << secure.error().message();
    EXPECT_EQ(as_text(*secure->bytes()), "arrived");

    // The default follows both schemes.
    auto followed = build(test_ca_client()).get(to_http);
    ASSERT_TRUE(followed) << followed.error().message();
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(as_text(*followed->bytes()), "in the clear");
    // Only the default client's hop reached the plain server, so its count is one.
    EXPECT_EQ(plain.requests().size(), 1u);
}

TEST(HttpClientTls, CertificateTrustAndNameChecks) {
    HttpsServer ca_signed(ca().server());
    // Three servers differ only in their certificate: CA-signed, self-signed, and one that matches
    // only the name "localhost".
    HttpsServer self_signed(ca().self_signed());
    HttpsServer localhost_only(ca().localhost_only());
    for (auto* server : {&ca_signed, &self_signed, &localhost_only})
        server->fallback([](const fixtures::Request&) { return fixtures::Response::text(200, "hi"); });

    // A bare builder adds no roots, only no_proxy, so it trusts the system's roots alone, and the
    // test CA is not among them.
    ClientBuilder untrusting;
    untrusting.no_proxy();
    // Builders are copied, so each copy's danger flag stays out of `untrusting`.
    ClientBuilder invalid_certs = untrusting;
    invalid_certs.danger_accept_invalid_certs(true);
    ClientBuilder invalid_names_only = untrusting;
    // Skipping the name check still checks the chain, so the self-signed server stays refused with
    // this builder.
    invalid_names_only.danger_accept_invalid_hostnames(true);
    ClientBuilder invalid_names_trusting = test_ca_client();
    invalid_names_trusting.danger_accept_invalid_hostnames(true);

    struct Case {
        const char* what;
        ClientBuilder builder;
        std::string url;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"CA-signed, CA not trusted", untrusting, ca_signed.url(), false},
        {"CA-signed, CA trusted", test_ca_client(), ca_signed.url(), true},
        {"CA-signed by name, CA trusted", test_ca_client(), ca_signed.url("/", "localhost"), true},
        {"self-signed, default", test_ca_client(), self_signed.url(), false},
        {"self-signed, invalid certs accepted", invalid_certs, self_signed.url(), true},
        {"self-signed, only invalid names accepted", invalid_names_only, self_signed.url(), false},
        {"other name, CA trusted", test_ca_client(), localhost_only.url(), false},
        {"other name, invalid names accepted", invalid_names_trusting, localhost_only.url(), true},
        {"matching name, CA trusted", test_ca_client(), localhost_only.url("/", "localhost"), true},
    };
    for (const auto& c : cases) {
        auto response = build(c.builder).get(c.url);
        EXPECT_EQ(response.has_value(), c.accepted) << c.what;
        if (response) {
            EXPECT_EQ(response->status(), 200) << c.what;
        } else {
            // Every refused handshake shows up as a request-kind "error sending request", not as a
            // separate TLS kind.
            EXPECT_EQ(response.error().message(), "error sending request for url (" + c.url + ")") << c.what;
        }
    }
}

// The system trust store configured the standard OpenSSL way is honoured.
TEST(HttpClientTls, SystemTrustStoreFromTheEnvironment) {
    HttpsServer server(ca().server());
    server.fallback([](const fixtures::Request&) { return fixtures::Response::text(200, "hi"); });
    ClientBuilder untrusting;
    untrusting.no_proxy();
    // Baseline: without the variable, the test CA is not trusted.
    EXPECT_FALSE(build(untrusting).get(server.url()).has_value());
    ::setenv("SSL_CERT_FILE", ca().ca_cert_path().c_str(), 1);
    auto response = build(untrusting).get(server.url());
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status(), 200);

    // A hashed folder of roots, as the system keeps them.
    const auto folder = fixtures::hashed_root_folder(ca().dir() / "hashed-roots", ca().ca_cert_path());
    ::setenv("SSL_CERT_DIR", folder.c_str(), 1);
    auto from_folder = build(untrusting).get(server.url());
    ::unsetenv("SSL_CERT_DIR");
    ASSERT_TRUE(from_folder.has_value()) << from_folder.error().message();
    EXPECT_EQ(from_folder->status(), 200);
    // Once the variable is unset, a fresh build refuses again, so trust set from the environment
    // does not carry over to later builds.
    EXPECT_FALSE(build(untrusting).get(server.url()).has_value());
}

TEST(HttpClientProxy, ProxyThatNobodyServesIsASendErrorForTheTargetUrl) {
    HttpsServer server(ca().server());
    fixtures::UnreachableEndpoint proxy_port;
    // The proxy URL points at an endpoint where nothing answers.
    auto proxy = support::Proxy::all(proxy_port.url("", "http"));
    ASSERT_TRUE(proxy);
    ClientBuilder builder = test_ca_client();
    builder.proxy(*proxy);

    std::string url = server.url("/latest.json");
    auto response = build(builder).get(url);
    ASSERT_FALSE(response);
    // The error names the target URL, not the proxy's.
    EXPECT_EQ(response.error().message(), "error sending request for url (" + url + ")");
    // The server saw nothing, so an unusable proxy does not lead to a direct attempt.
    EXPECT_TRUE(server.requests().empty());
}

class ScopedEnv {
public:
    // The old value is saved before the change; a null value unsets the variable instead of
    // setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none before.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpClientProxy, NoProxyIgnoresTheEnvironment) {
    HttpsServer server(ca().server());
    server.fallback([](const fixtures::Request&) { return fixtures::Response::text(200, "direct"); });
    fixtures::UnreachableEndpoint proxy_port;
    std::string proxy_url = proxy_port.url("", "http");
    // Both spellings of each variable are set or cleared, and no_proxy is cleared so that no
    // exemption lets the server's host skip the proxy.
    ScopedEnv https_proxy("https_proxy", proxy_url.c_str());
    ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy_url.c_str());
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    // This builder gets the CA from its PEM text rather than from test_ca_client().
    auto certificate = *support::Certificate::from_pem(ca().ca_cert_pem());

    // Without a proxy setting the environment's proxy is used, and it is not there.
    ClientBuilder from_environment;
    from_environment.add_root_certificate(certificate);
    auto via_environment = build(from_environment).get(server.url());
    ASSERT_FALSE(via_environment);
    // A builder with no proxy setting uses the environment's unreachable proxy and fails with a
    // request-kind error.
    EXPECT_EQ(via_environment.error().kind(), support::ClientError::Kind::request);

    ClientBuilder direct;
    // add_root_certificate returns the builder, so no_proxy can be chained onto it.
    direct.add_root_certificate(certificate).no_proxy();
    auto response = build(direct).get(server.url());
    ASSERT_TRUE(response) << response.error().message() << ": " << response.error().detail();
    EXPECT_EQ(as_text(*response->bytes()), "direct");
}

TEST(HttpClientConcurrency, SlowChunkConsumerDoesNotHoldUpOtherRequests) {
    HttpsServer server(ca().server());
    server.route("/stream", [](const fixtures::Request&) {
        fixtures::Response response;
        response.body = {"one", "two"};
        response.piece_delay = 100ms;
        return response;
    });
    server.route("/quick", [](const fixtures::Request&) { return fixtures::Response::text(200, "quick"); });
    Client client = build(test_ca_client());

    // The quick request starts only once the slow one sits in its chunk callback.
    std::promise<void> in_callback;
    std::promise<void> quick_done;
    auto quick_finished = quick_done.get_future();
    bool quick_seen_inside_callback = false;
    std::thread slow([&] {
        auto response = client.get(server.url("/stream"));
        if (!response) {
            ADD_FAILURE() << response.error().message();
            // Signalled on failure too, so the main thread does not wait the full 5s for a
            // callback that will never run.
            in_callback.set_value();
            return;
        }
        bool first = true;
        auto read = response->read_chunks([&](std::span<const std::uint8_t>) {
            // std::exchange makes only the first piece do the handoff; later pieces return at
            // once.
            if (!std::exchange(first, false)) return;
            in_callback.set_value();
            // If the client held other requests back while a callback runs, the quick get would
            // not finish within 5s and this would be false.
            quick_seen_inside_callback = quick_finished.wait_for(5s) == std::future_status::ready;
        });
        EXPECT_TRUE(read);
    });
    EXPECT_EQ(in_callback.get_future().wait_for(5s), std::future_status::ready);
    auto quick = client.get(server.url("/quick"));
    EXPECT_TRUE(quick && as_text(*quick->bytes()) == "quick");
    quick_done.set_value();
    slow.join();
    // Read only after join, which orders it after the slow thread's write.
    EXPECT_TRUE(quick_seen_inside_callback);
}

}  // namespace
