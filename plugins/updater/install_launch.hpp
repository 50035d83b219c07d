#pragma once
// Install, launch: turn a verified download into a running installer and end the process, or tell
// why the launch failed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/error.hpp"
#include "plugins/updater/install_files.hpp"
#include "shell/launch.hpp"

namespace updater {

enum class InstallerKindTag { Nsis, Msi };

// The installer found for a download. `launch_path` is the program to start for
// NSIS and the quoted package path for MSI. The guard is present only when the
// download itself was written out as the installer.
struct WindowsInstallerKind {
    InstallerKindTag kind;
    std::string launch_path;
    std::optional<FileRemovalGuard> guard;
};

// The extension of a path's last component: the text after its last "."; none
// when there is no "." or the name's only "." is its first character.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The first top-level entry of `folder` (in listing order) whose extension is
// exactly "exe" or "msi"; InstallerNotInArchive when there is none.
std::expected<WindowsInstallerKind, UpdaterError> find_installer_in_folder(const std::filesystem::path& folder);

// Recognises the download and puts the installer on disk (nothing is written for
// an unknown format).
std::expected<WindowsInstallerKind, UpdaterError> prepare_installer(const Update& update,
                                                                    std::span<const std::uint8_t> bytes);

// The program to start and its parameter text for an installer.
struct InstallerLaunch {
    std::string program;
    std::string parameters;
};
InstallerLaunch installer_launch(const Update& update, const WindowsInstallerKind& installer);

// The I/O error for a launch code that is not a success (32 or less).
IoError launch_error(shell::LaunchResult code);

// Recognises, writes, runs the before-exit hook, starts the installer and ends the
// process with exit code 0. So it returns only with an error: UnknownInstallerFormat,
// Archive, InstallerNotInArchive or Io.
[[nodiscard]] UpdaterError install_on_windows(const Update& update, std::span<const std::uint8_t> bytes);

}  // namespace updater
