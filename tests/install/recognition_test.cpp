// Recognition of a download by its first bytes, and the extension rule of the
// archive listing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/updater/install_format.hpp"
#include "plugins/updater/install_launch.hpp"

namespace {

using updater::InstallerFormat;
using Bytes = std::vector<std::uint8_t>;

// The cases expect each rule to need its whole signature: one byte of MZ, three bytes after PK, or
// seven of the eight compound-file bytes give no format, and "ZM" shows byte order counts. After
// PK the next two bytes must form one of the listed pairs, so a mixed pair is refused. A full
// local header after a four-byte "PK00" prefix still counts as Zip, but a cut-short header after
// that prefix does not.
TEST(DetectInstallerFormat, FirstMatchingRuleDecides) {
    struct Case {
        Bytes bytes;
        std::optional<InstallerFormat> format;
        const char* what;
    };
    // Kept whole so the seven-byte case can be cut from the same bytes.
    const Bytes msi{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const std::vector<Case> cases = {
        {{}, std::nullopt, "empty"},
        {{0x4D}, std::nullopt, "one byte of MZ"},
        {{0x4D, 0x5A}, InstallerFormat::Nsis, "exactly MZ"},
        {{0x4D, 0x5A, 0x90, 0x00}, InstallerFormat::Nsis, "MZ header"},
        {{0x5A, 0x4D}, std::nullopt, "ZM"},
        {{0x50, 0x4B, 0x03, 0x04}, InstallerFormat::Zip, "local header, 4 bytes"},
        {{0x50, 0x4B, 0x05, 0x06, 0, 0}, InstallerFormat::Zip, "empty archive"},
        {{0x50, 0x4B, 0x07, 0x08}, InstallerFormat::Zip, "spanned marker"},
        {{0x50, 0x4B, 0x03, 0x06}, std::nullopt, "mixed pair"},
        {{0x50, 0x4B, 0x05, 0x04}, std::nullopt, "mixed pair reversed"},
        {{0x50, 0x4B, 0x03}, std::nullopt, "three bytes"},
        {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, InstallerFormat::Zip, "PK00 prefix"},
        {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, std::nullopt, "PK00 prefix cut short"},
        {msi, InstallerFormat::Msi, "compound file"},
        {Bytes(msi.begin(), msi.begin() + 7), std::nullopt, "seven bytes of the MSI signature"},
        {{0x7F, 'E', 'L', 'F'}, std::nullopt, "ELF"},
    };
    // The case label goes into each failure message, so a mismatch names its case.
    for (const auto& c : cases) EXPECT_EQ(updater::detect_installer_format(c.bytes), c.format) << c.what;
}

// Case is kept as written. A name that is only a dot and text has no extension, while
// ".hidden.msi" and "..exe" do. A trailing dot gives an empty string rather than nullopt. A dot in
// a folder name never counts.
TEST(PathExtension, TakesTheTextAfterTheLastDot) {
    struct Case {
        std::string path;
        std::optional<std::string> extension;
    };
    const std::vector<Case> cases = {
        {"/x/setup.exe", "exe"},   {"/x/setup.EXE", "EXE"},         {"/x/.exe", std::nullopt}, {"/x/a.b.msi", "msi"},
        {"/x/.hidden.msi", "msi"}, {"/x/noext", std::nullopt},      {"/x/trailing.", ""},      {"/x/..exe", "exe"},
        {"/x/..", std::nullopt},   {"/dir.exe/file", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(updater::path_extension(c.path), c.extension) << c.path;
}

}  // namespace
