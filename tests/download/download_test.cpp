// The "download" command end to end: the real plugin inside a shell application, a check
// against a loopback HTTPS server (test CA trusted through the plugin's client hook), then the
// download of an installer signed by the minisign tool.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/download.hpp"
#include "plugins/updater/page_progress.hpp"
#include "plugins/updater/page_resources.hpp"
#include "support/log.hpp"
#include "tests/download/signing.hpp"
#include "tests/fixtures/answer.hpp"
#include "tests/fixtures/header_pairs.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/recording_webview.hpp"
#include "tests/fixtures/test_ca.hpp"
#include "tests/fixtures/updater_app.hpp"
#include "tests/updater/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::header_pairs;
using fixtures::HttpsServer;
using fixtures::RecordingWebview;
using fixtures::Request;
using fixtures::Response;
using fixtures::TestCa;
using updater_test::json;

json event_on(std::uint32_t channel, json message) { return {{"channel", channel}, {"message", std::move(message)}}; }
json started(json content_length) {
    return event_on(7, {{"event", "Started"}, {"data", {{"contentLength", content_length}}}});
}
json progress(std::uint64_t length) {
    return event_on(7, {{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
}
json finished() { return event_on(7, {{"event", "Finished"}}); }
json answer(json value) { return {{"answer", std::move(value)}}; }

Response installer_response(std::vector<std::string> pieces, fixtures::Framing framing,
                            std::chrono::milliseconds delay = 0ms) {
    Response response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.body = std::move(pieces);
    response.framing = framing;
    response.piece_delay = delay;
    return response;
}

class DownloadCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signer_ = new download_tests::Signer();
        pubkey_ = signer_->make_key("release");
    }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }

    void SetUp() override {
        updater::UpdaterPluginBuilder options;
        options.client_hook = fixtures::trusting_test_ca();
        json config{{"pubkey", pubkey_}, {"endpoints", {server.url("/latest.json")}}};
        app = updater_test::build_app(updater_test::make_context(config), std::move(options));
        ASSERT_TRUE(app);
    }

    // Serves a manifest for 2.0.0 whose installer `signed_bytes` is signed by the release key,
    // and the installer as `serve` answers; then checks and returns the stored update's id.
    shell::ResourceId publish_and_check(const std::string& signed_bytes, fixtures::Handler serve,
                                        json check_args = json::object()) {
        const std::string signature = signer_->sign("release", signed_bytes, "timestamp:1\tversion:2.0.0");
        json manifest{
            {"version", "2.0.0"},
            {"platforms", {{"windows-x86_64-nsis", {{"url", server.url("/setup.exe")}, {"signature", signature}}}}}};
        server.route("/latest.json",
                     [manifest](const Request&) { return Response::text(200, manifest.dump(), "application/json"); });
        server.route("/setup.exe", std::move(serve));
        fixtures::Answer checked;
        app->handle_invoke(webview, "plugin:updater|check", std::move(check_args), checked.resolver());
        auto response = checked.get();
        EXPECT_TRUE(response.ok && response.value.is_object()) << response.value.dump();
        return response.value.value("rid", shell::ResourceId{0});
    }

    shell::ResourceId publish_and_check(const std::string& installer) {
        return publish_and_check(installer, [installer](const Request&) {
            return installer_response({installer}, fixtures::Framing::content_length);
        });
    }

    // Runs "download" and returns the web view's log: the channel messages, then the answer.
    std::vector<json> download(json args) {
        fixtures::Answer answer;
        app->handle_invoke(webview, "plugin:updater|download", std::move(args), webview->recording(answer.resolver()));
        answer.get();
        return webview->take_log();
    }

    static json call(shell::ResourceId rid, json extra = json::object()) {
        json args{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}};
        args.update(extra);
        return args;
    }

    std::vector<Request> installer_requests() const {
        std::vector<Request> found;
        for (auto& request : server.requests())
            if (request.path == "/setup.exe") found.push_back(request);
        return found;
    }

    std::vector<std::uint8_t> kept_bytes(const json& answer_entry) {
        const auto rid = answer_entry.at("answer").get<shell::ResourceId>();
        auto bytes = webview->resources().get<updater::DownloadedBytes>(rid);
        if (!bytes) {
            ADD_FAILURE() << bytes.error();
            return {};
        }
        const auto& kept = (*bytes)->bytes;
        return {kept.data(), kept.data() + kept.size()};
    }

    static std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

    static inline download_tests::Signer* signer_ = nullptr;
    static inline std::string pubkey_;

    HttpsServer server{TestCa::shared().server()};
    std::unique_ptr<shell::App> app;
    std::shared_ptr<RecordingWebview> webview = std::make_shared<RecordingWebview>();
};

