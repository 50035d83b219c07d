// The "check" command end to end: the real plugin inside a shell application, a loopback
// HTTPS server with a test CA trusted through the plugin's client hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/page_resources.hpp"
#include "support/log.hpp"
#include "test_support.hpp"
#include "tests/fixtures/answer.hpp"
#include "tests/fixtures/header_pairs.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/test_ca.hpp"
#include "tests/fixtures/updater_app.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::Answer;
using fixtures::header_pairs;
using fixtures::HttpsServer;
using fixtures::Request;
using fixtures::Response;
using fixtures::TestCa;
using updater_test::FakeWebview;
using updater_test::json;

json manifest(const char* version = "2.0.0") {
    return json{
        {"version", version},
        {"notes", "Faster checks"},
        {"pub_date", "2024-05-01T10:20:30+02:00"},
        {"platforms",
         {{"windows-x86_64-nsis", {{"url", "https://dl.example/Ovalin_2.0.0_x64-setup.exe"}, {"signature", "c2ln"}}}}}};
}

Response json_response(const json& value, int status = 200) {
    return Response::text(status, value.dump(), "application/json");
}

Response status_only(int status) { return Response::text(status, ""); }

struct CheckResult {
    shell::InvokeResponse response;
    std::shared_ptr<FakeWebview> webview;
};

class CheckCommand : public ::testing::Test {
protected:
    // An application whose plugin reads `config` and trusts the test CA (unless told not to).
    std::unique_ptr<shell::App> make_app(json config, const std::string& version = "1.2.0", bool trust = true) {
        updater::UpdaterPluginBuilder options;
        if (trust) options.client_hook = fixtures::trusting_test_ca();
        return updater_test::build_app(updater_test::make_context(std::move(config), version), std::move(options));
    }

    static json config_for(std::vector<std::string> endpoints) {
        return json{{"pubkey", "untrusted comment: k\nRWQ="}, {"endpoints", endpoints}};
    }

    CheckResult check(shell::App& app, json args = json::object(), std::shared_ptr<FakeWebview> webview = nullptr) {
        if (!webview) webview = std::make_shared<FakeWebview>();
        Answer answer;
        app.handle_invoke(webview, "plugin:updater|check", std::move(args), answer.resolver());
        return {answer.get(), webview};
    }

    // The error text of a rejected check.
    static std::string rejection(const CheckResult& result) {
        EXPECT_FALSE(result.response.ok) << result.response.value.dump();
        EXPECT_TRUE(result.response.value.is_string()) << result.response.value.dump();
        return result.response.value.is_string() ? result.response.value.get<std::string>() : "";
    }

    HttpsServer server{TestCa::shared().server()};
};

TEST_F(CheckCommand, FindsANewerReleaseAndKeepsTheUpdate) {
    server.route("/latest.json", [](const Request&) { return json_response(manifest()); });
    auto app = make_app(config_for({server.url("/latest.json")}));
    ASSERT_TRUE(app);

    auto result = check(*app);
    ASSERT_TRUE(result.response.ok) << result.response.value.dump();
    const json& metadata = result.response.value;
    EXPECT_EQ(metadata["currentVersion"], "1.2.0");
    EXPECT_EQ(metadata["version"], "2.0.0");
    EXPECT_EQ(metadata["date"], "2024-05-01T10:20:30+02:00");
    EXPECT_EQ(metadata["body"], "Faster checks");
    EXPECT_EQ(metadata["rawJson"], manifest());
    ASSERT_TRUE(metadata["rid"].is_number_unsigned());

    const auto rid = metadata["rid"].get<shell::ResourceId>();
    auto stored = result.webview->resources().get<updater::Update>(rid);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ((*stored)->download_url.href(), "https://dl.example/Ovalin_2.0.0_x64-setup.exe");
    EXPECT_EQ((*stored)->signature, "c2ln");
    EXPECT_EQ((*stored)->target, "windows");
    EXPECT_EQ((*stored)->settings.app_name, "Ovalin Updater");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header_all("Accept"), (std::vector<std::string>{"application/json"}));
    EXPECT_EQ(requests[0].header("User-Agent"), "corvane-plugin-updater/2.14.1");

    // A second check stores a second entry; closing one leaves the other usable.
    auto again = check(*app, json::object(), result.webview);
    ASSERT_TRUE(again.response.ok);
    const auto rid2 = again.response.value["rid"].get<shell::ResourceId>();
    EXPECT_NE(rid, rid2);
    ASSERT_TRUE(result.webview->resources().close(rid).has_value());
    EXPECT_TRUE(result.webview->resources().get<updater::Update>(rid2).has_value());
    EXPECT_FALSE(result.webview->resources().get<updater::Update>(rid).has_value());
}

