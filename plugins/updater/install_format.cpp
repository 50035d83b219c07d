/*
 * Recognises the installer kind by comparing the download's leading bytes with fixed signatures,
 * trying the ZIP forms first, then NSIS, then MSI.
 */
#include "plugins/updater/install_format.hpp"

#include <algorithm>
#include <array>

namespace updater {

namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
    // A download that is too short never matches, so no byte past its end is read.
    return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<InstallerFormat> detect_installer_format(std::span<const std::uint8_t> bytes) {
    // Local file header, end of central directory (empty archive), spanned-archive marker.
    if (bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B) {
        const std::uint8_t third = bytes[2], fourth = bytes[3];
        if ((third == 0x03 && fourth == 0x04) || (third == 0x05 && fourth == 0x06) || (third == 0x07 && fourth == 0x08))
            return InstallerFormat::Zip;
    }
    // This prefix fails the test above because its third byte is none of the three accepted there,
    // so it needs a check of its own.
    if (starts_with(bytes, std::array<std::uint8_t, 8>{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return InstallerFormat::Zip;
    if (starts_with(bytes, std::array<std::uint8_t, 2>{0x4D, 0x5A})) return InstallerFormat::Nsis;
    if (starts_with(bytes, std::array<std::uint8_t, 8>{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return InstallerFormat::Msi;
    return std::nullopt;
}

}  // namespace updater
