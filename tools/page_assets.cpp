/*
 * Turns the page folder into embeddable records. Each regular file below the folder is read whole,
 * compressed as one brotli stream and hashed with SHA-256 into a quoted policy hash source. The
 * records are then sorted so the six fixed slots come first and the other files follow in key
 * order. load_icon is separate: it decodes an image through gdk-pixbuf into packed RGBA rows.
 */
#include "tools/page_assets.hpp"

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace tools {

namespace {

// The slot order the page's table has always had; it also fixes the order of the
// script hash sources in the served policy. Other files follow in byte order.
constexpr std::array<std::string_view, 6> kSlotOrder{"/mark.svg",  "/ribbon.js",  "/main.js",
                                                     "/style.css", "/preview.js", "/index.html"};

// A key outside kSlotOrder yields 6 (end minus begin), which places it after every slot; for
// example "/main.js" ranks 2 and "/logo.png" ranks 6.
std::size_t slot_rank(const std::string& key) {
    const auto it = std::find(kSlotOrder.begin(), kSlotOrder.end(), key);
    return static_cast<std::size_t>(it - kSlotOrder.begin());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    // istreambuf_iterator copies raw bytes without skipping whitespace; the bad() check catches a
    // read error partway through the file.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes) {
    // The buffer uses the encoder's worst-case bound; BrotliEncoderCompress writes the real length
    // back into `size`, and the buffer is trimmed to it.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size, out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_hash_source(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    // ENCODED_LEN counts the terminating NUL, which the resize below cuts off; a 32-byte digest
    // gives 44 base64 characters.
    std::string text(sodium_base64_ENCODED_LEN(digest.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), variant);
    text.resize(text.find('\0'));
    return "'sha256-" + text + "'";
}

std::vector<PageFile> read_page_folder(const std::filesystem::path& folder) {
    // libsodium must be initialised before crypto_hash_sha256; a repeated call reports that it is
    // already set up, which is not negative and passes.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("the page folder " + folder.string() + " does not exist");

    std::vector<PageFile> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        // generic_string uses forward slashes, so "sub/a.js" becomes the key "/sub/a.js" on every
        // platform.
        const auto relative = std::filesystem::relative(it->path(), folder).generic_string();
        const auto bytes = read_file(it->path());
        PageFile file;
        file.key = "/" + relative;
        file.compressed = brotli_compress(bytes);
        file.decoded_size = bytes.size();
        file.hash_source = sha256_hash_source(bytes);
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) {
        const auto ra = slot_rank(a.key), rb = slot_rank(b.key);
        // Files outside the slots all rank 6 and fall back to byte order of their keys.
        return ra != rb ? ra < rb : a.key < b.key;
    });
    return files;
}

std::optional<RgbaImage> load_icon(const std::filesystem::path& file, int size, std::string& error) {
    GError* failure = nullptr;
    // With aspect preservation off, the image is stretched to exactly size × size.
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, FALSE, &failure);
    if (!loaded) {
        error = failure ? failure->message : "unknown error";
        if (failure) g_error_free(failure);
        return std::nullopt;
    }
    // add_alpha gives the image an opaque alpha channel when it lacks one, so an RGB file also
    // ends up with four channels.
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
        if (pixbuf) g_object_unref(pixbuf);
        error = "not an 8-bit RGBA image";
        return std::nullopt;
    }
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    // Rows may carry padding past width × 4 bytes; only width × 4 bytes are copied from each row,
    // so `rgba` is packed, for example 4096 bytes for a 32 × 32 icon.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const guint8* line = pixels + std::size_t(row) * stride;
        image.rgba.insert(image.rgba.end(), line, line + std::size_t{image.width} * 4);
    }
    g_object_unref(pixbuf);
    return image;
}

}  // namespace tools