TEST_F(CheckCommand, MetadataRecordShape) {
    updater::UpdateMetadata metadata{7, "1.2.0", "2.0.0", std::nullopt, std::nullopt, json{{"b", 1}, {"a", "x"}}};
    EXPECT_EQ(
        updater::write_update_metadata(metadata),
        R"({"rid":7,"currentVersion":"1.2.0","version":"2.0.0","date":null,"body":null,"rawJson":{"a":"x","b":1}})");
    metadata.date = "2024-05-01T10:20:30Z";
    metadata.body = "line\n\"quoted\"";
    EXPECT_EQ(updater::write_update_metadata(metadata),
              R"({"rid":7,"currentVersion":"1.2.0","version":"2.0.0","date":"2024-05-01T10:20:30Z",)"
              R"("body":"line\n\"quoted\"","rawJson":{"a":"x","b":1}})");
}

TEST_F(CheckCommand, NoUpdateAnswersNullAndStoresNothing) {
    json bare{{"version", "1.2.0"}, {"url", "https://dl.example/a.exe"}, {"signature", "s"}};
    server.route("/same.json", [&](const Request&) { return json_response(bare); });
    auto app = make_app(config_for({server.url("/same.json")}));
    ASSERT_TRUE(app);
    auto result = check(*app);
    ASSERT_TRUE(result.response.ok);
    EXPECT_TRUE(result.response.value.is_null());
    EXPECT_EQ(result.webview->resources().size(), 0u);
}

TEST_F(CheckCommand, MissingDateAndNotesAreNull) {
    json bare{{"version", "3.0.0"}, {"url", "https://dl.example/a.exe"}, {"signature", "s"}};
    server.route("/bare.json", [&](const Request&) { return json_response(bare); });
    auto app = make_app(config_for({server.url("/bare.json")}));
    ASSERT_TRUE(app);
    auto result = check(*app);
    ASSERT_TRUE(result.response.ok) << result.response.value.dump();
    ASSERT_TRUE(result.response.value.contains("date"));
    ASSERT_TRUE(result.response.value.contains("body"));
    EXPECT_TRUE(result.response.value["date"].is_null());
    EXPECT_TRUE(result.response.value["body"].is_null());
}

TEST_F(CheckCommand, FillsPlaceholdersInPathAndQuery) {
    server.fallback([](const Request&) { return status_only(204); });
    const std::string endpoint = server.url(
        "/update/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}&v={{current_version}}&t={{target}}");

    auto plain = make_app(config_for({endpoint}), "1.2.0");
    ASSERT_TRUE(plain);
    auto result = check(*plain);
    ASSERT_TRUE(result.response.ok) << result.response.value.dump();
    EXPECT_TRUE(result.response.value.is_null());  // 204: no update

    auto beta = make_app(config_for({endpoint}), "1.2.0-beta.1+build.5");
    ASSERT_TRUE(beta);
    ASSERT_TRUE(check(*beta, json{{"target", "beta-channel"}}).response.ok);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/update/windows/x86_64/1.2.0");
    EXPECT_EQ(requests[0].query, "kind=nsis&v=1.2.0&t=windows");
    EXPECT_EQ(requests[1].path, "/update/beta-channel/x86_64/1.2.0-beta.1%2Bbuild.5");
    EXPECT_EQ(requests[1].query, "kind=nsis&v=1.2.0-beta.1%2Bbuild.5&t=beta-channel");
}

