/*
 * Builds the updater plugin and routes its page commands. The builder's options wait in shared
 * storage until the setup merges them into a copy of the read configuration and stores the result
 * as managed state. The invoke handler then maps exact command names to tasks and runs each on a
 * spawned task.
 */
#include "plugins/updater/plugin_entry.hpp"

#include "plugins/updater/page_commands.hpp"
#include "shell/app.hpp"

namespace updater {

UpdaterPluginBuilder new_updater_plugin_builder() { return {}; }

std::unique_ptr<shell::Plugin> build_updater_plugin(UpdaterPluginBuilder builder) {
    // The setup owns the options until it runs (once).
    auto options = std::make_shared<UpdaterPluginBuilder>(std::move(builder));
    return shell::PluginBuilder<Config>(kPluginName)
        .config_reader([](nlohmann::json value) -> std::expected<Config, std::string> {
            auto config = read_updater_config(std::move(value));
            // Only the message of a configuration error is passed on.
            if (!config) return std::unexpected(config.error().message());
            return std::move(*config);
        })
        .setup([options](shell::AppHandle& app, const Config& config) {
            updater_plugin_setup(std::move(*options), app, config);
        })
        .invoke_handler(updater_invoke_handler)
        .build();
}

void updater_plugin_setup(UpdaterPluginBuilder options, shell::AppHandle& app, const Config& config) {
    Config copy = config;
    if (options.pubkey) copy.pubkey = std::move(*options.pubkey);
    // Builder installer arguments go after the configured ones, and are dropped when there is no
    // windows section.
    if (copy.windows) {
        auto& args = copy.windows->installer_args;
        args.insert(args.end(), options.installer_args.begin(), options.installer_args.end());
    }
    UpdaterState state{std::move(copy), std::move(options.headers), std::move(options.target),
                       std::move(options.default_comparator), std::move(options.client_hook)};
    (void)app.manage(std::move(state));
}

bool updater_invoke_handler(shell::Invoke& call) {
    using Task = void (*)(shell::Invoke);
    const std::string& name = call.message.command;
    Task task = nullptr;
    // Switching on length first leaves one string comparison per name; for example, a 7-character
    // name is compared only to "install".
    switch (name.size()) {
        case 5:
            if (name == "check") task = check_command;
            break;
        case 7:
            if (name == "install") task = install_command;
            break;
        case 8:
            if (name == "download") task = download_command;
            break;
        case 20:
            if (name == "download_and_install") task = download_and_install_command;
            break;
        default: break;
    }
    if (!task) return false;
    auto app = call.app;
    auto answers = call.resolver;  // taken before the call moves into the task
    // The resolver is read beforehand because the order in which spawn's arguments are evaluated
    // is unspecified, and the lambda moves the call.
    app->spawn(std::move(answers), [task, call = std::move(call)]() mutable { task(std::move(call)); });
    return true;
}

}  // namespace updater
