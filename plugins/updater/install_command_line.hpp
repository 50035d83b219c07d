#pragma once
// The installer's command line: program and items per installer kind, install
// mode and restart flag.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugins/updater/config.hpp"

namespace updater {

// One process argument in the form msiexec passes on through LAUNCHAPPARGS.
std::string escape_launch_argument(const std::string& argument);
std::vector<std::string> escape_launch_arguments(const std::vector<std::string>& arguments);

// The path between double quotes, nothing inside escaped.
std::string quote_path_argument(const std::filesystem::path& path);

// msiexec inside SYSTEMROOT when that is set and valid UTF-8, else the bare name.
std::string msiexec_program(const std::optional<std::string>& system_root);

// What both installer kinds need to know. `process_args` is the application's own
// command line, program path first; that first item is never passed on.
struct InstallerCommandInput {
    WindowsUpdateInstallMode install_mode = WindowsUpdateInstallMode::passive;
    bool restart_after_install = true;
    std::vector<std::string> process_args;
    std::vector<std::string> installer_args;
};

std::vector<std::string> nsis_command_items(const InstallerCommandInput& input);
// `quoted_msi_path` is the package path as quote_path_argument gives it.
std::vector<std::string> msi_command_items(const std::string& quoted_msi_path, const InstallerCommandInput& input);

// The items joined with single spaces, nothing added.
std::string join_command_items(const std::vector<std::string>& items);

}  // namespace updater