TEST_F(CheckCommand, AcceptHeaderRule) {
    server.fallback([](const Request&) { return status_only(204); });
    auto app = make_app(config_for({server.url("/latest.json")}));
    ASSERT_TRUE(app);
    ASSERT_TRUE(
        check(*app, json{{"headers", header_pairs({{"accept", "application/vnd.custom+json"}, {"X-Trace", "abc"}})}})
            .response.ok);
    ASSERT_TRUE(check(*app, json{{"headers", header_pairs({{"X-Trace", "1"}, {"x-trace", "2"}})}}).response.ok);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header_all("Accept"), (std::vector<std::string>{"application/vnd.custom+json"}));
    EXPECT_EQ(requests[0].header("X-Trace"), "abc");
    EXPECT_EQ(requests[1].header_all("Accept"), (std::vector<std::string>{"application/json"}));
    EXPECT_EQ(requests[1].header_all("X-Trace"), (std::vector<std::string>{"2"}));
}

TEST_F(CheckCommand, RefusedBeforeAnyRequest) {
    server.fallback([](const Request&) { return json_response(manifest()); });
    auto app = make_app(config_for({server.url("/latest.json")}));
    ASSERT_TRUE(app);
    struct Case {
        json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {json{{"proxy", 5}}, "invalid args `proxy` for command `check`: invalid type: integer `5`, expected a string"},
        {json{{"headers", json::array({json::array({"a", "b", "c"})})}},
         "invalid args `headers` for command `check`: …"},
        {json{{"timeout", "1500"}}, "invalid args `timeout` for command `check`: …"},
        {json{{"target", false}}, "invalid args `target` for command `check`: …"},
        {json{{"headers", header_pairs({{"X Bad", "v"}})}}, "invalid HTTP header name"},
        {json{{"headers", header_pairs({{"X-Good", "v"}, {"X-Bad", "line\nfeed"}})}}, "failed to parse header value"},
        {json{{"headers", header_pairs({{"X Bad", "line\nfeed"}})}}, "invalid HTTP header name"},
        {json{{"proxy", "not a url"}}, "relative URL without a base"},
        {json{{"proxy", "ftp://proxy.example:21"}}, "builder error…"},
    };
    for (const auto& c : cases) {
        auto text = rejection(check(*app, c.args));
        if (c.message.ends_with("…")) {
            const auto prefix = c.message.substr(0, c.message.size() - std::string("…").size());
            EXPECT_TRUE(text.starts_with(prefix)) << c.args.dump() << " gave " << text;
        } else {
            EXPECT_EQ(text, c.message) << c.args.dump();
        }
    }
    EXPECT_TRUE(server.requests().empty());

    // Null counts as not given.
    auto nulls = check(*app, json{{"headers", nullptr}, {"timeout", nullptr}, {"proxy", nullptr}, {"target", nullptr}});
    EXPECT_TRUE(nulls.response.ok) << nulls.response.value.dump();
}

TEST_F(CheckCommand, NoEndpointsConfigured) {
    auto app = make_app(json{{"pubkey", "k"}});
    ASSERT_TRUE(app);
    EXPECT_EQ(rejection(check(*app)), "Updater does not have any endpoints set.");
}

