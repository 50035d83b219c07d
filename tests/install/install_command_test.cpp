// The "install" and "download_and_install" commands: real installations in a
// child process (which the installation ends), and their failures in this one.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/page_resources.hpp"
#include "shell/launch.hpp"
#include "tests/download/signing.hpp"
#include "tests/fixtures/answer.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/recording_webview.hpp"
#include "tests/fixtures/run_program.hpp"
#include "tests/fixtures/test_ca.hpp"
#include "tests/install/app_support.hpp"
#include "tests/install/install_support.hpp"
#include "tests/install/zip_builder.hpp"

#ifndef INSTALL_CHILD_PATH
#error "INSTALL_CHILD_PATH must name the install_child program"
#endif

// Read by run_child, which copies this process's whole environment to the child.
extern char** environ;

namespace {

using namespace install_test;
using namespace std::chrono_literals;
using fixtures::HttpsServer;
using fixtures::RecordingWebview;
using fixtures::Request;
using fixtures::Response;

// One CA is shared by every test. It signs the HTTPS servers' certificate, and its PEM is given to
// the app so those servers are accepted.
const fixtures::TestCa& ca() { return fixtures::TestCa::shared(); }

// Fixed bytes used as the release in the msiexec cases. The package written to disk is compared
// against them.
const std::vector<std::uint8_t> kMsiBytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 'p', 'k', 'g'};

// Copies byte for byte, so the release can be signed and served like any other string.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// exit_code stays -1 when the spawn fails, the child is killed or it ends by a signal. answer
// stays null when no answer.json exists, and it is discarded when that file does not parse.
struct ChildResult {
    int exit_code = -1;
    json answer;  // what the child wrote when an answer ended it
};

// Runs install_child with `env` added to ours and the arguments the installer
// should pass on; kills it (by its own id) when it overstays.
ChildResult run_child(const fs::path& work, const std::vector<std::string>& env) {
    // The arguments after the program path are what the installation is expected to pass on for
    // the relaunch. The one with a space shows how each installer type carries it. The strings are
    // non-const so that argv can point into their buffers.
    std::vector<std::string> args = {INSTALL_CHILD_PATH, "--minimized", "two words"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The work folder and the caller's entries come before the inherited environment. Both vectors
    // must outlive the spawn, since envp points into their strings.
    std::vector<std::string> environment = {"INSTALL_CHILD_WORKDIR=" + work.string()};
    environment.insert(environment.end(), env.begin(), env.end());
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // If the spawn fails, the default result with exit code -1 is returned.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
    int status = 0;
    // Polls with WNOHANG every 20 ms instead of blocking, so a child that never ends is killed
    // after 90 seconds. That is longer than the 60 seconds the child waits for any single answer.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed child is reaped before this point. The failure is recorded and the test
            // goes on with a default result.
            ADD_FAILURE() << "install_child did not end";
            return {};
        }
        std::this_thread::sleep_for(20ms);
    }
    ChildResult result;
    // A normal exit gives its code; death by a signal counts as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child writes answer.json only through its finish helper. Parsing without exceptions
    // turns a broken file into a discarded value instead of throwing.
    if (fs::exists(work / "answer.json")) result.answer = json::parse(read_file(work / "answer.json"), nullptr, false);
    return result;
}

// An update server for one release whose installer is `installer`, signed by the minisign tool.
class ReleaseServer {
public:
    // The signed comment carries signed_version. Any value other than the 1.2.3 that the manifest
    // announces makes the signature's version disagree with the update.
    explicit ReleaseServer(std::string installer, const std::string& signed_version = "1.2.3")
        : installer_(std::move(installer)) {
        // A fresh key per server; config() hands its public part to the app as pubkey.
        pubkey_ = signer_.make_key("release");
        signature_ = signer_.sign("release", installer_, "timestamp:1700000000\tversion:" + signed_version);
        // The manifest has one windows-x86_64 platform whose URL points back to this server's
        // /installer route. The signature is computed once, at construction.
        server_.route("/latest.json", [this](const Request&) {
            json manifest{
                {"version", "1.2.3"},
                {"notes", "Installer test"},
                {"pub_date", "2024-05-01T10:20:30Z"},
                {"platforms", {{"windows-x86_64", {{"url", server_.url("/installer")}, {"signature", signature_}}}}}};
            return Response::text(200, manifest.dump(), "application/json");
        });
        server_.route("/installer",
                      [this](const Request&) { return Response::text(200, installer_, "application/octet-stream"); });
    }

