#include "shell/process.hpp"

namespace shell {

std::expected<std::filesystem::path, std::error_code> current_executable() {
    static const std::expected<std::filesystem::path, std::error_code> found =
        []() -> std::expected<std::filesystem::path, std::error_code> {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::unexpected(error);
        return path;
    }();
    return found;
}

std::optional<BundleType> current_bundle_type() { return BundleType::Nsis; }

}  // namespace shell