TEST_F(CheckCommand, EndpointOutcomes) {
    fixtures::UnreachableEndpoint unreachable;
    const std::string dead = unreachable.url("/latest.json");
    server.route("/204", [](const Request&) { return status_only(204); });
    server.route("/500", [](const Request&) { return status_only(500); });
    server.route("/503", [](const Request&) { return status_only(503); });
    server.route("/404", [](const Request&) { return status_only(404); });
    server.route("/html", [](const Request&) { return Response::text(200, "<html>not json</html>", "text/html"); });
    server.route("/noversion", [](const Request&) { return json_response(json{{"notes", "x"}}); });
    server.route("/valid", [](const Request&) { return json_response(manifest("3.1.0")); });
    server.route("/msi-only", [](const Request&) {
        return json_response(
            json{{"version", "3.0.0"},
                 {"platforms", {{"windows-x86_64-msi", {{"url", "https://dl.example/a.msi"}, {"signature", "s"}}}}}});
    });

    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::optional<std::string> error;                   // none: the answer is null
        std::vector<std::string> paths;                     // requests the server saw, in order
        std::optional<std::string> version = std::nullopt;  // a found update's version
    };
    const std::vector<Case> cases = {
        {"unreachable then 204", {dead, server.url("/204")}, std::nullopt, {"/204"}},
        {"unreachable then 500", {dead, server.url("/500")}, "error sending request for url (" + dead + ")", {"/500"}},
        {"all 404",
         {server.url("/404"), server.url("/404")},
         "Could not fetch a valid release JSON from the remote",
         {"/404", "/404"}},
        {"not JSON ends at once",
         {server.url("/html"), server.url("/valid")},
         "error decoding response body for url (" + server.url("/html") + ")",
         {"/html"}},
        {"manifest error forgotten",
         {server.url("/noversion"), server.url("/valid")},
         std::nullopt,
         {"/noversion", "/valid"},
         "3.1.0"},
        {"manifest error then 503",
         {server.url("/noversion"), server.url("/503")},
         "missing field `version`",
         {"/noversion", "/503"}},
        {"status outside 2xx keeps the request error",
         {dead, server.url("/404"), server.url("/503")},
         "error sending request for url (" + dead + ")",
         {"/404", "/503"}},
        {"204 ends the search", {server.url("/204"), server.url("/valid")}, std::nullopt, {"/204"}},
        {"no entry for this platform is not retried",
         {server.url("/msi-only"), server.url("/valid")},
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object",
         {"/msi-only"}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        auto app = make_app(config_for(c.endpoints));
        ASSERT_TRUE(app) << c.name;
        auto result = check(*app);
        if (c.error) {
            EXPECT_EQ(rejection(result), *c.error) << c.name;
        } else {
            ASSERT_TRUE(result.response.ok) << c.name << ": " << result.response.value.dump();
            if (c.version) {
                EXPECT_EQ(result.response.value["version"], *c.version) << c.name;
                EXPECT_EQ(result.response.value["rawJson"], manifest("3.1.0")) << c.name;
            } else {
                EXPECT_TRUE(result.response.value.is_null()) << c.name;
            }
        }
        auto requests = server.requests();
        std::vector<std::string> paths;
        for (std::size_t i = seen; i < requests.size(); ++i) paths.push_back(requests[i].path);
        seen = requests.size();
        EXPECT_EQ(paths, c.paths) << c.name;
    }
}

TEST_F(CheckCommand, DeeplyNestedBodyIsNotJson) {
    // Far deeper than any manifest; a recursive copy or rendering of it would overflow the
    // worker's stack and end the process.
    const std::size_t depth = 100'000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    server.route("/deep", [&](const Request&) {
        return Response::text(200, R"({"version":"2.0.0","extra":)" + nested + "}", "application/json");
    });
    server.route("/valid", [](const Request&) { return json_response(manifest()); });
    auto app = make_app(config_for({server.url("/deep"), server.url("/valid")}));
    ASSERT_TRUE(app);
    EXPECT_EQ(rejection(check(*app)), "error decoding response body for url (" + server.url("/deep") + ")");
    ASSERT_EQ(server.requests().size(), 1u);  // ends the check at once, like any body that is not JSON
}