TEST(DownloadEvent, MessageShapes) {
    // The page sees the keys in this order.
    EXPECT_EQ(updater::write_download_event(updater::DownloadStarted{12}).dump(),
              R"({"event":"Started","data":{"contentLength":12}})");
    EXPECT_EQ(updater::write_download_event(updater::DownloadStarted{std::nullopt}).dump(),
              R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(updater::write_download_event(updater::DownloadProgress{18446744073709551615ull}).dump(),
              R"({"event":"Progress","data":{"chunkLength":18446744073709551615}})");
    EXPECT_EQ(updater::write_download_event(updater::DownloadFinished{}).dump(), R"({"event":"Finished"})");
}

TEST_F(DownloadCommand, ChunkedBodyReportsNoLengthAndKeepsTheVerifiedBytes) {
    const std::vector<std::string> pieces = {"MZ first piece|", "second|", "third and last"};
    const std::string installer = pieces[0] + pieces[1] + pieces[2];
    const auto rid = publish_and_check(
        installer, [pieces](const Request&) { return installer_response(pieces, fixtures::Framing::chunked, 40ms); });

    auto log = download(call(rid));
    ASSERT_EQ(log.size(), 6u) << json(log).dump();
    EXPECT_EQ(log[0], started(nullptr));
    EXPECT_EQ(log[1], progress(pieces[0].size()));
    EXPECT_EQ(log[2], progress(pieces[1].size()));
    EXPECT_EQ(log[3], progress(pieces[2].size()));
    EXPECT_EQ(log[4], finished());
    ASSERT_TRUE(log[5]["answer"].is_number_unsigned()) << log[5].dump();
    EXPECT_EQ(kept_bytes(log[5]), bytes_of(installer));

    // The stored update is untouched and can be downloaded again, under a new id.
    EXPECT_TRUE(webview->resources().get<updater::Update>(rid).has_value());
    auto again = download(call(rid));
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(again.back()["answer"].is_number_unsigned()) << again.back().dump();
    EXPECT_NE(again.back()["answer"], log[5]["answer"]);
    EXPECT_EQ(kept_bytes(again.back()), bytes_of(installer));
}

TEST_F(DownloadCommand, ContentLengthIsReportedAndHeadersFollowTheRules) {
    const std::string installer(100'000, 'x');
    const auto rid = publish_and_check(
        installer,
        [installer](const Request&) { return installer_response({installer}, fixtures::Framing::content_length); },
        json{{"headers", header_pairs({{"X-Channel", "beta"}})}});

    // The update's own headers, Accept added, the plugin's user agent.
    auto log = download(call(rid));
    ASSERT_GE(log.size(), 4u) << json(log).dump();
    EXPECT_EQ(log.front(), started(100'000));
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 2 < log.size(); ++i) {
        ASSERT_EQ(log[i]["message"]["event"], "Progress") << log[i].dump();
        total += log[i]["message"]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, 100'000u);
    EXPECT_EQ(log[log.size() - 2], finished());
    EXPECT_EQ(kept_bytes(log.back()), bytes_of(installer));

    // An empty list replaces them with nothing; an "accept" pair keeps its value; a repeated
    // name is sent twice, in order.
    download(call(rid, {{"headers", json::array()}}));
    download(call(
        rid, {{"headers", header_pairs({{"accept", "application/x-msdownload"}, {"X-Two", "a"}, {"x-two", "b"}})}}));

    auto requests = installer_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("X-Channel"), "beta");
    EXPECT_EQ(requests[0].header_all("Accept"), std::vector<std::string>{"application/octet-stream"});
    EXPECT_EQ(requests[0].header("User-Agent"), "corvane-plugin-updater/2.14.1");
    EXPECT_FALSE(requests[1].header("X-Channel"));
    EXPECT_EQ(requests[1].header_all("Accept"), std::vector<std::string>{"application/octet-stream"});
    EXPECT_EQ(requests[2].header_all("Accept"), std::vector<std::string>{"application/x-msdownload"});
    EXPECT_EQ(requests[2].header_all("X-Two"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DownloadCommand, EmptyBodySendsOnlyFinishedAndVerifiesZeroBytes) {
    const auto rid = publish_and_check("");
    auto log = download(call(rid));
    ASSERT_EQ(log.size(), 2u) << json(log).dump();
    EXPECT_EQ(log[0], finished());
    EXPECT_TRUE(kept_bytes(log[1]).empty());
}

TEST_F(DownloadCommand, RedirectToPlainHttpIsStillFollowed) {
    // Unlike the check's, the download's redirects may leave https: the signature protects it.
    const std::string installer = "MZ moved installer";
    HttpsServer plain(HttpsServer::PlainHttp{});
    plain.route("/setup.exe", [installer](const Request&) {
        return installer_response({installer}, fixtures::Framing::content_length);
    });
    const auto rid = publish_and_check(installer, [target = plain.url("/setup.exe")](const Request&) {
        Response response = Response::text(302, "moved");
        response.headers.emplace_back("Location", target);
        return response;
    });

    auto log = download(call(rid));
    ASSERT_FALSE(log.empty());
    ASSERT_TRUE(log.back()["answer"].is_number_unsigned()) << json(log).dump();
    EXPECT_EQ(kept_bytes(log.back()), bytes_of(installer));
    EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(DownloadCommand, StatusOutsideTwoHundredsFailsWithTheStandardPhraseAndNoEvent) {
    const auto rid = publish_and_check("never served");
    const std::pair<int, std::string> cases[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {500, "`Download request failed with status: 500 Internal Server Error`"},
        {599, "`Download request failed with status: 599 <unknown status code>`"},
        {304, "`Download request failed with status: 304 Not Modified`"},
    };
    for (const auto& [status, text] : cases) {
        server.route("/setup.exe", [status](const Request&) {
            Response response = Response::text(status, "a body that is not the installer");
            response.reason = "Whatever The Server Says";
            return response;
        });
        EXPECT_EQ(download(call(rid)), std::vector<json>{answer(text)}) << status;
    }
    EXPECT_EQ(webview->resources().size(), 1u);  // the update only
}

TEST_F(DownloadCommand, StalledBodyFailsAtTheTimeLimitAfterItsProgress) {
    const std::string installer = "part one|part two|never sent";
    const auto rid = publish_and_check(installer, [](const Request&) {
        Response response =
            installer_response({"part one|", "part two|", "never sent"}, fixtures::Framing::content_length, 30ms);
        response.cut = fixtures::Cut::stall;
        response.cut_after_pieces = 2;
        return response;
    });

    const auto begun = std::chrono::steady_clock::now();
    auto log = download(call(rid, {{"timeout", 1500}}));
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_EQ(log.size(), 4u) << json(log).dump();
    EXPECT_EQ(log[0], started(installer.size()));
    EXPECT_EQ(log[1], progress(9));
    EXPECT_EQ(log[2], progress(9));
    EXPECT_EQ(log[3], answer("request or response body error for url (" + server.url("/setup.exe") + ")"));
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(webview->resources().size(), 1u);
}

TEST_F(DownloadCommand, ZeroTimeoutIsAZeroLimit) {
    const auto rid = publish_and_check("x");
    auto log = download(call(rid, {{"timeout", 0}}));
    EXPECT_EQ(log, std::vector<json>{answer("error sending request for url (" + server.url("/setup.exe") + ")")});
    EXPECT_TRUE(installer_requests().empty());
}

TEST_F(DownloadCommand, BadHeadersFailBeforeAnyTraffic) {
    const auto rid = publish_and_check("x");
    const std::pair<json, std::string> cases[] = {
        {header_pairs({{"Bad Name", "v"}}), "invalid HTTP header name"},
        {header_pairs({{"X-Ok", "caf\u00e9"}}), "failed to parse header value"},
        {header_pairs({{"X-Ok", "line\nbreak"}}), "failed to parse header value"},
        {header_pairs({{"X-Ok", "del\x7f"}}), "failed to parse header value"},
        {header_pairs({{"Bad Name", "line\nbreak"}}), "invalid HTTP header name"},
        {header_pairs({{"X-First", "fine\tvalue"}, {"", "v"}}), "invalid HTTP header name"},
        {header_pairs({{"X-First", "bad\r"}, {"Bad Name", "v"}}), "failed to parse header value"},
    };
    for (const auto& [headers, text] : cases) {
        EXPECT_EQ(download(call(rid, {{"headers", headers}})), std::vector<json>{answer(text)}) << headers.dump();
    }
    EXPECT_TRUE(installer_requests().empty());
}

TEST_F(DownloadCommand, UnknownOrForeignIdsAndBadArgumentsAreRefused) {
    const auto rid = publish_and_check("installer");
    auto log = download(call(rid));
    ASSERT_EQ(log.size(), 4u) << json(log).dump();
    const auto bytes_rid = log.back()["answer"].get<shell::ResourceId>();

    EXPECT_EQ(download(call(999)), std::vector<json>{answer("The resource id 999 is invalid.")});
    EXPECT_EQ(download(call(bytes_rid)),
              std::vector<json>{answer("The resource id " + std::to_string(bytes_rid) + " is invalid.")});
    ASSERT_TRUE(webview->resources().close(rid).has_value());
    EXPECT_EQ(download(call(rid)),
              std::vector<json>{answer("The resource id " + std::to_string(rid) + " is invalid.")});

    // The shell's argument errors name the key and the command.
    for (json args : {json{{"rid", rid}}, json{{"onEvent", "__CHANNEL__:7"}}, call(rid, {{"timeout", "soon"}}),
                      call(rid, {{"headers", json::array({"Accept"})}})}) {
        auto refused = download(args);
        ASSERT_EQ(refused.size(), 1u) << args.dump();
        EXPECT_NE(refused[0]["answer"].get<std::string>().find("`download`"), std::string::npos) << refused[0].dump();
    }
    EXPECT_EQ(installer_requests().size(), 1u);
}

TEST_F(DownloadCommand, SignatureFailureComesAfterFinishedAndKeepsNothing) {
    const std::string installer = "the signed installer";
    const auto rid = publish_and_check(installer, [](const Request&) {
        return installer_response({"the signed installex"}, fixtures::Framing::content_length);
    });
    auto log = download(call(rid));
    ASSERT_EQ(log.size(), 4u) << json(log).dump();
    EXPECT_EQ(log[0], started(installer.size()));
    EXPECT_EQ(log[1], progress(installer.size()));
    EXPECT_EQ(log[2], finished());
    EXPECT_EQ(log[3], answer("The signature verification failed"));
    EXPECT_EQ(webview->resources().size(), 1u);
}

// download_update on its own: the warning for a plain-http installer URL and the proxy settings.
class DownloadUpdate : public ::testing::Test {
protected:
    void TearDown() override {
        support::set_log_sink({});
        support::set_max_log_level(support::LogLevel::Off);
    }

    static updater::Update update_for(const std::string& url) {
        updater::Update update(*support::parse_url(url));
        update.settings.client_hook = fixtures::trusting_test_ca();
        return update;
    }

    static std::expected<support::ByteBuffer, updater::UpdaterError> run(const updater::Update& update) {
        return updater::download_update(
            update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    }
};

TEST_F(DownloadUpdate, PlainHttpUrlIsWarnedAboutAndStillRequested) {
    std::vector<std::string> records;
    std::mutex mutex;
    support::set_max_log_level(support::LogLevel::Trace);
    support::set_log_sink([&](const support::LogRecord& record) {
        std::lock_guard lock(mutex);
        records.push_back(std::string(record.target) + " " + std::string(record.message));
    });

    fixtures::UnreachableEndpoint nowhere;
    const std::string url = nowhere.url("/setup.exe", "http");
    auto update = update_for(url);
    auto result = run(update);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "error sending request for url (" + url + ")");
    EXPECT_EQ(records, std::vector<std::string>{"corvane_plugin_updater::updater the update download URL " + url +
                                                " does not use the `https` protocol"});

    records.clear();
    update.settings.config.dangerous_insecure_transport_protocol = true;
    EXPECT_FALSE(run(update));
    EXPECT_TRUE(records.empty());

    // A password in the URL stays out of the record.
    records.clear();
    const std::string with_password = "http://fetch:s3cret@127.0.0.1:" + std::to_string(nowhere.port()) + "/setup.exe";
    EXPECT_FALSE(run(update_for(with_password)));
    EXPECT_EQ(records, std::vector<std::string>{"corvane_plugin_updater::updater the update download URL http://"
                                                "fetch:***@127.0.0.1:" +
                                                std::to_string(nowhere.port()) +
                                                "/setup.exe does not use the `https` protocol"});
}

TEST_F(DownloadUpdate, UsesTheUpdatesProxyUnlessSwitchedOff) {
    HttpsServer server{TestCa::shared().server()};
    server.route("/setup.exe", [](const Request&) { return Response::text(200, "bytes"); });
    fixtures::UnreachableEndpoint proxy;

    auto update = update_for(server.url("/setup.exe"));
    update.proxy = *support::parse_url(proxy.url("/", "http"));
    auto through_proxy = run(update);
    ASSERT_FALSE(through_proxy);
    EXPECT_TRUE(through_proxy.error().is<updater::err::HttpClient>()) << through_proxy.error().message();
    EXPECT_TRUE(server.requests().empty());

    // With no_proxy the proxy is ignored; the request reaches the server (and the unsigned
    // bytes then fail the check of the key, which is empty here).
    update.no_proxy = true;
    auto direct = run(update);
    ASSERT_FALSE(direct);
    EXPECT_TRUE(direct.error().is<updater::err::SignatureVerification>()) << direct.error().message();
    EXPECT_EQ(server.requests().size(), 1u);

    // A proxy the client refuses fails with the client's builder error.
    update.no_proxy = false;
    update.proxy = *support::parse_url("ftp://127.0.0.1:1/");
    auto refused = run(update);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "builder error");
    EXPECT_EQ(server.requests().size(), 1u);
}

// An installer of several MiB in uneven pieces: the bytes are hashed beside the transfer for a
// prehashed signature and checked whole for a legacy one, with the same verdicts either way.
TEST_F(DownloadUpdate, LargeInstallerInManyPiecesIsKeptAndJudgedByBothSignatureForms) {
    download_tests::Signer signer;
    const std::string pubkey = signer.make_key("release");
    std::string installer(6 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<std::string> pieces;
    for (std::size_t at = 0, n = 0; at < installer.size(); at += pieces.back().size(), ++n)
        pieces.push_back(installer.substr(at, n % 3 == 0 ? 1 : 70'001 + n));
    std::string tampered = installer;
    tampered[tampered.size() / 2] ^= 1;

    HttpsServer server{TestCa::shared().server()};
    for (auto [path, body] : {std::pair{"/setup.exe", &installer}, std::pair{"/tampered.exe", &tampered}}) {
        server.route(path, [&pieces, body, &installer](const Request&) {
            if (body == &installer) return installer_response(pieces, fixtures::Framing::chunked);
            return installer_response({*body}, fixtures::Framing::content_length);
        });
    }

    struct Case {
        const char* what;
        bool legacy;
        const char* path;
        std::string outcome;
    };
    const Case cases[] = {
        {"prehashed", false, "/setup.exe", "<kept>"},
        {"legacy", true, "/setup.exe", "<kept>"},
        {"prehashed, one bit changed", false, "/tampered.exe", "The signature verification failed"},
        {"legacy, one bit changed", true, "/tampered.exe", "The signature verification failed"},
    };
    for (const auto& c : cases) {
        auto update = update_for(server.url(c.path));
        update.version = "2.0.0";
        update.settings.config.pubkey = pubkey;
        update.signature = signer.sign("release", installer, "version:2.0.0", c.legacy);
        std::uint64_t reported = 0;
        int finishes = 0;
        auto result = updater::download_update(
            update, [&](std::size_t length, std::optional<std::uint64_t>) { reported += length; }, [&] { ++finishes; });
        EXPECT_EQ(reported, installer.size()) << c.what;
        EXPECT_EQ(finishes, 1) << c.what;
        if (!result) {
            EXPECT_EQ(result.error().message(), c.outcome) << c.what;
            continue;
        }
        EXPECT_EQ(c.outcome, "<kept>") << c.what;
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(result->data()), result->size()), installer) << c.what;
    }
}

// A transfer cut after some MiB ends with the client's body error and without "Finished".
TEST_F(DownloadUpdate, TransferCutMidwayFailsWithoutFinishing) {
    HttpsServer server{TestCa::shared().server()};
    server.route("/setup.exe", [](const Request&) {
        Response response =
            installer_response({std::string(3 * 1024 * 1024, 'a'), "never sent"}, fixtures::Framing::content_length);
        response.cut = fixtures::Cut::close;
        response.cut_after_pieces = 1;
        return response;
    });
    const std::string url = server.url("/setup.exe");
    std::uint64_t reported = 0;
    int finishes = 0;
    auto result = updater::download_update(
        update_for(url), [&](std::size_t length, std::optional<std::uint64_t>) { reported += length; },
        [&] { ++finishes; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "request or response body error for url (" + url + ")");
    EXPECT_EQ(reported, 3u * 1024 * 1024);
    EXPECT_EQ(finishes, 0);
}

}  // namespace