    // endpoints and pubkey always come from this server. The optional object becomes the plugin's
    // windows settings.
    json config(std::optional<json> windows = std::nullopt) const {
        json config{{"endpoints", {server_.url("/latest.json")}}, {"pubkey", pubkey_}};
        if (windows) config["windows"] = *windows;
        return config;
    }
    // Counts only /installer requests, so a test can tell whether the installer was fetched once
    // or fetched again.
    std::size_t installer_requests() const {
        std::size_t count = 0;
        for (const auto& request : server_.requests()) count += request.path == "/installer";
        return count;
    }

private:
    std::string installer_;
    download_tests::Signer signer_;
    std::string pubkey_;
    std::string signature_;
    // The routes are added in the constructor body after every member exists, and their lambdas
    // read server_ only when a request comes in.
    HttpsServer server_{ca().server()};
};

// Each test gets its own work folder, with tmp used as the child's TMPDIR and a file that
// recording_script writes and read_recorded reads back.
class InstallChild : public ::testing::Test {
protected:
    TempFolder work{"child"};
    fs::path tmp = work.path() / "tmp";
    fs::path recorded = work.path() / "installer-args.txt";

    void SetUp() override { fs::create_directory(tmp); }

    // job.json is the child's whole input: the config, the CA PEM to trust the test server, which
    // flow to run, and extra arguments for the last call.
    void write_job(const json& config, const std::string& flow, json args = json::object()) {
        write_file(work.path() / "job.json",
                   json{{"config", config}, {"ca_pem", ca().ca_cert_pem()}, {"flow", flow}, {"args", args}}.dump());
    }

    // A stand-in msiexec where SYSTEMROOT=<work>/Windows points: on this system the
    // program path is the folder, a backslash and the rest, in one file name.
    std::string fake_system_root() {
        const auto root = work.path() / "Windows";
        write_script(root.string() + "\\System32\\msiexec.exe", recording_script(recorded));
        return root.string();
    }

    // These are the folders an installation of version 1.2.3 created under tmp. The tests expect
    // exactly one per installation.
    std::vector<fs::path> update_folders() const { return entries_with_prefix(tmp, "Ovalin Updater-1.2.3-updater-"); }
};

