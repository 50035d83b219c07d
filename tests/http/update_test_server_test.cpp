/*
 * Starts the update test server as a child process over a folder, then fetches a JSON manifest and
 * a 200 KiB binary through a client that trusts the shared test CA. It also checks that a missing
 * file, a percent-encoded parent-folder path and a bare folder each get a 404. The server is then
 * stopped and must exit with 0. Its request log, read only after the stop, must list every target
 * in request order, query string included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "tests/fixtures/server_process.hpp"
#include "tests/fixtures/test_ca.hpp"
#include "tests/fixtures/test_ca_client.hpp"

namespace {

namespace fs = std::filesystem;

// Missing parent folders are created first. Binary mode keeps the zero bytes and every other byte
// value of the installer unchanged.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Splits on newlines with getline, so a last line without a newline still counts and a missing
// file gives an empty vector.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(UpdateTestServer, ServesTheFolderLogsTargetsAndStopsOnTerm) {
    const auto& ca = fixtures::TestCa::shared();
    fs::path base = ca.dir() / "update-test-server";
    fs::path root = base / "www";
    // 200 * 1024 = 204800 bytes. Each byte is the low eight bits of i * 7, so the content cycles
    // through all byte values, zero included; for example i = 37 gives 259, stored as 3. A short
    // or altered transfer therefore fails the comparison below.
    std::string installer(200 * 1024, '\0');
    for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7);
    write_file(root / "latest.json", R"({"version":"9.9.9"})");
    write_file(root / "files" / "installer.exe", installer);
    // This file sits beside www rather than inside it, so the encoded parent-folder request below
    // reaches it only if the server leaves its root.
    write_file(base / "secret.txt", "outside the folder");
    fs::path log = base / "requests.log";

    fixtures::ServerProcess server({UPDATE_TEST_SERVER, "--root", root.string(), "--cert", ca.server().cert.string(),
                                    "--key", ca.server().key.string(), "--log", log.string()});
    ASSERT_GT(server.port(), 0);

    auto client = fixtures::test_ca_client().build();
    ASSERT_TRUE(client);

    // The query string does not change which file is served, but it must appear in the log line
    // checked at the end.
    auto manifest = client->get(server.url("/latest.json?current=1.0.0"));
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->status(), 200);
    EXPECT_EQ(manifest->header("Content-Type"), "application/json");
    EXPECT_EQ((*manifest->json())["version"], "9.9.9");

    auto download = client->get(server.url("/files/installer.exe"));
    ASSERT_TRUE(download) << download.error().message();
    // The declared length must be the full 204800 bytes before the body is compared byte for byte.
    EXPECT_EQ(download->content_length(), installer.size());
    auto bytes = download->bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer);

    // %2e%2e is an encoded "..", so a server that decodes before resolving would reach secret.txt.
    // /files is a folder, and it must also give 404 rather than a listing.
    for (std::string target : {"/missing.json", "/%2e%2e/secret.txt", "/files"}) {
        auto refused = client->get(server.url(target));
        ASSERT_TRUE(refused) << target;
        EXPECT_EQ(refused->status(), 404) << target;
    }

    EXPECT_EQ(server.stop(), 0);
    // Refused requests are logged as well, and each target is logged as it was sent, without
    // decoding.
    EXPECT_EQ(read_lines(log), (std::vector<std::string>{"/latest.json?current=1.0.0", "/files/installer.exe",
                                                         "/missing.json", "/%2e%2e/secret.txt", "/files"}));
}

}  // namespace
