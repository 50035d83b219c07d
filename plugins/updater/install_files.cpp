/*
 * Creates a fresh owner-only folder for each installation with mkdtemp and writes the installer
 * into it under a FileRemovalGuard. The guard deletes the file again unless ownership passes to
 * the caller through WrittenInstaller. The Update overloads only forward the app name and version.
 */
#include "plugins/updater/install_files.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "shell/platform.hpp"
#include "support/write_all.hpp"

namespace updater {

FileRemovalGuard& FileRemovalGuard::operator=(FileRemovalGuard&& other) noexcept {
    // The self check keeps a self-move from deleting the file still guarded; otherwise the file
    // held so far is deleted before the other's path is taken, leaving the other empty.
    if (this != &other) {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

FileRemovalGuard::~FileRemovalGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<std::filesystem::path, UpdaterError> make_update_temp_dir(std::string_view app_name,
                                                                        std::string_view version) {
    // mkdtemp draws the six characters from A-Z, a-z and 0-9 and creates the
    // folder with mode 0700, so no one else can place files in it.
    std::string name = std::string(app_name) + "-" + std::string(version) + "-updater-XXXXXX";
    std::string pattern = (shell::temp_dir() / name).string();
    // mkdtemp rewrites the last six characters in place, so it needs a writable, NUL-terminated
    // copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::unexpected(UpdaterError(IoError::from_os(errno)));
    return std::filesystem::path(buffer.data());
}

std::expected<std::filesystem::path, UpdaterError> make_update_temp_dir(const Update& update) {
    return make_update_temp_dir(update.settings.app_name, update.version);
}

std::expected<WrittenInstaller, UpdaterError> write_installer_file(std::string_view app_name, std::string_view version,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension) {
    auto folder = make_update_temp_dir(app_name, version);
    if (!folder) return std::unexpected(folder.error());
    auto path = *folder / (std::string(app_name) + "-" + std::string(version) + "-installer" + std::string(extension));

    // The process umask can narrow this mode further; O_EXCL and O_NOFOLLOW make the open fail
    // when the name already exists or is a symbolic link.
    const mode_t mode = extension == ".exe" ? 0700 : 0600;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(UpdaterError(IoError::from_os(errno)));
    // The guard starts only once the file exists, so a failed write or close deletes the file
    // while the update folder stays; for app demo, version 1.2.0 and .exe the file is
    // demo-1.2.0-installer.exe.
    FileRemovalGuard guard(path);

    if (int error = support::write_all(fd, bytes.data(), bytes.size())) {
        ::close(fd);
        return std::unexpected(UpdaterError(IoError::from_os(error)));  // the guard deletes the file
    }
    if (::close(fd) != 0) return std::unexpected(UpdaterError(IoError::from_os(errno)));
    return WrittenInstaller{std::move(path), std::move(guard)};
}

std::expected<WrittenInstaller, UpdaterError> write_installer_file(const Update& update,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension) {
    return write_installer_file(update.settings.app_name, update.version, bytes, extension);
}

}  // namespace updater