TEST_F(InstallChild, ZipWithNsisInstallerStartsItDetachedAndEndsTheProcess) {
    // A real archiver's ZIP: the installer is a script named like an .exe, with a note beside it.
    const auto staging = work.path() / "staging";
    fs::create_directory(staging);
    write_script(staging / "setup.exe", recording_script(recorded));
    write_file(staging / "README.txt", "read me");
    // -j stores both files at the archive root without their folder; the tool's output goes to
    // zip.log.
    fixtures::run_program({"zip", "-q", "-j", (work.path() / "release.zip").string(), (staging / "setup.exe").string(),
                           (staging / "README.txt").string()},
                          work.path() / "zip.log");
    // The archive bytes themselves are signed and served as the release.
    ReleaseServer server(read_file(work.path() / "release.zip"));
    write_job(server.config(), "install");

    const auto result = run_child(work.path(), {"TMPDIR=" + tmp.string()});
    // 0 can only come from the installation ending the process, because every path the child ends
    // by itself exits with 3, 4, 5 or 6. The answer is printed when this fails.
    EXPECT_EQ(result.exit_code, 0) << result.answer.dump();

    const auto installer = read_recorded(recorded);
    // NSIS items are joined into one command line, so "two words" arrives as two separate
    // arguments.
    EXPECT_EQ(installer.arguments,
              (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--minimized", "two", "words"}));
    EXPECT_TRUE(installer.detached);
    // The before-exit hook emptied the page's resources table before the start.
    EXPECT_TRUE(fs::exists(work.path() / "cleaned-up"));
    // Downloaded once, then the kept bytes were verified again and installed.
    EXPECT_EQ(server.installer_requests(), 1u);
    // The archive was extracted into exactly one update folder, with the note beside the
    // installer.
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(read_file(folders[0] / "README.txt"), "read me");
    EXPECT_TRUE(fs::exists(folders[0] / "setup.exe"));
}

TEST_F(InstallChild, DownloadAndInstallStartsMsiexecWithoutRelaunchItems) {
    ReleaseServer server(as_text(kMsiBytes));
    // quiet mode and an installer argument with a space. restartAfterInstall false in the call
    // leaves out the relaunch items.
    write_job(server.config(json{{"installMode", "quiet"}, {"installerArgs", {"/D=C:\\Program Files\\Ovalin"}}}),
              "download_and_install", json{{"restartAfterInstall", false}});

    // SYSTEMROOT makes the updater start the recording script from fake_system_root in place of
    // msiexec.
    const auto result = run_child(work.path(), {"TMPDIR=" + tmp.string(), "SYSTEMROOT=" + fake_system_root()});
    EXPECT_EQ(result.exit_code, 0) << result.answer.dump();

    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u);
    const auto package = folders[0] / "Ovalin Updater-1.2.3-installer.msi";
    // The package stays for msiexec; its path reaches it as one argument.
    EXPECT_EQ(read_file(package), as_text(kMsiBytes));
    const auto installer = read_recorded(recorded);
    // The joined command line splits the unquoted installer argument at its space, while the
    // quoted package path stays one argument.
    EXPECT_EQ(installer.arguments, (std::vector<std::string>{"/i", package.string(), "/quiet", "/promptrestart",
                                                             "/D=C:\\Program", "Files\\Ovalin"}));
    EXPECT_TRUE(installer.detached);

    // Progress reached the page before the installation.
    std::vector<std::string> kinds;
    // events.jsonl holds one JSON object per line, each with its event kind under "event".
    std::istringstream events(read_file(work.path() / "events.jsonl"));
    for (std::string line; std::getline(events, line);) kinds.push_back(json::parse(line)["event"]);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "Started");
    EXPECT_EQ(kinds.back(), "Finished");
}

// The same MSI installation with the relaunch the call asks for or turns off: the relaunch
// items pass the arguments through the property, or are left out.
struct MsiRelaunchCase {
    const char* name;
    json args;  // the install call's own arguments
    // These items are expected after /promptrestart; the list is empty when the restart is off.
    std::vector<std::string> relaunch_items;
};

// Names the case in gtest output instead of printing the JSON.
void PrintTo(const MsiRelaunchCase& c, std::ostream* out) { *out << c.name; }

class InstallChildMsi : public InstallChild, public ::testing::WithParamInterface<MsiRelaunchCase> {};

// With no restartAfterInstall in the call the relaunch items are present, as the first case
// expects. With no windows settings the mode is passive.
TEST_P(InstallChildMsi, RelaunchItemsFollowTheRestartFlag) {
    ReleaseServer server(as_text(kMsiBytes));
    write_job(server.config(), "install", GetParam().args);

    const auto result = run_child(work.path(), {"TMPDIR=" + tmp.string(), "SYSTEMROOT=" + fake_system_root()});
    EXPECT_EQ(result.exit_code, 0) << result.answer.dump();
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u);
    const auto installer = read_recorded(recorded);
    std::vector<std::string> expected{"/i", (folders[0] / "Ovalin Updater-1.2.3-installer.msi").string(), "/passive",
                                      "/promptrestart"};
    expected.insert(expected.end(), GetParam().relaunch_items.begin(), GetParam().relaunch_items.end());
    EXPECT_EQ(installer.arguments, expected);
}

