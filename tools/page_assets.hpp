#pragma once
// The page folder as embedded data: brotli streams and script hash sources.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tools {

struct PageFile {
    std::string key;                       // "/" + path inside the page folder
    std::vector<std::uint8_t> compressed;  // one brotli stream
    std::size_t decoded_size = 0;
    std::string hash_source;  // "'sha256-<base64>'" of the file's bytes
};

// Every regular file below `folder`, in table order. Throws when the folder
// cannot be read or a file cannot be compressed.
std::vector<PageFile> read_page_folder(const std::filesystem::path& folder);

// Quality 11, window 22 bits.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes);

// "'sha256-" + standard base64 of the SHA-256 digest + "'".
std::string sha256_hash_source(std::span<const std::uint8_t> bytes);

struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

// The image scaled to size × size as RGBA rows without padding; nothing (and
// `error` set) when it cannot be loaded.
std::optional<RgbaImage> load_icon(const std::filesystem::path& file, int size, std::string& error);

}  // namespace tools
