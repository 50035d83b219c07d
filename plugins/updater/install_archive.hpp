#pragma once
// Extracts a ZIP archive held in memory into a folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "plugins/updater/error.hpp"

namespace updater {

// Every entry is checked before anything is written: a name that is absolute or
// climbs out with "..", and a symbolic link, make the whole archive invalid, so
// nothing lands outside `folder`. Folders are created for the owner only; files
// get the owner's read and write rights, and execute when the archive marks them
// executable.
std::expected<void, ArchiveError> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

}  // namespace updater