// The last argument names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Restart, InstallChildMsi,
    ::testing::Values(MsiRelaunchCase{"RelaunchPassesTheArgumentsThroughTheProperty",
                                      json::object(),
                                      {"AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=--minimized \"two words\""}},
                      MsiRelaunchCase{
                          "InstallWithoutRestartLeavesTheRelaunchItemsOut", json{{"restartAfterInstall", false}}, {}}),
    [](const ::testing::TestParamInfo<MsiRelaunchCase>& info) { return std::string(info.param.name); });

// ---- failures, in this process ----

class InstallCommand : public ::testing::Test {
protected:
    TempFolder root{"command"};
    fs::path tmp = root.path() / "tmp";
    // Held for the whole test so that TMPDIR stays pointed at tmp while the commands run.
    std::unique_ptr<ScopedEnv> tmpdir;
    download_tests::Signer signer;
    std::string pubkey;
    std::unique_ptr<shell::App> app;
    std::shared_ptr<RecordingWebview> webview = std::make_shared<RecordingWebview>();

    void SetUp() override {
        fs::create_directory(tmp);
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", tmp.string());
        pubkey = signer.make_key("k");
        // Starts trusting only the system roots. Tests that use the HTTPS server call start_app
        // again with the CA.
        start_app({});
    }

    // The application, trusting `ca_pem` in addition to the system's roots when given.
    void start_app(const std::string& ca_pem) {
        std::string error;
        // The endpoint host is under the reserved .invalid domain, so no check can reach a server.
        // These tests add updates to the table directly.
        app =
            make_app(json{{"endpoints", {"https://updates.invalid/latest.json"}}, {"pubkey", pubkey}}, ca_pem, &error);
        ASSERT_TRUE(app) << error;
        app->handle()->add_webview(webview);
    }

    // An Update as "check" would keep it, with the plugin's real settings.
    shell::ResourceId add_update(const std::string& signed_bytes, const std::string& signed_version = "1.2.3",
                                 const std::string& url = "https://updates.invalid/installer") {
        // Built from the app's handle so the update carries the same extract path and settings
        // that the plugin itself uses.
        auto built = updater::build_updater(updater::make_updater_builder(app->handle()));
        EXPECT_TRUE(built);
        auto update = std::make_shared<updater::Update>(*support::parse_url(url));
        update->version = "1.2.3";
        update->current_version = "1.0.0";
        update->target = "windows";
        // The signature covers signed_bytes with a version comment. install accepts the update
        // only if the bytes match and the signed version equals 1.2.3.
        update->signature = signer.sign("k", signed_bytes, "version:" + signed_version);
        update->extract_path = built->extract_path;
        update->settings = built->settings;
        return webview->resources().add(update);
    }
    shell::ResourceId add_bytes(const std::string& bytes) {
        // The string's bytes are copied into a buffer, held in the page's table as a
        // DownloadedBytes resource.
        return webview->resources().add(std::make_shared<updater::DownloadedBytes>(
            support::ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))));
    }

    shell::InvokeResponse invoke(const std::string& command, json args) {
        fixtures::Answer answer;
        app->handle_invoke(webview, "plugin:updater|" + command, std::move(args), answer.resolver());
        return answer.get();
    }
    std::string rejection(const std::string& command, json args) {
        auto response = invoke(command, std::move(args));
        EXPECT_FALSE(response.ok) << response.value.dump();
        // A string rejection is returned as it is and anything else as its JSON text, so tests can
        // compare messages.
        return response.value.is_string() ? response.value.get<std::string>() : response.value.dump();
    }
};

