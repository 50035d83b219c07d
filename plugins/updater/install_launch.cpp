/*
 * Turns downloaded bytes into a started installer. prepare_installer detects the format, then
 * either writes the installer file or extracts a ZIP and finds an installer inside it.
 * installer_launch builds the program and parameters from the update settings. install_on_windows
 * runs the before-exit hook, starts the installer and exits. NSIS installers are started directly,
 * and MSI packages through msiexec with the package path quoted.
 */
#include "plugins/updater/install_launch.hpp"

#include <string>
#include <system_error>

#include "plugins/updater/install_archive.hpp"
#include "plugins/updater/install_command_line.hpp"
#include "plugins/updater/install_format.hpp"
#include "shell/platform.hpp"
#include "support/log.hpp"

namespace updater {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // Without this check ".." would give an empty extension; "setup.exe" gives exe, "a.tar.gz"
    // gives gz, ".exe" gives none, and "setup." gives an empty string.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::expected<WindowsInstallerKind, UpdaterError> find_installer_in_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return std::unexpected(UpdaterError(IoError::from_os(error.value())));
    // Only the folder's top level is listed, the comparison is case-sensitive so SETUP.EXE is
    // skipped, and the standard leaves the listing order unspecified; an error while advancing
    // stops the search and is reported.
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        const auto extension = path_extension(path);
        // An installer found in an archive gets no guard, so the extracted files are never deleted
        // here.
        if (extension == "exe") return WindowsInstallerKind{InstallerKindTag::Nsis, path.string(), std::nullopt};
        if (extension == "msi")
            return WindowsInstallerKind{InstallerKindTag::Msi, quote_path_argument(path), std::nullopt};
    }
    if (error) return std::unexpected(UpdaterError(IoError::from_os(error.value())));
    return std::unexpected(UpdaterError(err::InstallerNotInArchive{}));
}

std::expected<WindowsInstallerKind, UpdaterError> prepare_installer(const Update& update,
                                                                    std::span<const std::uint8_t> bytes) {
    const auto format = detect_installer_format(bytes);
    if (!format) return std::unexpected(UpdaterError(err::UnknownInstallerFormat{}));
    switch (*format) {
        case InstallerFormat::Nsis: {
            auto written = write_installer_file(update, bytes, ".exe");
            if (!written) return std::unexpected(written.error());
            return WindowsInstallerKind{InstallerKindTag::Nsis, written->path.string(), std::move(written->guard)};
        }
        case InstallerFormat::Msi: {
            auto written = write_installer_file(update, bytes, ".msi");
            if (!written) return std::unexpected(written.error());
            return WindowsInstallerKind{InstallerKindTag::Msi, quote_path_argument(written->path),
                                        std::move(written->guard)};
        }
        case InstallerFormat::Zip: {
            // The archive goes into a new update folder, and an extraction error ends the install
            // before any installer is searched for.
            auto folder = make_update_temp_dir(update);
            if (!folder) return std::unexpected(folder.error());
            if (auto extracted = extract_zip(bytes, *folder); !extracted)
                return std::unexpected(UpdaterError(extracted.error()));
            return find_installer_in_folder(*folder);
        }
    }
    // Reached only for a value outside the three enumerators.
    return std::unexpected(UpdaterError(err::UnknownInstallerFormat{}));
}

InstallerLaunch installer_launch(const Update& update, const WindowsInstallerKind& installer) {
    const auto& settings = update.settings;
    InstallerCommandInput input;
    // Without Windows settings the mode is passive.
    input.install_mode =
        settings.config.windows ? settings.config.windows->install_mode : WindowsUpdateInstallMode::passive;
    input.restart_after_install = settings.restart_after_install;
    input.process_args = settings.process_args;
    input.installer_args = settings.installer_args;

    if (installer.kind == InstallerKindTag::Nsis)
        return {installer.launch_path, join_command_items(nsis_command_items(input))};
    // MSI parameters start with /i and the quoted package path, because msiexec is the program
    // started, not the package.
    return {msiexec_program(shell::environment_variable("SYSTEMROOT")),
            join_command_items(msi_command_items(installer.launch_path, input))};
}

IoError launch_error(shell::LaunchResult code) {
    switch (code) {
        case 0: return IoError::with_message("the system is out of memory or resources");
        case 2:
        case 3:
        case 5:
        case 8:
        case 11:
            // Operating-system codes, shown as the system shows them.
            return IoError::with_message(*shell::launch_code_message(code) + " (os error " + std::to_string(code) +
                                         ")");
        case 26: return IoError::with_message("a sharing violation occurred");
        case 27:
        case 31: return IoError::with_message("no application is associated with the installer");
        case 28:
        case 29:
        case 30: return IoError::with_message("the DDE transaction failed");
        case 32: return IoError::with_message("the specified DLL was not found");
        // Codes such as 1 or 4 fall here and read "ShellExecuteW failed with code 4".
        default: return IoError::with_message("ShellExecuteW failed with code " + std::to_string(code));
    }
}

UpdaterError install_on_windows(const Update& update, std::span<const std::uint8_t> bytes) {
    auto installer = prepare_installer(update, bytes);
    if (!installer) return std::move(installer.error());

    // The hook runs only once the installer is on disk, but before the launch, so it has already
    // run when the launch fails.
    if (const auto& hook = update.settings.on_before_exit) {
        support::log_debug(kLogTarget, [] { return "running on_before_exit hook"; });
        (*hook)();
    }

    const auto launch = installer_launch(update, *installer);
    support::log_debug(
        kLogTarget, [&] { return "Executing updater " + launch.program + " with parameters: " + launch.parameters; });
    const shell::LaunchResult result = shell::shell_open(launch.program, launch.parameters);
    // The installer replaces and relaunches the program; the files stay for it.
    if (shell::launch_succeeded(result)) shell::exit_process(0);
    // Returning destroys `installer`, whose guard, when present, deletes the written installer
    // file; the update folder stays.
    return UpdaterError(launch_error(result));
}

}  // namespace updater
