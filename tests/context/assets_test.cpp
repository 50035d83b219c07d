/*
 * Checks the embedded asset source of the generated context against the page folder on disk.
 * page_files reads that folder once into a map keyed by "/" plus the relative path. Each test
 * compares something against those bytes: what lookup returns, the stored compressed streams, the
 * script hash sources, or the responses from serve_asset. sha256_source builds the expected CSP
 * hash token from raw bytes with libsodium. The broken-stream test builds its own source from a
 * copy of the embedded file list, so the shared context is left as it was.
 */
#include <sodium.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "generated.hpp"
#include "shell/asset_serving.hpp"
#include "shell/embedded_assets.hpp"
#include "test_files.hpp"

namespace {

using context_test::generated_context;

// The function-local static is filled on the first call and then reused by every test in the
// program, so the folder is read only once.
const std::map<std::string, std::vector<std::uint8_t>>& page_files() {
    static const auto files = context_test::files_by_key(OVALIN_UI_DIR);
    return files;
}

// Hashes the bytes with SHA-256 and writes the 32-byte digest in padded standard base64, which is
// 44 characters. Wrapped as 'sha256-…' this gives 8 + 44 + 1 = 53 characters, the length checked
// in ScriptHashSourcesForThePage.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so std::string(text) stops right after
    // the 44 encoded characters.
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text) + "'";
}

TEST(EmbeddedAssets, LookupGivesEachPageFileAsOnDisk) {
    const auto& assets = *generated_context().asset_source;
    // An empty folder would let the loop below pass without checking anything.
    ASSERT_FALSE(page_files().empty());
    for (const auto& [key, bytes] : page_files()) {
        const auto decoded = assets.lookup(key);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(decoded->size(), bytes.size()) << key;
        EXPECT_EQ(*decoded, bytes) << key;
    }
    // The loop only shows that every file on disk is embedded. Naming the expected files here also
    // makes the test fail when one of them is missing from disk.
    for (const auto& key : {"/index.html", "/main.js", "/preview.js", "/ribbon.js", "/style.css", "/mark.svg"})
        EXPECT_TRUE(page_files().contains(key)) << key;
}

TEST(EmbeddedAssets, KeysMatchExactly) {
    const auto& assets = *generated_context().asset_source;
    // lookup matches keys exactly, with no normalizing. A missing leading slash, other letter
    // case, trailing or doubled slashes, a near extension, the empty key, the bare root and a
    // folder-prefixed path all give nothing.
    for (const auto& key : {"index.html", "/Index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/index.htm",
                            "", "/", "/ui/index.html"})
        EXPECT_FALSE(assets.lookup(key)) << key;
}

TEST(EmbeddedAssets, EntriesAreTheStoredStreams) {
    const auto entries = generated_context().asset_source->entries();
    // Equal counts, plus the check below that each entry's key is on disk, tie the stored entries
    // to the page files.
    ASSERT_EQ(entries.size(), page_files().size());
    for (const auto& [key, stored] : entries) {
        SCOPED_TRACE(std::string(key));
        ASSERT_TRUE(page_files().contains(std::string(key)));
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored[0], 0x1b);  // brotli header of a 22-bit window
        // Decoding the stored stream directly, without going through lookup, checks that the
        // stream itself round-trips to the bytes on disk.
        const auto decoded = shell::brotli_decode(stored);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, page_files().at(std::string(key)));
    }
}

TEST(EmbeddedAssets, ScriptHashSourcesForThePage) {
    ASSERT_GE(sodium_init(), 0);
    const auto& assets = *generated_context().asset_source;
    // Expected is compared as a whole vector, so hash_sources_for must list the scripts in exactly
    // this order: ribbon, main, preview.
    const std::vector<std::string> scripts{"/ribbon.js", "/main.js", "/preview.js"};
    std::vector<std::string> expected;
    for (const auto& key : scripts) expected.push_back(sha256_source(page_files().at(key)));

    // The page, a script and an unknown key all get the same three script hashes, so the list does
    // not depend on which key is asked for.
    for (const auto& key : {"/index.html", "/main.js", "/nothing.html"}) {
        SCOPED_TRACE(key);
        const auto sources = assets.hash_sources_for(key);
        std::vector<std::string> texts;
        for (const auto& source : sources) {
            EXPECT_EQ(source.kind, shell::HashKind::Script);
            EXPECT_EQ(source.text.size(), 53u);
            texts.push_back(source.text);
        }
        EXPECT_EQ(texts, expected);
    }
}

