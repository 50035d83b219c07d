// Runs the update plugin's commands as the application does, but under an address-space limit,
// so that a body without end makes an allocation fail for real.
//
//   memory_limit_child RESULT PUBKEY CA_PEM ENDPOINT HEADROOM_MIB STEP...
//
// The application has ENDPOINT as its one endpoint and PUBKEY as its key, trusts the
// certificates in the file CA_PEM, and checks once to store the update. Then the process limits
// its address space to what it uses plus HEADROOM_MIB and runs each STEP: "check" or "download",
// a colon and the value of the X-Flood header sent with the request. RESULT gets one record per
// step: the answer, the bytes the download reported, whether it reported "Finished", and how many
// MiB more address space than before the steps the process held once the answer had come.
// Exit codes: 0 every step answered; 4 a step got no answer in time; 5 a broken start.

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/fixtures/answer.hpp"
#include "tests/fixtures/files.hpp"
#include "tests/fixtures/header_pairs.hpp"
#include "tests/fixtures/recording_webview.hpp"
#include "tests/fixtures/updater_app.hpp"

namespace {

using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;

std::string result_path;

[[noreturn]] void finish(int code, const json& records) {
    std::ofstream(result_path) << records.dump();
    std::_Exit(code);
}

std::size_t address_space() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// The answer of one page call, made through the web view as the page makes it; none in time ends
// the process.
shell::InvokeResponse call(shell::App& app, const std::shared_ptr<fixtures::RecordingWebview>& webview,
                           const std::string& command, json args, json& records) {
    fixtures::Answer answer;
    app.handle_invoke(webview, "plugin:updater|" + command, std::move(args), webview->recording(answer.resolver()));
    if (!answer.arrives_within(std::chrono::seconds(60))) {
        records.push_back({{"step", command}, {"ok", false}, {"value", "no answer"}});
        finish(4, records);
    }
    return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return 5;
    result_path = argv[1];
    // One allocation arena for every thread, so that no thread's first allocation reserves an
    // arena of its own out of the limited room.
    mallopt(M_ARENA_MAX, 1);

    updater::UpdaterPluginBuilder options;
    options.client_hook = fixtures::trusting(fixtures::read_file(argv[3]));
    const json config{{"pubkey", argv[2]}, {"endpoints", {argv[4]}}};
    auto app = fixtures::build_updater_app(fixtures::updater_context(config, "1.0.0"), std::move(options));
    if (!app) finish(5, {{{"step", "build"}, {"value", app.error()}}});
    auto webview = std::make_shared<fixtures::RecordingWebview>();
    (*app)->handle()->add_webview(webview);

    json records = json::array();
    const auto checked = call(**app, webview, "check", json::object(), records);
    if (!checked.ok || !checked.value.is_object()) finish(5, {{{"step", "check"}, {"value", checked.value}}});
    const json rid = checked.value["rid"];
    webview->take_log();

    const std::size_t before = address_space();
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = before + std::stoull(argv[5]) * kMiB;
    if (setrlimit(RLIMIT_AS, &limit) != 0) finish(5, {{{"step", "limit"}}});

    for (int i = 6; i < argc; ++i) {
        const std::string step = argv[i];
        const auto colon = step.find(':');
        const std::string command = step.substr(0, colon);
        json args{{"headers", fixtures::header_pairs({{"X-Flood", step.substr(colon + 1)}})}};
        if (command == "download") {
            args["rid"] = rid;
            args["onEvent"] = "__CHANNEL__:7";
        }
        const auto response = call(**app, webview, command, std::move(args), records);
        const std::size_t held = address_space();

        std::uint64_t received = 0;
        bool finished = false;
        for (const auto& message : webview->events()) {
            if (message["event"] == "Progress") received += message["data"]["chunkLength"].get<std::uint64_t>();
            if (message["event"] == "Finished") finished = true;
        }
        webview->take_log();
        records.push_back({{"step", step},
                           {"ok", response.ok},
                           {"value", response.value},
                           {"received", received},
                           {"finished", finished},
                           {"grown_mib", held > before ? (held - before) / kMiB : 0}});
    }
    finish(0, records);
}
