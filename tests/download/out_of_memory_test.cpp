// Running out of memory while a body arrives, for real: the commands run as the application runs
// them, in a child process whose address space is limited, against bodies without end from the
// loopback server. Every such call is answered with the client's body error, the body's memory
// is given back at once, and the calls after it work.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/download/signing.hpp"
#include "tests/fixtures/files.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/run_program.hpp"
#include "tests/fixtures/temp_folder.hpp"
#include "tests/fixtures/test_ca.hpp"

#ifndef MEMORY_LIMIT_CHILD
#error "MEMORY_LIMIT_CHILD must name the memory_limit_child program"
#endif

namespace {

using fixtures::HttpsServer;
using fixtures::Request;
using fixtures::Response;
using nlohmann::json;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Room the child may take beyond what it holds once it is ready: a flooded body outgrows it
// within a few hundred MiB of traffic.
constexpr std::uint64_t kHeadroomMiB = 256;

// The usual response, unless the request asks for a flood in its X-Flood header: endless MiB
// pieces, chunked or under a Content-Length of 64 GiB.
Response usual_or_flood(const Request& request, Response usual) {
    const auto flood = request.header("X-Flood");
    if (!flood || *flood == "none") return usual;
    Response response;
    response.body = {std::string(kMiB, ' ')};
    response.endless = true;
    if (*flood == "chunked")
        response.framing = fixtures::Framing::chunked;
    else
        response.headers.emplace_back("Content-Length", std::to_string(64 * 1024 * kMiB));
    return response;
}

TEST(OutOfMemory, EndlessBodiesFailWithTheBodyErrorAndTheProcessGoesOn) {
    download_tests::Signer signer;
    const std::string pubkey = signer.make_key("release");
    const std::string installer = "MZ the installer";
    const std::string signature = signer.sign("release", installer, "timestamp:1\tversion:2.0.0");

    HttpsServer server{fixtures::TestCa::shared().server()};
    const json manifest{
        {"version", "2.0.0"},
        {"platforms", {{"windows-x86_64-nsis", {{"url", server.url("/setup.exe")}, {"signature", signature}}}}}};
    server.route("/latest.json", [manifest](const Request& request) {
        return usual_or_flood(request, Response::text(200, manifest.dump(), "application/json"));
    });
    server.route("/setup.exe", [installer](const Request& request) {
        return usual_or_flood(request, Response::text(200, installer, "application/octet-stream"));
    });

    fixtures::TempFolder work{"memory-limit"};
    const auto result = work.path() / "result.json";
    const std::string body_error = "request or response body error for url (";
    struct Step {
        std::string step;
        json answer;  // null: a successful answer, looked at below
    };
    const Step steps[] = {
        {"download:chunked", body_error + server.url("/setup.exe") + ")"},
        {"download:length", body_error + server.url("/setup.exe") + ")"},
        {"check:chunked", body_error + server.url("/latest.json") + ")"},
        {"check:length", body_error + server.url("/latest.json") + ")"},
        {"download:none", nullptr},
        {"check:none", nullptr},
    };
    std::vector<std::string> args = {MEMORY_LIMIT_CHILD,
                                     result.string(),
                                     pubkey,
                                     fixtures::TestCa::shared().ca_cert_path().string(),
                                     server.url("/latest.json"),
                                     std::to_string(kHeadroomMiB)};
    for (const auto& step : steps) args.push_back(step.step);
    fixtures::run_program(args, work.path() / "output.log");

    const json records = json::parse(fixtures::read_file(result));
    ASSERT_EQ(records.size(), std::size(steps)) << records.dump();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        const json& record = records[i];
        ASSERT_EQ(record["step"], step.step) << record.dump();
        // The body's memory went before the answer came.
        EXPECT_LT(record["grown_mib"].get<std::uint64_t>(), kHeadroomMiB / 4) << record.dump();
        if (step.step == "download:none") {
            EXPECT_TRUE(record["ok"] == true && record["value"].is_number_unsigned()) << record.dump();
            EXPECT_EQ(record["received"], installer.size());
            EXPECT_EQ(record["finished"], true);
        } else if (step.step == "check:none") {
            EXPECT_TRUE(record["ok"] == true && record["value"].is_object()) << record.dump();
            EXPECT_EQ(record["value"].value("version", ""), "2.0.0") << record.dump();
        } else {
            EXPECT_EQ(record["ok"], false) << record.dump();
            EXPECT_EQ(record["value"], step.answer) << record.dump();
            EXPECT_EQ(record["finished"], false) << record.dump();
            // The body flowed until the room ran out.
            if (step.step.starts_with("download"))
                EXPECT_GT(record["received"].get<std::uint64_t>(), kHeadroomMiB / 4 * kMiB) << record.dump();
        }
    }
}

}  // namespace
