/*
 * Tests how the updater decides whether a remote release counts as an update, and which download
 * target it then picks. The helpers build an Updater pinned to one current version, with one
 * endpoint, arch x86_64 and extract path /opt/app. They also turn JSON manifests into
 * RemoteRelease values through read_remote_release. A dynamic manifest has one top-level url and
 * signature, while a static one has a platforms object keyed by target. select_release_target
 * returns an outer result that fails when a static manifest lacks every tried key; it wraps an
 * optional Update that is empty when the release is not an update.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "plugins/updater/check_decision.hpp"
#include "support/log.hpp"

namespace {

using nlohmann::json;
using namespace updater;
using shell::BundleType;

// Dereferences the parse result without a check, so every text passed in must be a valid version.
support::Version version(const char* text) { return *support::parse_version(text); }

// Every test starts from this updater and changes only what it needs; target is left unset, so
// selection follows the bundle-based key search unless a test sets it.
Updater updater_at(const char* current) {
    Updater updater;
    updater.endpoints.push_back(*support::parse_url("https://u.example/latest.json"));
    updater.current_version = version(current);
    updater.arch = "x86_64";
    updater.extract_path = "/opt/app";
    return updater;
}

// Reports a non-fatal test failure with the reader's message when the manifest cannot be read; it
// stays non-fatal because the helper must return a value.
RemoteRelease release_from(const json& manifest) {
    auto read = read_remote_release(manifest);
    EXPECT_TRUE(read.has_value()) << read.error().message();
    return *read;
}

// Dynamic shape: there is no platforms object, so the single url and signature answer whatever
// target is requested, as ExplicitTarget and LookupsOnARelease show.
json dynamic_manifest(const char* release_version) {
    return json{{"version", release_version}, {"url", "https://dl.example/setup.exe"}, {"signature", "sig"}};
}

json static_manifest(std::vector<std::string> keys) {
    json platforms = json::object();
    for (const auto& key : keys)
        platforms[key] = json{{"url", "https://dl.example/" + key + ".exe"}, {"signature", "sig-" + key}};
    return json{{"version", "2.0.0"}, {"platforms", platforms}};
}

// Without a comparator, only a strictly higher release is an update. A pre-release ranks below its
// release (1.0.0 to 1.0.0-rc.1 is not an update), and alpha ranks below alpha.1. Build metadata
// does count in this ordering: 1.0.0 to 1.0.0+build.2 is an update, but the reverse is not.
TEST(UpdateDecision, VersionOrder) {
    struct Case {
        const char* current;
        const char* release;
        bool update;
    };
    const std::vector<Case> cases = {
        {"1.0.0", "1.0.0", false},        {"1.0.0", "1.0.1", true},
        {"1.0.0", "1.0.0-rc.1", false},   {"1.0.0-rc.1", "1.0.0", true},
        {"1.0.0", "1.0.0+build.2", true}, {"1.0.0+build.2", "1.0.0", false},
        {"1.0.0", "0.9.0", false},        {"1.0.0-alpha", "1.0.0-alpha.1", true},
    };
    // Each case is checked twice. The outer result of select_release_target must succeed, because
    // a dynamic manifest always has a target, and its inner optional must be filled exactly when
    // is_update says true.
    for (const auto& c : cases) {
        auto updater = updater_at(c.current);
        EXPECT_EQ(is_update(updater, release_from(dynamic_manifest(c.release))), c.update)
            << c.current << " -> " << c.release;
        auto selected = select_release_target(updater, release_from(dynamic_manifest(c.release)),
                                              dynamic_manifest(c.release), "windows", BundleType::Nsis);
        ASSERT_TRUE(selected.has_value());
        EXPECT_EQ(selected->has_value(), c.update) << c.current << " -> " << c.release;
    }
}

// A comparator set on the updater replaces the built-in ordering: allow_downgrades_comparator
// accepts 0.9.0 and 1.0.0+b against 1.0.0, but still rejects an equal version.
TEST(UpdateDecision, ComparatorDecidesAlone) {
    auto updater = updater_at("1.0.0");
    updater.version_comparator = std::make_shared<const VersionComparatorFn>(allow_downgrades_comparator);
    EXPECT_TRUE(is_update(updater, release_from(dynamic_manifest("0.9.0"))));
    EXPECT_TRUE(is_update(updater, release_from(dynamic_manifest("1.0.0+b"))));
    EXPECT_FALSE(is_update(updater, release_from(dynamic_manifest("1.0.0"))));

    // Counts calls to prove selection asks the comparator once, passing the current version and
    // the parsed release with its notes. Its false answer turns 9.0.0 into success with no update,
    // overriding the version order.
    std::atomic<int> calls = 0;
    updater.version_comparator =
        std::make_shared<const VersionComparatorFn>([&calls](support::Version current, RemoteRelease release) {
            ++calls;
            EXPECT_EQ(support::to_string(current), "1.0.0");
            EXPECT_EQ(release.notes, "n");
            return false;
        });
    auto manifest = dynamic_manifest("9.0.0");
    manifest["notes"] = "n";
    auto selected = select_release_target(updater, release_from(manifest), manifest, "windows", BundleType::Nsis);
    ASSERT_TRUE(selected.has_value());
    EXPECT_FALSE(selected->has_value());
    EXPECT_EQ(calls, 1);
}

// Keys are tried as os-arch-bundle first and then os-arch. Bundle types with no text (Other), or
// no bundle type at all, give only the plain key.
TEST(UpdateSelection, CandidateKeys) {
    EXPECT_EQ(candidate_keys("x86_64", BundleType::Nsis),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(candidate_keys("x86_64", BundleType::Msi),
              (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
    EXPECT_EQ(candidate_keys("x86_64", BundleType::Other), (std::vector<std::string>{"windows-x86_64"}));
    EXPECT_EQ(candidate_keys("x86_64", std::nullopt), (std::vector<std::string>{"windows-x86_64"}));
    const std::vector<std::pair<BundleType, const char*>> texts = {
        {BundleType::Deb, "deb"}, {BundleType::Rpm, "rpm"},   {BundleType::AppImage, "appimage"},
        {BundleType::Msi, "msi"}, {BundleType::Nsis, "nsis"}, {BundleType::App, "app"}};
    for (const auto& [kind, text] : texts) EXPECT_EQ(bundle_type_text(kind), text);
    EXPECT_EQ(bundle_type_text(BundleType::Other), std::nullopt);
    // The selection tests below pass BundleType::Nsis, which is the type the running binary is
    // expected to report.
    EXPECT_EQ(shell::current_bundle_type(), BundleType::Nsis);
}

TEST(UpdateSelection, StaticPlatformChoice) {
    auto updater = updater_at("1.0.0");
    std::vector<std::string> records;
    // Captures log messages at debug level so the search order can be compared; both settings are
    // reset at the end of this block, so later checks run without capture.
    support::set_log_sink([&records](const support::LogRecord& record) { records.emplace_back(record.message); });
    support::set_max_log_level(support::LogLevel::Debug);

    // When both the nsis-specific key and the plain key exist, the specific key wins.
    auto both = static_manifest({"windows-x86_64-nsis", "windows-x86_64"});
    auto chosen = select_release_target(updater, release_from(both), both, "windows", BundleType::Nsis);
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->download_url.href(), "https://dl.example/windows-x86_64-nsis.exe");
    EXPECT_EQ((*chosen)->signature, "sig-windows-x86_64-nsis");

    // Cleared so only the second search is compared: the nsis key is logged and missed first, then
    // the plain key is found.
    records.clear();
    auto plain = static_manifest({"windows-x86_64"});
    chosen = select_release_target(updater, release_from(plain), plain, "windows", BundleType::Nsis);
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->download_url.href(), "https://dl.example/windows-x86_64.exe");
    EXPECT_EQ(records, (std::vector<std::string>{"Searching for updater target 'windows-x86_64-nsis' in release data",
                                                 "Searching for updater target 'windows-x86_64' in release data"}));
    support::set_max_log_level(support::LogLevel::Off);
    support::set_log_sink({});

    // A key for another bundle (msi) counts as missing, just like an empty platforms object; the
    // error lists both tried keys in search order.
    for (const auto& keys : {std::vector<std::string>{"windows-x86_64-msi"}, std::vector<std::string>{}}) {
        auto manifest = static_manifest(keys);
        auto missing = select_release_target(updater, release_from(manifest), manifest, "windows", BundleType::Nsis);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message(),
                  "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
                  "response `platforms` object");
    }
}

// With target set, only that exact key is tried, with no bundle or fallback search. A miss is
// err::PlatformMissing naming that key, even when the windows keys are present.
TEST(UpdateSelection, ExplicitTarget) {
    auto updater = updater_at("1.0.0");
    updater.target = "linux-x86_64";
    for (const auto& keys :
         {std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}, std::vector<std::string>{}}) {
        auto manifest = static_manifest(keys);
        auto missing =
            select_release_target(updater, release_from(manifest), manifest, "linux-x86_64", BundleType::Nsis);
        ASSERT_FALSE(missing.has_value());
        EXPECT_TRUE(missing.error().is<err::PlatformMissing>());
        EXPECT_EQ(missing.error().message(),
                  "the platform `linux-x86_64` was not found in the response `platforms` object");
    }
    auto found = static_manifest({"linux-x86_64"});
    auto chosen = select_release_target(updater, release_from(found), found, "linux-x86_64", BundleType::Nsis);
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->target, "linux-x86_64");

    // A Dynamic release serves any key.
    updater.target = "anything";
    // A dynamic manifest ignores the key, so even a target of "anything" gets its top-level url.
    auto dynamic = dynamic_manifest("2.0.0");
    chosen = select_release_target(updater, release_from(dynamic), dynamic, "anything", BundleType::Nsis);
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->download_url.href(), "https://dl.example/setup.exe");
}

// Key lookup is case sensitive, so "Windows-x86_64" misses. A dynamic release returns its single
// signature for any key.
TEST(UpdateSelection, LookupsOnARelease) {
    auto release = release_from(static_manifest({"windows-x86_64"}));
    EXPECT_EQ(release_download_url(release, "windows-x86_64")->href(), "https://dl.example/windows-x86_64.exe");
    EXPECT_EQ(*release_signature(release, "windows-x86_64"), "sig-windows-x86_64");
    EXPECT_EQ(release_download_url(release, "Windows-x86_64").error().message(),
              "the platform `Windows-x86_64` was not found in the response `platforms` object");
    EXPECT_TRUE(release_signature(release, "x").error().is<err::PlatformMissing>());
    auto dynamic = release_from(dynamic_manifest("1.0.0"));
    EXPECT_EQ(*release_signature(dynamic, "whatever"), "sig");
}

TEST(UpdateRecord, FieldsAndClone) {
    // The current version carries both pre-release and build metadata; it comes back as the same
    // text in update.current_version.
    auto updater = updater_at("1.0.0-beta.1+b.5");
    ASSERT_TRUE(updater.headers.insert("X-Channel", "beta").has_value());
    updater.proxy = *support::parse_url("http://proxy.example:3128/");
    updater.timeout = Timeout(1500);
    updater.settings.app_name = "Ovalin Updater";
    int exits = 0;
    updater.settings.on_before_exit = std::make_shared<const BeforeExitHookFn>([&exits] { ++exits; });

    // The leading "v" is accepted by the reader and dropped: update.version reads "2.0.0".
    json manifest = dynamic_manifest("v2.0.0");
    manifest["notes"] = "Notes";
    // The +02:00 offset is kept on the parsed date: 2 × 3600 = 7200 seconds.
    manifest["pub_date"] = "2024-05-01T10:20:30.5+02:00";
    // The Update copies the request settings of the check (proxy, headers, extract path, settings)
    // but not its timeout.
    auto selected = select_release_target(updater, release_from(manifest), manifest, "windows", BundleType::Nsis);
    ASSERT_TRUE(selected.has_value() && selected->has_value());
    const Update& update = **selected;
    EXPECT_EQ(update.type_name(), "corvane_plugin_updater::updater::Update");
    EXPECT_EQ(update.body, "Notes");
    EXPECT_EQ(update.current_version, "1.0.0-beta.1+b.5");
    EXPECT_EQ(update.version, "2.0.0");
    ASSERT_TRUE(update.date.has_value());
    EXPECT_EQ(update.date->offset_seconds(), 7200);
    EXPECT_EQ(update.target, "windows");
    EXPECT_EQ(update.raw_json, manifest);
    EXPECT_FALSE(update.timeout.has_value());  // the check's timeout is not carried over
    EXPECT_EQ(update.proxy->href(), "http://proxy.example:3128/");
    // Header lookup ignores case: "X-Channel" is found as "x-channel". No Accept header is added
    // to the update's headers.
    EXPECT_EQ(update.headers.get("x-channel"), "beta");
    EXPECT_FALSE(update.headers.contains("Accept"));
    EXPECT_EQ(update.extract_path, "/opt/app");
    EXPECT_EQ(update.settings.app_name, "Ovalin Updater");
    // restart_after_install is true here even though this test never sets it.
    EXPECT_TRUE(update.settings.restart_after_install);

    // Headers, settings and timeout changed on the clone leave the original unchanged. The
    // before-exit hook is a shared pointer, so calling it through the clone runs the original's
    // callback and raises its counter to 1.
    Update copy = clone_update(update);
    ASSERT_TRUE(copy.headers.insert("X-Channel", "stable").has_value());
    copy.settings.restart_after_install = false;
    copy.timeout = Timeout(5);
    EXPECT_EQ(update.headers.get("X-Channel"), "beta");
    EXPECT_TRUE(update.settings.restart_after_install);
    EXPECT_FALSE(update.timeout.has_value());
    // The hooks are shared, not duplicated.
    EXPECT_EQ(copy.settings.on_before_exit.get(), update.settings.on_before_exit.get());
    (*copy.settings.on_before_exit)();
    EXPECT_EQ(exits, 1);
}

}  // namespace
