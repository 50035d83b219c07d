#pragma once
// The page files compiled into the program: brotli streams by key, and the
// content-security-policy hash sources the shell adds to HTML pages.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.hpp"

namespace shell {

// One stored page file: its key ("/" + path in the page folder) and one complete
// brotli stream.
struct EmbeddedFile {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

// A hash source as constant data; HashSource owns its text and cannot be constexpr.
struct EmbeddedHashSource {
    HashKind kind = HashKind::Script;
    std::string_view text;
};

struct EmbeddedPageHashes {
    std::string_view key;
    std::span<const EmbeddedHashSource> sources;
};

// References to the compiled-in tables; it owns nothing and copies cheaply.
struct EmbeddedAssetSet {
    std::span<const EmbeddedFile> compressed_files;
    std::span<const EmbeddedHashSource> global_script_hashes;
    std::span<const EmbeddedPageHashes> page_hashes;
};

class EmbeddedAssetSource final : public AssetSource {
public:
    explicit EmbeddedAssetSource(EmbeddedAssetSet assets) : assets_(assets) {}

    void prepare() override {}
    // Decodes on every call; an unknown key or a stream that does not decode
    // gives nothing.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
    // The stored streams, not decoded, in table order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override;
    // The global script hashes, then the page's own ones.
    std::vector<HashSource> hash_sources_for(std::string_view key) const override;

    const EmbeddedAssetSet& assets() const { return assets_; }

private:
    EmbeddedAssetSet assets_;
};

// Decodes one complete brotli stream; nothing when it is not exactly one valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace shell
