#pragma once
// Files on disk for comparison with what the program embeds.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace context_test {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);

// Every regular file below the folder, by key ("/" + relative path).
std::map<std::string, std::vector<std::uint8_t>> files_by_key(const std::filesystem::path& folder);

}  // namespace context_test
