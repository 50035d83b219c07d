#pragma once
// Shared pieces of the update plugin's tests: a web view without a window and an application
// built through the shell without an event loop.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "tests/fixtures/updater_app.hpp"
#include "tests/fixtures/windowless_webview.hpp"

namespace updater_test {

using nlohmann::json;

class FakeWebview final : public fixtures::WindowlessWebview {
public:
    using WindowlessWebview::WindowlessWebview;
    void send_channel_message(std::uint32_t, json) override {}
};

inline shell::Context make_context(std::optional<json> updater_config, const std::string& version = "1.2.0") {
    return fixtures::updater_context(std::move(updater_config), version);
}

inline std::unique_ptr<shell::App> build_app(shell::Context context, updater::UpdaterPluginBuilder builder = {}) {
    auto built = fixtures::build_updater_app(std::move(context), std::move(builder));
    if (!built) {
        ADD_FAILURE() << "application build failed: " << built.error();
        return nullptr;
    }
    return std::move(*built);
}

}  // namespace updater_test