TEST(EmbeddedAssets, ABrokenStreamSpoilsOnlyItsOwnKey) {
    const shell::EmbeddedAssetSet original = context_test::embedded_assets();
    // A mutable copy whose compressed fields are repointed below. compressed refers to bytes it
    // does not hold, which is why garbage is static and trailing lives until the end of the test.
    std::vector<shell::EmbeddedFile> files(original.compressed_files.begin(), original.compressed_files.end());
    ASSERT_GE(files.size(), 3u);

    static const std::uint8_t garbage[] = {0x1b, 0xff, 0xff, 0x00, 0x42, 0x13};
    // The reference is read before the assignment at the next lines, so first() keeps the first
    // half of the original stream; a 1000-byte stream keeps 500 bytes.
    const auto& truncated_from = files[1].compressed;
    const std::string broken = std::string(files[0].key), cut = std::string(files[1].key);
    files[0].compressed = garbage;
    files[1].compressed = truncated_from.first(truncated_from.size() / 2);
    // A complete stream followed by stray bytes is not one stream either.
    std::vector<std::uint8_t> trailing(files[2].compressed.begin(), files[2].compressed.end());
    trailing.push_back(0x00);
    const std::string padded = std::string(files[2].key);
    files[2].compressed = trailing;

    // The spoiled file list is paired with the original hash tables, so only the streams differ
    // from the embedded set.
    const shell::EmbeddedAssetSource source({files, original.global_script_hashes, original.page_hashes});
    EXPECT_FALSE(source.lookup(broken));
    EXPECT_FALSE(source.lookup(cut));
    EXPECT_FALSE(source.lookup(padded));
    // Files from index 3 on were left alone and must still decode, showing that each key's stream
    // is decoded on its own.
    for (std::size_t i = 3; i < files.size(); ++i) {
        const std::string key(files[i].key);
        const auto decoded = source.lookup(key);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(*decoded, page_files().at(key));
    }
}

TEST(EmbeddedAssets, ServedPagePolicyCarriesTheScriptHashes) {
    const auto& context = generated_context();
    const auto served = shell::serve_asset(*context.asset_source, "/index.html", context.config.app.security.csp);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->mime_type, "text/html");
    EXPECT_EQ(served->bytes, page_files().at("/index.html"));

    // The served policy is the configured one with the script-src directive extended by the three
    // script hashes, in the same order hash_sources_for uses.
    std::string script_src = "script-src 'self'";
    for (const auto& key : {"/ribbon.js", "/main.js", "/preview.js"})
        script_src += " " + sha256_source(page_files().at(key));
    ASSERT_TRUE(served->csp);
    EXPECT_EQ(*served->csp,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; "
              "style-src 'self'; " +
                  script_src + "; object-src 'none'; base-uri 'none'");

    // The bare origin and unknown paths end at the page document, with its policy.
    for (const auto& path : {"", "/", "/settings/update", "/index"}) {
        // Paths with no embedded file fall back to the page document and its policy, unlike
        // lookup, which gives nothing for them.
        const auto page = shell::serve_asset(*context.asset_source, path, context.config.app.security.csp);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->key, "/index.html") << path;
        EXPECT_EQ(page->csp, served->csp) << path;
    }

    // Files other than the page get a MIME type by extension and no policy header.
    const std::vector<std::pair<const char*, const char*>> others{{"/style.css", "text/css"},
                                                                  {"/main.js", "text/javascript"},
                                                                  {"/ribbon.js", "text/javascript"},
                                                                  {"/preview.js", "text/javascript"},
                                                                  {"/mark.svg", "image/svg+xml"}};
    for (const auto& [path, type] : others) {
        const auto file = shell::serve_asset(*context.asset_source, path, context.config.app.security.csp);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->key, path);
        EXPECT_EQ(file->mime_type, type) << path;
        EXPECT_FALSE(file->csp) << path;
        EXPECT_EQ(file->bytes, page_files().at(path));
    }
}

}  // namespace