TEST_F(CheckCommand, RedirectsStayOnHttpsUnlessInsecureTransportIsAllowed) {
    HttpsServer plain(HttpsServer::PlainHttp{});
    plain.route("/latest.json", [](const Request&) { return json_response(manifest("3.1.0")); });
    auto redirect_to = [](std::string target) {
        return [target](const Request&) {
            Response response = status_only(302);
            response.headers.emplace_back("Location", target);
            return response;
        };
    };
    server.route("/to-http", redirect_to(plain.url("/latest.json")));
    server.route("/to-https", redirect_to(server.url("/valid")));
    server.route("/valid", [](const Request&) { return json_response(manifest("3.1.0")); });
    server.route("/404", [](const Request&) { return status_only(404); });
    const std::string to_http = server.url("/to-http");
    const std::string refused = "error following redirect for url (" + to_http + ")";

    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        bool insecure_allowed;
        std::optional<std::string> error;  // none: the update 3.1.0 is found
        std::size_t plain_requests;
    };
    const std::vector<Case> cases = {
        {"https to http is refused", {to_http}, false, refused, 0},
        {"the refusal is remembered past a 404", {to_http, server.url("/404")}, false, refused, 0},
        {"the next endpoint is tried", {to_http, server.url("/valid")}, false, std::nullopt, 0},
        {"https to https is followed", {server.url("/to-https")}, false, std::nullopt, 0},
        {"allowed with the insecure switch", {to_http}, true, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        json config = config_for(c.endpoints);
        if (c.insecure_allowed) config["dangerousInsecureTransportProtocol"] = true;
        auto app = make_app(config);
        ASSERT_TRUE(app) << c.name;
        const auto before = plain.requests().size();
        auto result = check(*app);
        if (c.error) {
            EXPECT_EQ(rejection(result), *c.error) << c.name;
        } else {
            ASSERT_TRUE(result.response.ok) << c.name << ": " << result.response.value.dump();
            EXPECT_EQ(result.response.value["version"], "3.1.0") << c.name;
        }
        EXPECT_EQ(plain.requests().size() - before, c.plain_requests) << c.name;
    }
}

TEST_F(CheckCommand, ExplicitTargetMissing) {
    server.route("/valid", [](const Request&) { return json_response(manifest()); });
    auto app = make_app(config_for({server.url("/valid")}));
    ASSERT_TRUE(app);
    EXPECT_EQ(rejection(check(*app, json{{"target", "linux-x86_64"}})),
              "the platform `linux-x86_64` was not found in the response `platforms` object");
}

TEST_F(CheckCommand, EndpointThatNoLongerParsesEndsAtOnce) {
    server.route("/valid", [](const Request&) { return json_response(manifest()); });
    // The target goes into the host name, where a blank is not allowed.
    auto app = make_app(config_for({"https://{{target}}.example/latest.json", server.url("/valid")}));
    ASSERT_TRUE(app);
    EXPECT_EQ(rejection(check(*app, json{{"target", "a b"}})), "invalid domain character");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckCommand, TimeoutAgainstAStallingServer) {
    server.route("/stall", [](const Request&) {
        Response response = status_only(200);
        response.cut = fixtures::Cut::stall;
        response.cut_before_headers = true;
        response.stall_limit = 20s;
        return response;
    });
    auto app = make_app(config_for({server.url("/stall")}));
    ASSERT_TRUE(app);
    const auto start = std::chrono::steady_clock::now();
    auto text = rejection(check(*app, json{{"timeout", 1500}}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text, "error sending request for url (" + server.url("/stall") + ")");
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 8s);
}

TEST_F(CheckCommand, CertificateChecks) {
    HttpsServer self_signed(TestCa::shared().self_signed());
    self_signed.route("/valid", [](const Request&) { return json_response(manifest()); });
    HttpsServer other_name(TestCa::shared().localhost_only());
    other_name.route("/valid", [](const Request&) { return json_response(manifest()); });

    // The test CA is trusted only through the hook.
    auto untrusting = make_app(config_for({server.url("/valid")}), "1.2.0", /*trust=*/false);
    ASSERT_TRUE(untrusting);
    EXPECT_EQ(rejection(check(*untrusting)), "error sending request for url (" + server.url("/valid") + ")");

    auto strict = make_app(config_for({self_signed.url("/valid")}));
    ASSERT_TRUE(strict);
    EXPECT_EQ(rejection(check(*strict)), "error sending request for url (" + self_signed.url("/valid") + ")");

    json lenient = config_for({self_signed.url("/valid")});
    lenient["dangerousAcceptInvalidCerts"] = true;
    auto accepting = make_app(lenient);
    ASSERT_TRUE(accepting);
    EXPECT_TRUE(check(*accepting).response.ok);

    auto wrong_name = make_app(config_for({other_name.url("/valid")}));
    ASSERT_TRUE(wrong_name);
    EXPECT_EQ(rejection(check(*wrong_name)), "error sending request for url (" + other_name.url("/valid") + ")");

    json any_name = config_for({other_name.url("/valid")});
    any_name["dangerousAcceptInvalidHostnames"] = true;
    auto hostnames = make_app(any_name);
    ASSERT_TRUE(hostnames);
    EXPECT_TRUE(check(*hostnames).response.ok);
}

