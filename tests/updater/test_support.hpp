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

#include "plugins/updater/lib.hpp"
#include "shell/app.hpp"

namespace updater_test {

using nlohmann::json;

class FakeWebview final : public shell::Webview {
public:
    explicit FakeWebview(std::string label = "main") : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    std::shared_ptr<shell::WindowHandle> window() const override { return nullptr; }
    shell::CallerInfo caller() const override { return {label_, label_, true, "corvane://localhost/"}; }
    void send_channel_message(std::uint32_t, json) override {}

private:
    std::string label_;
};

// Catches the one answer of a page call.
class Answer {
public:
    Answer() : future_(promise_->get_future()) {}
    shell::InvokeResolver resolver() const {
        auto promise = promise_;
        return shell::InvokeResolver([promise](shell::InvokeResponse response) { promise->set_value(std::move(response)); });
    }
    // Fails the test (and returns an empty answer) when nothing arrives in time.
    shell::InvokeResponse get(std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (future_.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within " << limit.count() << " s";
            return {false, json("no answer")};
        }
        return future_.get();
    }
    bool arrives_within(std::chrono::milliseconds limit) { return future_.wait_for(limit) == std::future_status::ready; }

private:
    std::shared_ptr<std::promise<shell::InvokeResponse>> promise_ = std::make_shared<std::promise<shell::InvokeResponse>>();
    std::future<shell::InvokeResponse> future_;
};

inline shell::Context make_context(std::optional<json> updater_config, const std::string& version = "1.2.0") {
    shell::Context context;
    context.config.product_name = "Ovalin Updater";
    context.config.version = version;
    if (updater_config) context.config.plugins["updater"] = *updater_config;
    context.package_info.name = "Ovalin Updater";
    context.package_info.version = *support::parse_version(version);
    shell::ResolvedAccess access;
    shell::CommandGrant grant{{shell::OriginKind::Local, ""}, {"main"}, {}, std::nullopt};
    for (const char* command : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                                "plugin:updater|download_and_install"})
        access.grants[command] = {grant};
    context.access_authority = std::make_shared<shell::AccessAuthority>(shell::ManifestTable{}, access);
    return context;
}

inline std::unique_ptr<shell::App> build_app(shell::Context context, updater::UpdaterPluginBuilder builder = {}) {
    auto app_builder = shell::Builder::default_builder();
    app_builder.plugin(updater::build_updater_plugin(std::move(builder)));
    auto built = std::move(app_builder).build(std::move(context));
    if (!built) {
        ADD_FAILURE() << "application build failed: " << built.error().debug();
        return nullptr;
    }
    return std::move(*built);
}

}  // namespace updater_test