// Keys are read one at a time in a fixed order. A missing or mistyped key is reported by name
// before any later key or any resource id is looked at.
TEST_F(InstallCommand, ArgumentsAreReadInOrder) {
    const auto update = add_update("x");
    const auto bytes = add_bytes("x");
    EXPECT_EQ(rejection("install", json{{"updateRid", update}}),
              "invalid args `bytesRid` for command `install`: command install missing required key bytesRid");
    // A string updateRid is refused even though bytesRid is valid.
    EXPECT_EQ(rejection("install", json{{"bytesRid", bytes}, {"updateRid", "1"}}).rfind("invalid args `updateRid`", 0),
              0u);
    EXPECT_EQ(rejection("install", json{{"updateRid", update}, {"bytesRid", bytes}, {"restartAfterInstall", "true"}})
                  .rfind("invalid args `restartAfterInstall` for command `install`", 0),
              0u);
    // The same reading for download_and_install: null is no value, a string is refused.
    EXPECT_EQ(rejection("download_and_install", json{{"rid", update}}).rfind("invalid args `onEvent`", 0), 0u);
    EXPECT_EQ(rejection("download_and_install",
                        json{{"rid", update}, {"onEvent", "__CHANNEL__:1"}, {"restartAfterInstall", "true"}})
                  .rfind("invalid args `restartAfterInstall` for command `download_and_install`", 0),
              0u);
    // A null restartAfterInstall counts as absent, so the call reaches the id check and fails
    // there on the bytes id.
    EXPECT_EQ(rejection("download_and_install",
                        json{{"rid", bytes}, {"onEvent", "__CHANNEL__:1"}, {"restartAfterInstall", nullptr}}),
              "The resource id " + std::to_string(bytes) + " is invalid.");
    // Every rejection came from reading arguments, so no event was sent and nothing was written
    // under tmp.
    EXPECT_TRUE(webview->events().empty());
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Each id is resolved for its own kind. An id of the other kind, or an unknown one, gives the
// invalid-id message with that number.
TEST_F(InstallCommand, IdsMustNameTheRightKind) {
    const auto update = add_update("x");
    const auto bytes = add_bytes("x");
    EXPECT_EQ(rejection("install", json{{"updateRid", bytes}, {"bytesRid", update}}),
              "The resource id " + std::to_string(bytes) + " is invalid.");
    // The same update id in both places fails on bytesRid.
    EXPECT_EQ(rejection("install", json{{"updateRid", update}, {"bytesRid", update}}),
              "The resource id " + std::to_string(update) + " is invalid.");
    EXPECT_EQ(rejection("install", json{{"updateRid", update}, {"bytesRid", 999}, {"restartAfterInstall", nullptr}}),
              "The resource id 999 is invalid.");
    EXPECT_EQ(rejection("download_and_install", json{{"rid", bytes}, {"onEvent", "__CHANNEL__:1"}}),
              "The resource id " + std::to_string(bytes) + " is invalid.");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Verification runs before anything is written. Bytes that do not match, and a signed version that
// differs from the announced one, are both refused.
TEST_F(InstallCommand, BytesThatDoNotMatchTheSignatureAreNotWritten) {
    const auto update = add_update(as_text(kMsiBytes));
    const auto other = add_bytes("MZ other bytes");
    EXPECT_EQ(rejection("install", json{{"updateRid", update}, {"bytesRid", other}}),
              "The signature verification failed");
    const auto wrong_version = add_update("MZ v", "1.2.4");
    const auto its_bytes = add_bytes("MZ v");
    EXPECT_EQ(rejection("install", json{{"updateRid", wrong_version}, {"bytesRid", its_bytes}})
                  .rfind("The update was signed for version 1.2.4 but the update endpoint announced version 1.2.3.", 0),
              0u);
    EXPECT_TRUE(fs::is_empty(tmp));
    // Both stay usable.
    EXPECT_TRUE(webview->resources().get<updater::Update>(update));
    EXPECT_TRUE(webview->resources().get<updater::DownloadedBytes>(other));
}

// Verified bytes that are neither an installer nor an archive are refused before anything is
// written under tmp.
TEST_F(InstallCommand, InstallationErrorsReachThePage) {
    const auto update = add_update("not an installer");
    const auto bytes = add_bytes("not an installer");
    EXPECT_EQ(rejection("install", json{{"updateRid", update}, {"bytesRid", bytes}}), "invalid updater binary format");
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(InstallCommand, MissingProgramIsReportedAndTheProcessGoesOn) {
    const auto marker = root.path() / "cleaned-up";
    webview->resources().add(std::make_shared<CloseMarker>(marker.string()));
    const auto update = add_update(as_text(kMsiBytes));
    const auto bytes = add_bytes(as_text(kMsiBytes));
    // Taken before the call, so the stored update can still be inspected after the table is
    // emptied.
    const auto stored = webview->resources().get<updater::Update>(update);
    ASSERT_TRUE(stored);
    ScopedEnv system_root("SYSTEMROOT", std::nullopt);
    // With SYSTEMROOT unset the program is the bare msiexec.exe, which a search of this PATH
    // cannot find.
    ScopedEnv path("PATH", root.path().string());  // no msiexec anywhere

    // The launch failure comes back as the os error 2 text from launch_error.
    EXPECT_EQ(rejection("install", json{{"updateRid", update}, {"bytesRid", bytes}, {"restartAfterInstall", false}}),
              "The system cannot find the file specified. (os error 2)");
    // The call's flag went to a copy; the stored update keeps its own.
    EXPECT_TRUE((*stored)->settings.restart_after_install);
    // The hook ran before the start and is not undone: the page's ids are gone.
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(webview->resources().size(), 0u);
    // The package was removed again; its folder stays.
    const auto folders = entries_with_prefix(tmp, "Ovalin Updater-1.2.3-updater-");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders[0]));
}

TEST_F(InstallCommand, DownloadAndInstallFailsAfterTheTransferWhenTheSignatureIsWrong) {
    HttpsServer server(ca().server());
    server.route("/installer",
                 [](const Request&) { return Response::text(200, "MZ tampered", "application/octet-stream"); });
    start_app(ca().ca_cert_pem());
    // The update is signed for "MZ original" while the server sends "MZ tampered", so verification
    // fails only after the whole transfer.
    const auto rid = add_update("MZ original", "1.2.3", server.url("/installer"));

    EXPECT_EQ(rejection("download_and_install", json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}),
              "The signature verification failed");
    // Finished is still sent, so the page sees the transfer end before the rejection arrives.
    const auto events = webview->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    // A failed verification leaves nothing under tmp.
    EXPECT_EQ(entries_with_prefix(tmp, "Ovalin Updater-"), std::vector<fs::path>{});
    // Nothing was kept for the page: the update alone is in the table.
    EXPECT_EQ(webview->resources().size(), 1u);

    // A header value with a line feed fails before any request.
    const auto requests = server.requests().size();
    // A line feed in a header value is refused while the request is built; the unchanged request
    // count shows that nothing was sent.
    const json bad_header{
        {"rid", rid}, {"onEvent", "__CHANNEL__:7"}, {"headers", json::array({json::array({"X-A", "a\nb"})})}};
    EXPECT_EQ(rejection("download_and_install", bad_header), "failed to parse header value");
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(InstallCommand, DownloadAndInstallStartsAfreshAfterAFailedInstallation) {
    // A signed archive without an installer: it reaches the disk, then the installation fails.
    const auto zip = make_zip(root.path() / "release.zip", {{"readme.txt", "read me"}});
    const std::string archive(zip.begin(), zip.end());
    HttpsServer server(ca().server());
    server.route("/installer",
                 [archive](const Request&) { return Response::text(200, archive, "application/octet-stream"); });
    start_app(ca().ca_cert_pem());
    const auto rid = add_update(archive, "1.2.3", server.url("/installer"));

    // The same call is made twice. Each attempt downloads, verifies and extracts again rather than
    // reusing the first folder.
    const json call{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(rejection("download_and_install", call), "binary for the current target not found in the archive");
        // Downloaded and verified again, extracted into a new folder of its own.
        EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(attempt));
        const auto folders = entries_with_prefix(tmp, "Ovalin Updater-1.2.3-updater-");
        ASSERT_EQ(folders.size(), static_cast<std::size_t>(attempt));
        for (const auto& folder : folders) EXPECT_EQ(read_file(folder / "readme.txt"), "read me");
        EXPECT_EQ(webview->events().back(), (json{{"event", "Finished"}}));
    }
    // The update is still there and nothing else was kept.
    EXPECT_EQ(webview->resources().size(), 1u);
    EXPECT_TRUE(webview->resources().get<updater::Update>(rid));
}

}  // namespace
