/*
 * Tests updater::read_remote_release, which reads a release manifest into a RemoteRelease whose
 * data is either DynamicRelease or StaticRelease. DynamicRelease holds one top-level url and
 * signature; StaticRelease holds a map from platform key to a url/signature pair. The tests pin
 * exact refusal messages, the accepted version spellings, date offsets, how null members are
 * treated, object and array forms, and the text produced by debug_string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/updater/check_manifest.hpp"

namespace {

using nlohmann::json;
using updater::DynamicRelease;
using updater::StaticRelease;

// A valid absolute https URL, used wherever a row needs a good url that is not itself under test.
constexpr const char* kUrl = "https://dl.example/app-setup.exe";

// "name" is an alias of "version", so giving both is a duplicate. A platform entry may be an
// object or a two-element array of url then signature, and the whole release may be a six-element
// array. A date without a time of day is refused. Without platforms, url is required before
// signature, so a row with only a signature still reports url. A top-level url is parsed and
// checked even when platforms are present.
TEST(ReleaseManifest, RefusalMessages) {
    struct Case {
        const char* manifest;
        std::string message;  // exact, or a prefix when it ends in "…"
    };
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected struct InnerRemoteRelease"},
        {R"("1.0.0")", R"(invalid type: string "1.0.0", expected struct InnerRemoteRelease)"},
        {R"({"url": "https://x.example/a", "signature": "s"})", "missing field `version`"},
        {R"({"name": "1.0.0", "version": "1.0.0"})", "duplicate field `version`"},
        {R"({"version": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"version": "1.0.0", "notes": 5})", "invalid type: integer `5`, expected a string"},
        // "notes" sorts before the missing "version" is noticed.
        {R"({"notes": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"version": "1.0.0", "pub_date": true})", "invalid type: boolean `true`, expected a string"},
        {R"({"version": "1.0.0", "signature": []})", "invalid type: sequence, expected a string"},
        {R"({"version": "1.0.0", "url": 5})", "invalid type: integer `5`, expected a string representing an URL"},
        {R"({"version": "1.0.0", "url": "nope/setup.exe"})", "relative URL without a base: nope/setup.exe"},
        {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": 5}})",
         "invalid type: integer `5`, expected struct ReleaseManifestPlatform"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {}}})", "missing field `url`"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://x.example/a"}}})",
         "missing field `signature`"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://x.example/a", "signature": null}}})",
         "invalid type: null, expected a string"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": null, "signature": "s"}}})",
         "invalid type: null, expected a string representing an URL"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": ["https://x.example/a"]}})",
         "invalid length 1, expected struct ReleaseManifestPlatform with 2 elements"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": ["https://x.example/a", "s", 1]}})",
         "invalid length 3, expected fewer elements in array"},
        {R"(["1.0.0", null, null, null, "https://x.example/a"])",
         "invalid length 5, expected struct InnerRemoteRelease with 6 elements"},
        {R"(["1.0.0", null, null, null, "https://x.example/a", "s", 1])",
         "invalid length 7, expected fewer elements in array"},
        {R"({"version": "1.0.0", "pub_date": "2024-05-01"})", "invalid value for `pub_date`: …"},
        // The date is judged before the missing url.
        {R"({"version": "1.0.0", "pub_date": "yesterday"})", "invalid value for `pub_date`: …"},
        {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "https://x.example/a"})",
         "the `signature` field was not set on the updater response"},
        // With platforms the top-level url is still read.
        {R"({"version": "1.0.0", "platforms": {}, "url": "bad"})", "relative URL without a base: bad"},
    };
    for (const auto& c : cases) {
        auto read = updater::read_remote_release(json::parse(c.manifest));
        ASSERT_FALSE(read.has_value()) << c.manifest;
        // The ellipsis is three bytes in UTF-8, so its length is taken from the literal rather
        // than assumed to be 1. The remaining prefix is then matched against the start of the
        // message.
        if (c.message.ends_with("…")) {
            const auto prefix = c.message.substr(0, c.message.size() - std::string("…").size());
            EXPECT_TRUE(read.error().message().starts_with(prefix)) << c.manifest << " gave " << read.error().message();
            // Requiring something after the prefix makes sure the parser's detail was actually
            // appended.
            EXPECT_GT(read.error().message().size(), prefix.size()) << c.manifest;
        } else {
            EXPECT_EQ(read.error().message(), c.message) << c.manifest;
        }
    }
}

// Any number of leading lower-case v's are stripped, so "vv1.2.3" reads as 1.2.3. An upper-case V,
// a leading space or a two-part version is refused with exactly the message that
// support::parse_version gives for the same text.
TEST(ReleaseManifest, VersionTexts) {
    for (const char* text : {"1.2.3", "v1.2.3", "vv1.2.3"}) {
        auto read = updater::read_remote_release(json{{"version", text}, {"url", kUrl}, {"signature", "s"}});
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
        EXPECT_EQ(support::to_string(read->version), "1.2.3");
    }
    for (const char* text : {"V1.2.3", " 1.2.3", "1.2"}) {
        auto read = updater::read_remote_release(json{{"version", text}, {"url", kUrl}, {"signature", "s"}});
        ASSERT_FALSE(read.has_value()) << text;
        auto direct = support::parse_version(std::string(text).substr(0));
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(read.error().message(), direct.error().message()) << text;
    }
    // "name" stands for "version"; an invalid "name" fails with its own error before the duplicate.
    auto named = updater::read_remote_release(json{{"name", "v2.0.0"}, {"url", kUrl}, {"signature", "s"}});
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(support::to_string(named->version), "2.0.0");
    // There is no url or signature in this input; the bad name fails first, so those fields are
    // never checked.
    auto bad_name = updater::read_remote_release(json{{"name", "x"}, {"version", "1.0.0"}});
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().message(), support::parse_version("x").error().message());
}

// "Z" gives offset 0 and "+02:00" gives 2 × 3600 = 7200 seconds. Null notes, pub_date and
// platforms count as absent, so null platforms with a url yields Dynamic. Unknown members such as
// "extra" are ignored.
TEST(ReleaseManifest, DatesNullsAndData) {
    auto zulu = updater::read_remote_release(json::parse(
        R"({"version": "1.0.0", "notes": null, "pub_date": "2024-05-01T10:20:30Z", "url": "https://x.example/a",
            "signature": "sig", "extra": {"ignored": true}})"));
    ASSERT_TRUE(zulu.has_value()) << zulu.error().message();
    EXPECT_FALSE(zulu->notes.has_value());
    ASSERT_TRUE(zulu->pub_date.has_value());
    EXPECT_EQ(zulu->pub_date->offset_seconds(), 0);
    ASSERT_TRUE(std::holds_alternative<DynamicRelease>(zulu->data));
    EXPECT_EQ(std::get<DynamicRelease>(zulu->data).platform.url.href(), "https://x.example/a");
    EXPECT_EQ(std::get<DynamicRelease>(zulu->data).platform.signature, "sig");

    // With platforms present, even as an empty map, the release is Static and a null signature at
    // the top level is accepted.
    auto offset = updater::read_remote_release(json::parse(
        R"({"version": "1.0.0", "pub_date": "2024-05-01T10:20:30+02:00", "platforms": {}, "signature": null})"));
    ASSERT_TRUE(offset.has_value()) << offset.error().message();
    EXPECT_EQ(offset->pub_date->offset_seconds(), 7200);
    ASSERT_TRUE(std::holds_alternative<StaticRelease>(offset->data));
    EXPECT_TRUE(std::get<StaticRelease>(offset->data).platforms.empty());

    auto nulls = updater::read_remote_release(json::parse(
        R"({"version": "1.0.0", "notes": null, "pub_date": null, "platforms": null, "url": "https://x.example/a", "signature": "s"})"));
    ASSERT_TRUE(nulls.has_value()) << nulls.error().message();
    EXPECT_FALSE(nulls->pub_date.has_value());
    EXPECT_TRUE(std::holds_alternative<DynamicRelease>(nulls->data));

    // A top-level url next to platforms is read but does not make the release Dynamic. The extra
    // "size" member in one platform entry is ignored, and the two entries use the object form and
    // the array form.
    auto platforms = updater::read_remote_release(json::parse(
        R"({"version": "1.0.0", "notes": "Fixes", "url": "https://top.example/x",
            "platforms": {"windows-x86_64": {"url": "https://x.example/a", "signature": "s1", "size": 5},
                          "linux-x86_64": ["https://x.example/b", "s2"]}})"));
    ASSERT_TRUE(platforms.has_value()) << platforms.error().message();
    EXPECT_EQ(platforms->notes, "Fixes");
    // std::get throws if the data is not StaticRelease, which would fail the test.
    const auto& map = std::get<StaticRelease>(platforms->data).platforms;
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("windows-x86_64").signature, "s1");
    EXPECT_EQ(map.at("linux-x86_64").url.href(), "https://x.example/b");

    // In the array form the version string keeps its v prefix handling, the second element is the
    // notes, and the url and signature are the last two elements.
    auto array =
        updater::read_remote_release(json::parse(R"(["v1.0.0", "n", null, null, "https://x.example/a", "s"])"));
    ASSERT_TRUE(array.has_value()) << array.error().message();
    EXPECT_TRUE(std::holds_alternative<DynamicRelease>(array->data));
    EXPECT_EQ(array->notes, "n");
}

// Optionals render as Some(...) or None, and strings are quoted with inner quotes
// backslash-escaped. Static data renders its map in braces, while Dynamic renders as Dynamic(...)
// around the single platform. Version and URL rendering come from support::debug_string, so their
// format is not fixed here.
TEST(ReleaseManifest, DebugRendering) {
    auto release = updater::read_remote_release(json::parse(
        R"({"version": "1.0.0", "notes": "a \"b\"", "platforms": {"k": {"url": "https://x.example/a", "signature": "s"}}})"));
    ASSERT_TRUE(release.has_value());
    // The text is a valid absolute URL, so the parse result is dereferenced directly.
    const auto url = *support::parse_url("https://x.example/a");
    EXPECT_EQ(updater::debug_string(*release),
              "RemoteRelease { version: " + support::debug_string(release->version) +
                  ", notes: Some(\"a \\\"b\\\"\"), pub_date: None, data: Static { platforms: {\"k\": "
                  "ReleaseManifestPlatform { url: " +
                  support::debug_string(url) + ", signature: \"s\" }} } }");

    auto dynamic = updater::read_remote_release(json{{"version", "1.0.0"}, {"url", kUrl}, {"signature", "s"}});
    ASSERT_TRUE(dynamic.has_value());
    // Without a notes member the dynamic release renders notes as None.
    EXPECT_NE(updater::debug_string(*dynamic).find("notes: None"), std::string::npos);
    EXPECT_NE(updater::debug_string(*dynamic).find("data: Dynamic(ReleaseManifestPlatform { url: "), std::string::npos);
}

}  // namespace
