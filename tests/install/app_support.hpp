#pragma once
// An application with the update plugin and one registered web view without a
// window, for the command tests and the child process that installs for real.

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "tests/fixtures/updater_app.hpp"

namespace install_test {

using nlohmann::json;

// Keeps the channel messages; with a file set, also appends each as a JSON line.
class RecordingWebview final : public fixtures::WindowlessWebview {
public:
    explicit RecordingWebview(std::string events_file = {}) : events_file_(std::move(events_file)) {}
    void send_channel_message(std::uint32_t, json message) override {
        std::lock_guard lock(mutex_);
        if (!events_file_.empty()) std::ofstream(events_file_, std::ios::app) << message.dump() << "\n";
        events_.push_back(std::move(message));
    }
    std::vector<json> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::string events_file_;
    mutable std::mutex mutex_;
    std::vector<json> events_;
};

// A resource that leaves a file behind when it is closed, so a test can see the
// clean-up before exit empty the table.
class CloseMarker final : public shell::Resource {
public:
    explicit CloseMarker(std::string path) : path_(std::move(path)) {}
    std::string_view type_name() const override { return "install_test::CloseMarker"; }
    void close() override { std::ofstream(path_) << "closed\n"; }

private:
    std::string path_;
};

// Trusts the PEM certificates in `ca_pem` (when given) through the plugin's client hook.
inline std::unique_ptr<shell::App> make_app(const json& updater_config, const std::string& ca_pem = {},
                                            std::string* error = nullptr) {
    updater::UpdaterPluginBuilder options;
    if (!ca_pem.empty()) options.client_hook = fixtures::trusting(ca_pem);
    auto built = fixtures::build_updater_app(fixtures::updater_context(updater_config, "1.0.0"), std::move(options));
    if (!built) {
        if (error) *error = std::move(built.error());
        return nullptr;
    }
    return std::move(*built);
}

}  // namespace install_test
