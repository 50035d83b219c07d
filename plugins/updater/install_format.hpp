#pragma once
// What a downloaded installer is, told by its first bytes.

#include <cstdint>
#include <optional>
#include <span>

namespace updater {

enum class InstallerFormat { Zip, Nsis, Msi };

// Looks at no more than the first 8 bytes; none when the download is none of the
// three (including downloads of fewer than 2 bytes).
std::optional<InstallerFormat> detect_installer_format(std::span<const std::uint8_t> bytes);

}  // namespace updater
