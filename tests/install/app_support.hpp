#pragma once
// An application with the update plugin, for the command tests and the child process that
// installs for real, and a resource that shows its clean-up.

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "tests/fixtures/updater_app.hpp"

namespace install_test {

using nlohmann::json;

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
