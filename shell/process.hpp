#pragma once
// Facts about the running process that plugins ask the shell for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace shell {

// Path of the running executable, looked up once per process (/proc/self/exe);
// every later call answers from that first lookup.
std::expected<std::filesystem::path, std::error_code> current_executable();

// The installer kind the running executable was packaged as.
enum class BundleType : std::uint8_t { Deb = 0, Rpm = 1, AppImage = 2, Other = 3, Msi = 4, Nsis = 5, App = 6 };

// This program ships as an NSIS installer.
std::optional<BundleType> current_bundle_type();

}  // namespace shell
