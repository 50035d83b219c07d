// A process that installs an update for real: it is ended by the installation
// when the installer starts. Its folder (INSTALL_CHILD_WORKDIR) holds job.json:
//   {"config": {...}, "ca_pem": "...", "flow": "install" | "download_and_install",
//    "args": {...extra arguments of the last command...}}
// The first failing answer is written to answer.json and the process ends with 3;
// 4 means an answer did not come in time, 5 a broken job.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/fixtures/answer.hpp"
#include "tests/fixtures/recording_webview.hpp"
#include "tests/install/app_support.hpp"

namespace {

using install_test::json;

std::string work;

[[noreturn]] void finish(int code, const json& answer) {
    std::ofstream(work + "/answer.json") << answer.dump();
    std::_Exit(code);
}

// One page call and its answer; a rejection ends the process.
json call(shell::App& app, const std::shared_ptr<shell::Webview>& webview, const std::string& command, json args) {
    fixtures::Answer answer;
    app.handle_invoke(webview, "plugin:updater|" + command, std::move(args), answer.resolver());
    if (!answer.arrives_within(std::chrono::seconds(60)))
        finish(4, json{{"step", command}, {"ok", false}, {"value", "no answer"}});
    auto response = answer.get();
    if (!response.ok) finish(3, json{{"step", command}, {"ok", false}, {"value", response.value}});
    return response.value;
}

}  // namespace

int main() {
    const char* dir = std::getenv("INSTALL_CHILD_WORKDIR");
    if (!dir) return 5;
    work = dir;
    std::stringstream text;
    text << std::ifstream(work + "/job.json").rdbuf();
    const json job = json::parse(text.str(), nullptr, false);
    if (job.is_discarded()) return 5;

    std::string error;
    auto app = install_test::make_app(job["config"], job.value("ca_pem", ""), &error);
    if (!app) finish(5, json{{"step", "build"}, {"value", error}});
    auto webview = std::make_shared<fixtures::RecordingWebview>(work + "/events.jsonl");
    app->handle()->add_webview(webview);
    webview->resources().add(std::make_shared<install_test::CloseMarker>(work + "/cleaned-up"));

    const json metadata = call(*app, webview, "check", json::object());
    if (!metadata.is_object()) finish(3, json{{"step", "check"}, {"ok", true}, {"value", metadata}});
    const auto rid = metadata["rid"].get<std::uint32_t>();

    json args = job.value("args", json::object());
    if (job["flow"] == "install") {
        const json bytes_rid = call(*app, webview, "download", json{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
        args["updateRid"] = rid;
        args["bytesRid"] = bytes_rid;
        const json answer = call(*app, webview, "install", args);
        finish(6, json{{"step", "install"}, {"ok", true}, {"value", answer}});
    }
    args["rid"] = rid;
    args["onEvent"] = "__CHANNEL__:2";
    const json answer = call(*app, webview, "download_and_install", args);
    finish(6, json{{"step", "download_and_install"}, {"ok", true}, {"value", answer}});
}
