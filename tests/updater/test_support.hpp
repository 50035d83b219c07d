#pragma once
// Shared pieces of the update plugin's tests: a web view without a window, an answer
// catcher, and an application built through the shell without an event loop.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "tests/fixtures/updater_app.hpp"

namespace updater_test {

using nlohmann::json;

class FakeWebview final : public fixtures::WindowlessWebview {
public:
    using WindowlessWebview::WindowlessWebview;
    void send_channel_message(std::uint32_t, json) override {}
};

// Catches the one answer of a page call.
class Answer {
public:
    Answer() : future_(promise_->get_future()) {}
    shell::InvokeResolver resolver() const {
        auto promise = promise_;
        return shell::InvokeResolver(
            [promise](shell::InvokeResponse response) { promise->set_value(std::move(response)); });
    }
    // Fails the test (and returns an empty answer) when nothing arrives in time.
    shell::InvokeResponse get(std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (future_.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within " << limit.count() << " s";
            return {false, json("no answer"), {}};
        }
        return future_.get();
    }
    bool arrives_within(std::chrono::milliseconds limit) {
        return future_.wait_for(limit) == std::future_status::ready;
    }

private:
    std::shared_ptr<std::promise<shell::InvokeResponse>> promise_ =
        std::make_shared<std::promise<shell::InvokeResponse>>();
    std::future<shell::InvokeResponse> future_;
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
