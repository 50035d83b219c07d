#pragma once
// Where an installation puts its files: a new update folder per call in the
// temporary folder, kept on disk, and the installer file inside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/error.hpp"

namespace updater {

// Deletes one file when released, unless released to nobody first.
class FileRemovalGuard {
public:
    FileRemovalGuard() = default;
    explicit FileRemovalGuard(std::filesystem::path path) : path_(std::move(path)) {}
    FileRemovalGuard(FileRemovalGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    FileRemovalGuard& operator=(FileRemovalGuard&& other) noexcept;
    FileRemovalGuard(const FileRemovalGuard&) = delete;
    FileRemovalGuard& operator=(const FileRemovalGuard&) = delete;
    ~FileRemovalGuard();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// "<app>-<version>-updater-" and six random characters from A-Z, a-z, 0-9, in the
// temporary folder. The folder is created for the owner only and never removed.
std::expected<std::filesystem::path, UpdaterError> make_update_temp_dir(std::string_view app_name,
                                                                        std::string_view version);
std::expected<std::filesystem::path, UpdaterError> make_update_temp_dir(const Update& update);

struct WrittenInstaller {
    std::filesystem::path path;
    FileRemovalGuard guard;
};

// Writes the whole download as "<app>-<version>-installer<extension>" into a new
// update folder; `extension` is ".exe" or ".msi". An .exe is made executable by its
// owner, as a program on this system must be. A partly written file is deleted.
std::expected<WrittenInstaller, UpdaterError> write_installer_file(std::string_view app_name, std::string_view version,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension);
std::expected<WrittenInstaller, UpdaterError> write_installer_file(const Update& update,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension);

}  // namespace updater
