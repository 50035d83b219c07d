/*
 * Tests the shell's asset serving helpers one by one. They turn a request path into a lookup key
 * and pick a fallback key when the exact one is missing. They also add hash sources to the content
 * security policy of HTML pages and pick a MIME type from the key's extension. FakeAssets stands
 * in for the embedded page folder: lookup finds exact keys only, and entries is empty. Every key
 * reports one script hash, with a style hash added for "/docs.html".
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/asset_serving.hpp"

namespace {

// A page folder held in memory: lookup answers the stored text for exact keys.
class FakeAssets final : public shell::AssetSource {
public:
    explicit FakeAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
        const auto it = files_.find(std::string(key));
        if (it == files_.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override { return {}; }
    std::vector<shell::HashSource> hash_sources_for(std::string_view key) const override {
        // Every key gets the script source, so serve_asset itself must keep it off non-HTML
        // answers.
        std::vector<shell::HashSource> out{{shell::HashKind::Script, "'sha256-S'"}};
        // This page's style source is what appears in style-src in the policy test.
        if (key == "/docs.html") out.push_back({shell::HashKind::Style, "'sha256-T'"});
        return out;
    }

private:
    std::map<std::string, std::string> files_;
};

TEST(AssetServing, RequestPathToKey) {
    // An empty path or "/" becomes "/index.html", and a missing leading slash is added. A trailing
    // slash is dropped, and repeated slashes and "." segments collapse. Valid percent escapes are
    // decoded, but a lone "%" or one followed by non-hex characters stays as it is. "//" collapses
    // to "/", not to "/index.html".
    const std::vector<std::pair<const char*, const char*>> cases{
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/main.js", "/main.js"},
        {"main.js", "/main.js"},
        {"/style.css/", "/style.css"},
        {"/ma%69n.js", "/main.js"},
        {"/a%20b.txt", "/a b.txt"},
        {"/assets//img/./logo.svg", "/assets/img/logo.svg"},
        {"/%", "/%"},
        {"/%zz", "/%zz"},
        {"//", "/"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(shell::asset_key_for_path(path), key) << '"' << path << '"';
}

TEST(AssetServing, FallbacksInOrder) {
    const FakeAssets assets(std::map<std::string, std::string>{{"/index.html", "home"},
                                                               {"/docs.html", "docs page"},
                                                               {"/docs/index.html", "docs folder"},
                                                               {"/guide/index.html", "guide"},
                                                               {"/app.js", "code"}});
    // The lookup tries the exact key, then the key plus ".html", then the key plus "/index.html",
    // and finally "/index.html" itself for anything unmatched, such as "/missing.png".
    const std::vector<std::pair<const char*, const char*>> cases{
        {"/docs", "/docs.html"},  // ".html" comes before "/index.html"
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/app.js", "/app.js"},
        {"/missing.png", "/index.html"},
        {"/", "/index.html"},
    };
    for (const auto& [path, key] : cases) {
        const auto served = shell::serve_asset(assets, path, std::nullopt);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->key, key) << path;
        EXPECT_FALSE(served->csp) << "no policy configured: " << path;
    }
    const FakeAssets empty(std::map<std::string, std::string>{{"/app.js", "code"}});
    // Without "/index.html" there is nothing left to fall back to, so an unknown path gets no
    // answer.
    EXPECT_FALSE(shell::serve_asset(empty, "/missing", std::nullopt));
}

TEST(AssetServing, PolicyOnlyOnHtmlPages) {
    const FakeAssets assets(
        std::map<std::string, std::string>{{"/index.html", "home"}, {"/docs.html", "docs"}, {"/app.js", "code"}});
    const std::optional<std::string> csp = "default-src 'self'; style-src 'self'; script-src 'self'";
    const auto docs = shell::serve_asset(assets, "/docs", csp);
    ASSERT_TRUE(docs);
    // Each hash goes at the end of its matching directive, style to style-src and script to
    // script-src, while default-src is left as it was.
    EXPECT_EQ(docs->csp, "default-src 'self'; style-src 'self' 'sha256-T'; script-src 'self' 'sha256-S'");
    // "/app.js" gets no policy even though the source reports a script hash for it.
    EXPECT_FALSE(shell::serve_asset(assets, "/app.js", csp)->csp);
}

TEST(AssetServing, PolicyWithHashSources) {
    const std::vector<shell::HashSource> sources{{shell::HashKind::Script, "'sha256-A'"},
                                                 {shell::HashKind::Script, "'sha256-B'"},
                                                 {shell::HashKind::Style, "'sha256-C'"}};
    // A directive missing from the policy is appended after the existing ones, holding only the
    // hashes; several hashes of one kind keep their order.
    EXPECT_EQ(shell::policy_with_hash_sources("default-src 'self'; script-src 'self'", sources),
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'sha256-C'");
    // With no sources the policy is still normalised: spaces around ';' are trimmed and the empty
    // trailing directive is dropped.
    EXPECT_EQ(shell::policy_with_hash_sources("script-src 'self' ;  img-src data: ;", {}),
              "script-src 'self'; img-src data:");
    // "script-src-elem" is another directive, not "script-src".
    EXPECT_EQ(shell::policy_with_hash_sources("script-src-elem 'self'", {sources[0]}),
              "script-src-elem 'self'; script-src 'sha256-A'");
}

TEST(AssetServing, MimeTypes) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"/index.html", "text/html"},
        {"/main.js", "text/javascript"},
        {"/style.css", "text/css"},
        {"/mark.svg", "image/svg+xml"},
        {"/icon.PNG", "image/png"},
        {"/data.json", "application/json"},
        {"/archive.bin", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/v1.2/file", "application/octet-stream"},
    };
    // The extension's case does not matter ("PNG"). No extension, or a dot only in a folder name
    // as in "/v1.2/file", gives application/octet-stream.
    for (const auto& [key, type] : cases) EXPECT_EQ(shell::mime_type_for(key), type) << key;
}

}  // namespace
