/*
 * Serves page files from compressed data built into the program. Each lookup scans the file list
 * by key and decompresses the match with Brotli on every call. entries exposes the
 * still-compressed bytes. hash_sources_for combines the global script hashes with those recorded
 * for one page.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace shell {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    // BrotliDecoderDestroyInstance releases the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        // Output is taken in 16 KiB pieces, and whatever each step produced is appended before its
        // result is checked.
        std::uint8_t chunk[16384];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the data is not one stream.
                if (available_in != 0) return std::nullopt;
                return out;
            // The piece was full, so the next round drains more output from the same input.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
            case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSource::lookup(std::string_view key) const {
    // A missing key and a stream that fails to decode both give nothing.
    for (const auto& file : assets_.compressed_files)
        if (file.key == key) return brotli_decode(file.compressed);
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssetSource::entries() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    out.reserve(assets_.compressed_files.size());
    // Keys and spans point into the stored data rather than copying it.
    for (const auto& file : assets_.compressed_files) out.emplace_back(file.key, file.compressed);
    return out;
}

std::vector<HashSource> EmbeddedAssetSource::hash_sources_for(std::string_view key) const {
    std::vector<HashSource> out;
    for (const auto& source : assets_.global_script_hashes)
        out.push_back(HashSource{source.kind, std::string(source.text)});
    // Global script hashes come first; only the first page entry with a matching key adds its own.
    for (const auto& page : assets_.page_hashes) {
        if (page.key != key) continue;
        for (const auto& source : page.sources) out.push_back(HashSource{source.kind, std::string(source.text)});
        break;
    }
    return out;
}

}  // namespace shell