TEST_F(CheckCommand, DiagnosticRecords) {
    fixtures::UnreachableEndpoint unreachable;
    server.route("/noversion", [](const Request&) { return json_response(json{{"notes", "x"}}); });
    server.route("/404", [](const Request&) { return status_only(404); });
    server.route("/valid", [](const Request&) { return json_response(manifest()); });
    auto app = make_app(
        config_for({unreachable.url("/a.json"), server.url("/404"), server.url("/noversion"), server.url("/valid")}));
    ASSERT_TRUE(app);

    std::mutex mutex;
    std::vector<std::pair<support::LogLevel, std::string>> records;
    support::set_log_sink([&](const support::LogRecord& record) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(record.target, "corvane_plugin_updater::updater");
        records.emplace_back(record.level, std::string(record.message));
    });
    support::set_max_log_level(support::LogLevel::Debug);
    auto found = check(*app);
    support::set_max_log_level(support::LogLevel::Off);
    support::set_log_sink({});
    ASSERT_TRUE(found.response.ok) << found.response.value.dump();

    using support::LogLevel;
    std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::Debug, "checking for updates " + unreachable.url("/a.json")},
        {LogLevel::Error,
         "failed to check for updates: error sending request for url (" + unreachable.url("/a.json") + ")"},
        {LogLevel::Debug, "checking for updates " + server.url("/404")},
        {LogLevel::Error, "update endpoint did not respond with a successful status code"},
        {LogLevel::Debug, "checking for updates " + server.url("/noversion")},
        {LogLevel::Debug, R"(update response: {"notes":"x"})"},
        {LogLevel::Error, "failed to deserialize update response: missing field `version`"},
        {LogLevel::Debug, "checking for updates " + server.url("/valid")},
        {LogLevel::Debug, "update response: " + manifest().dump()},
    };
    ASSERT_GE(records.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(records[i], expected[i]) << i;
    EXPECT_TRUE(records[expected.size()].second.starts_with("parsed release response RemoteRelease { version: "));
}

TEST_F(CheckCommand, ProxyPasswordStaysOutOfTheRecords) {
    auto app = make_app(config_for({server.url("/latest.json")}));
    ASSERT_TRUE(app);
    fixtures::UnreachableEndpoint proxy;
    std::vector<std::string> records;
    std::mutex mutex;
    support::set_log_sink([&](const support::LogRecord& record) {
        std::lock_guard lock(mutex);
        records.emplace_back(record.message);
    });
    support::set_max_log_level(support::LogLevel::Debug);
    const std::string proxy_url = "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()) + "/";
    auto text = rejection(check(*app, json{{"proxy", proxy_url}}));
    support::set_max_log_level(support::LogLevel::Off);
    support::set_log_sink({});
    EXPECT_TRUE(text.starts_with("error sending request for url (")) << text;
    EXPECT_NE(std::find(records.begin(), records.end(),
                        "using proxy http://user:***@127.0.0.1:" + std::to_string(proxy.port()) + "/"),
              records.end());
    for (const auto& record : records) EXPECT_EQ(record.find("s3cret"), std::string::npos) << record;
    EXPECT_TRUE(server.requests().empty());  // the request went to the (dead) proxy
}

TEST_F(CheckCommand, ChecksRunInParallel) {
    // Each request waits until the other one has arrived: two checks run one after the
    // other would never meet.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto met = std::make_shared<std::atomic<int>>(0);
    server.route("/slow", [arrived, met](const Request&) {
        ++*arrived;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (*arrived < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (*arrived >= 2) ++*met;
        return json_response(manifest());
    });
    auto app = make_app(config_for({server.url("/slow")}));
    ASSERT_TRUE(app);
    auto webview = std::make_shared<FakeWebview>();
    Answer first, second;
    app->handle_invoke(webview, "plugin:updater|check", json::object(), first.resolver());
    app->handle_invoke(webview, "plugin:updater|check", json::object(), second.resolver());
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NE(a.value["rid"], b.value["rid"]);
    EXPECT_EQ(met->load(), 2);
}

}  // namespace
