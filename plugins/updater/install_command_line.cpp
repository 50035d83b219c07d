/*
 * Builds the parameter text for the two installer kinds from one InstallerCommandInput:
 * nsis_command_items and msi_command_items pick the mode switches, add the restart items and the
 * caller's installer arguments, and join_command_items turns the items into one string. Only the
 * MSI path escapes the relaunch arguments, through escape_launch_argument, and only it takes the
 * package path already quoted by quote_path_argument.
 */
#include "plugins/updater/install_command_line.hpp"

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace updater {

namespace {

// The arguments the relaunched program gets again: all but the program path.
std::vector<std::string> passed_on(const std::vector<std::string>& process_args) {
    // An empty command line gives no arguments instead of starting past the end.
    if (process_args.empty()) return {};
    return {process_args.begin() + 1, process_args.end()};
}

}  // namespace

std::string escape_launch_argument(const std::string& argument) {
    const std::string text = support::to_valid_utf8(argument);
    // An empty argument becomes four double quotes, not nothing; the checks below all act on the
    // text after support::to_valid_utf8.
    if (text.empty()) return "\"\"\"\"";
    if (text.find(' ') == std::string::npos && text.find('"') == std::string::npos) return text;
    std::string escaped = text;
    support::replace_all(escaped, "\"", "\"\"\"\"");
    // An option with a value keeps its name bare and has only the value wrapped, so --dir=a b
    // gives --dir=""a b""; anything else is wrapped whole, so a b gives ""a b"".
    if (escaped.starts_with("-")) {
        if (auto equals = escaped.find('='); equals != std::string::npos)
            return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
    }
    return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> escape_launch_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    out.reserve(arguments.size());
    for (const auto& argument : arguments) out.push_back(escape_launch_argument(argument));
    return out;
}

std::string quote_path_argument(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string msiexec_program(const std::optional<std::string>& system_root) {
    if (system_root && support::is_valid_utf8(*system_root)) return *system_root + "\\System32\\msiexec.exe";
    return "msiexec.exe";
}

std::vector<std::string> nsis_command_items(const InstallerCommandInput& input) {
    std::vector<std::string> items;
    switch (input.install_mode) {
        case WindowsUpdateInstallMode::quiet: items.emplace_back("/S"); break;
        case WindowsUpdateInstallMode::passive: items.emplace_back("/P"); break;
        case WindowsUpdateInstallMode::basicUi: break;
    }
    // For passive mode with restart, process_args {app, --x} and installer_args {/D} give /P
    // /UPDATE /R /ARGS --x /D; the relaunch arguments go in unescaped, and /R is left out in
    // basicUi.
    items.emplace_back("/UPDATE");
    if (input.restart_after_install) {
        if (input.install_mode != WindowsUpdateInstallMode::basicUi) items.emplace_back("/R");
        items.emplace_back("/ARGS");
        for (auto& argument : passed_on(input.process_args)) items.push_back(std::move(argument));
    }
    items.insert(items.end(), input.installer_args.begin(), input.installer_args.end());
    return items;
}

std::vector<std::string> msi_command_items(const std::string& quoted_msi_path, const InstallerCommandInput& input) {
    std::vector<std::string> items{"/i", quoted_msi_path};
    switch (input.install_mode) {
        case WindowsUpdateInstallMode::basicUi: items.emplace_back("/qb+"); break;
        case WindowsUpdateInstallMode::quiet: items.emplace_back("/quiet"); break;
        case WindowsUpdateInstallMode::passive: items.emplace_back("/passive"); break;
    }
    items.emplace_back("/promptrestart");
    items.insert(items.end(), input.installer_args.begin(), input.installer_args.end());
    // Unlike NSIS, installer_args come before the restart properties, and the relaunch arguments
    // are escaped and joined into one quoted value: process_args {app, a b} give
    // LAUNCHAPPARGS="""a b""".
    if (input.restart_after_install) {
        items.emplace_back("AUTOLAUNCHAPP=True");
        items.push_back("LAUNCHAPPARGS=\"" +
                        join_command_items(escape_launch_arguments(passed_on(input.process_args))) + "\"");
    }
    return items;
}

std::string join_command_items(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    return out;
}

}  // namespace updater
