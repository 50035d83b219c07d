/*
 * Tests updater::read_updater_config, which turns a parsed JSON value into an updater Config or
 * into an error whose message text is compared word for word. RefusalMessages pairs each bad input
 * with its exact expected message. The other tests cover defaults, the two key spellings, how
 * endpoint URLs are normalized under the https rule, the accepted shapes of the "windows" section,
 * and the positional array form of the whole config. Every input goes through parse, so a
 * malformed test literal throws inside the test and never reaches the reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/updater/config.hpp"

namespace {

using nlohmann::json;
using updater::WindowsUpdateInstallMode;

// json::parse throws on text that is not valid JSON, so every literal handed to this helper must
// itself be well-formed.
json parse(const char* text) { return json::parse(text); }

// One row of the refusal table: the JSON text to read and the exact message the reader must give
// for it.
struct Refusal {
    const char* input;
    const char* message;
};

// nlohmann::json keeps object keys in sorted order, so the first bad member in that order is the
// one reported. For example, {"endpoints": 3, "allowDowngrades": 1} names the boolean error
// because "allowDowngrades" sorts before "endpoints". When the camelCase and kebab-case spellings
// of one field both appear, the duplicate is reported under the camelCase name. In the array rows
// the reported length comes from the reader, not from the input: the five-element row expects 7.
TEST(UpdaterConfig, RefusalMessages) {
    const std::vector<Refusal> cases = {
        {"null", "invalid type: null, expected struct Config"},
        {"5", "invalid type: integer `5`, expected struct Config"},
        {"{}", "missing field `pubkey`"},
        {R"({"allowDowngrades": true, "allow-downgrades": false, "pubkey": ""})", "duplicate field `allowDowngrades`"},
        {R"({"requireSignedVersion": true, "require-signed-version": true, "pubkey": ""})",
         "duplicate field `requireSignedVersion`"},
        {R"({"pubkey": "k", "requireSignedVersion": null})", "invalid type: null, expected a boolean"},
        {R"({"pubkey": "k", "requireSignedVersion": 0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"pubkey": "k", "requireSignedVersion": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"pubkey": "k", "requireSignedVersion": "true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"pubkey": "k", "dangerous-accept-invalid-certs": 1.5})",
         "invalid type: floating point `1.5`, expected a boolean"},
        {R"({"pubkey": "k", "endpoints": "https://example.com/latest.json"})",
         R"(invalid type: string "https://example.com/latest.json", expected a sequence)"},
        {R"({"pubkey": "k", "endpoints": null})", "invalid type: null, expected a sequence"},
        {R"({"pubkey": "k", "endpoints": [7]})", "invalid type: integer `7`, expected a string representing an URL"},
        {R"({"pubkey": "k", "endpoints": ["example.com/latest.json"]})",
         R"(relative URL without a base: "example.com/latest.json")"},
        {R"({"pubkey": 5})", "invalid type: integer `5`, expected a string"},
        // The member whose key sorts first is reported; a missing pubkey only when all else read.
        {R"({"endpoints": 3, "allowDowngrades": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"allowDowngrades": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"pubkey": "k", "windows": 5})", "invalid type: integer `5`, expected struct WindowsConfig"},
        {R"({"pubkey": "k", "windows": {"installMode": "Quiet"}})",
         "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey": "k", "windows": {"installMode": {"quiet": true}}})",
         "invalid type: boolean `true`, expected unit"},
        {R"({"pubkey": "k", "windows": {"installMode": {}}})", "invalid value: map, expected map with a single key"},
        {R"({"pubkey": "k", "windows": {"installMode": {"quiet": null, "passive": null}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"pubkey": "k", "windows": {"installMode": 3}})", "invalid type: integer `3`, expected string or map"},
        {R"({"pubkey": "k", "windows": {"installMode": "quiet", "install-mode": "quiet"}})",
         "duplicate field `installMode`"},
        {R"({"pubkey": "k", "windows": {"installerArgs": [], "installer-args": []}})",
         "duplicate field `installerArgs`"},
        {R"({"pubkey": "k", "windows": {"installerArgs": ["/S", 1]}})", "invalid type: integer `1`, expected a string"},
        {R"({"pubkey": "k", "windows": {"installerArgs": "/S"}})", R"(invalid type: string "/S", expected a sequence)"},
        {R"({"pubkey": "k", "windows": [[], "quiet", 1]})", "invalid length 3, expected fewer elements in array"},
        // Array shape.
        {R"([false, false, false, [], "k", false, false])", "invalid length 7, expected struct Config with 8 elements"},
        {R"([false, false, false, [], "k"])", "invalid length 7, expected struct Config with 8 elements"},
        {R"([false, false, false])", "invalid length 4, expected struct Config with 8 elements"},
        {R"([false, false, false, [], "k", false, false, null, 1])",
         "invalid length 9, expected fewer elements in array"},
        {R"([false, 3])", "invalid type: integer `3`, expected a boolean"},
        // The https rule.
        {R"({"pubkey": "k", "endpoints": ["http://example.com/latest.json"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "k", "endpoints": ["https://a.example/x", "http://b.example/y"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
    };
    // ASSERT_FALSE ends the test at the first row that wrongly succeeds, so read.error() below is
    // never called on a value. Streaming c.input names the offending row in the failure output.
    for (const auto& c : cases) {
        auto read = updater::read_updater_config(parse(c.input));
        ASSERT_FALSE(read.has_value()) << c.input;
        EXPECT_EQ(read.error().message(), c.message) << c.input;
    }
}

// pubkey is the only required field, and an empty string is accepted. Unknown keys are skipped
// whatever they contain, and an absent "windows" section leaves the optional empty rather than
// filled with defaults.
TEST(UpdaterConfig, OnlyPubkeyTakesDefaults) {
    auto config = updater::read_updater_config(parse(R"({"pubkey": "", "Unknown": [1, {"x": null}]})"));
    // gtest evaluates the streamed message only when the assertion fails, so config.error() is
    // reached only when there is no value.
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->pubkey, "");
    EXPECT_TRUE(config->endpoints.empty());
    EXPECT_FALSE(config->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(config->dangerous_accept_invalid_certs);
    EXPECT_FALSE(config->dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(config->require_signed_version);
    EXPECT_FALSE(config->allow_downgrades);
    EXPECT_FALSE(config->windows.has_value());
}

// Each field, including those inside "windows", is also accepted in kebab-case. Values are
// case-sensitive: the refusal table rejects "Quiet" for installMode.
TEST(UpdaterConfig, KeyFormsAndCase) {
    auto kebab = updater::read_updater_config(parse(
        R"({"pubkey": "k", "allow-downgrades": true, "require-signed-version": true,
            "dangerous-accept-invalid-certs": true, "dangerous-accept-invalid-hostnames": true,
            "dangerous-insecure-transport-protocol": true,
            "windows": {"install-mode": "basicUi", "installer-args": ["/a", "/b"]}})"));
    ASSERT_TRUE(kebab.has_value()) << kebab.error().message();
    EXPECT_TRUE(kebab->allow_downgrades);
    EXPECT_TRUE(kebab->require_signed_version);
    EXPECT_TRUE(kebab->dangerous_accept_invalid_certs);
    EXPECT_TRUE(kebab->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(kebab->dangerous_insecure_transport_protocol);
    ASSERT_TRUE(kebab->windows.has_value());
    EXPECT_EQ(kebab->windows->install_mode, WindowsUpdateInstallMode::basicUi);
    EXPECT_EQ(kebab->windows->installer_args, (std::vector<std::string>{"/a", "/b"}));

    // Another letter case is just an unknown key.
    auto capital = updater::read_updater_config(parse(R"({"pubkey": "k", "AllowDowngrades": true})"));
    ASSERT_TRUE(capital.has_value());
    // The capitalized key was skipped, so the field keeps its default of false.
    EXPECT_FALSE(capital->allow_downgrades);
}

TEST(UpdaterConfig, EndpointsAndTheHttpsRule) {
    // The scheme and host come back lower-cased, and the braces in the path are percent-encoded
    // while those in the query stay literal. So {{target}} is stored as %7B%7Btarget%7D%7D but
    // {{current_version}} is kept as written. An upper-case HTTPS scheme still passes the https
    // rule.
    auto upper = updater::read_updater_config(
        parse(R"({"pubkey": "k", "endpoints": ["HTTPS://Example.com/a/{{target}}?v={{current_version}}"]})"));
    ASSERT_TRUE(upper.has_value()) << upper.error().message();
    ASSERT_EQ(upper->endpoints.size(), 1u);
    EXPECT_EQ(upper->endpoints[0].href(), "https://example.com/a/%7B%7Btarget%7D%7D?v={{current_version}}");

    // With dangerousInsecureTransportProtocol set, an http endpoint is kept, and the list keeps
    // its input order. Without the flag, the refusal table shows that a single http entry among
    // https ones refuses the whole config.
    auto insecure = updater::read_updater_config(parse(
        R"({"pubkey": "k", "dangerousInsecureTransportProtocol": true, "endpoints": ["http://a.example/x", "https://b.example/y"]})"));
    ASSERT_TRUE(insecure.has_value()) << insecure.error().message();
    EXPECT_EQ(insecure->endpoints.size(), 2u);
    EXPECT_EQ(insecure->endpoints[0].href(), "http://a.example/x");

    // An empty endpoint list passes the scheme check even with insecure transport disallowed,
    // since there is nothing to refuse.
    EXPECT_TRUE(updater::check_endpoint_schemes({}, false).has_value());
}

// A null "windows" counts as absent. An empty object or empty array gives passive mode and no
// arguments, so passive is the default. The array form is positional: installer arguments first,
// then the install mode. installMode may be a plain string or a map with exactly one key whose
// value is null. Unknown keys inside the section are ignored.
TEST(UpdaterConfig, WindowsSectionForms) {
    auto null_windows = updater::read_updater_config(parse(R"({"pubkey": "k", "windows": null})"));
    ASSERT_TRUE(null_windows.has_value());
    EXPECT_FALSE(null_windows->windows.has_value());

    struct Case {
        const char* windows;
        WindowsUpdateInstallMode mode;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"{}", WindowsUpdateInstallMode::passive, {}},
        {"[]", WindowsUpdateInstallMode::passive, {}},
        {R"([["/x"]])", WindowsUpdateInstallMode::passive, {"/x"}},
        {R"([["/x"], "quiet"])", WindowsUpdateInstallMode::quiet, {"/x"}},
        {R"({"installMode": {"quiet": null}})", WindowsUpdateInstallMode::quiet, {}},
        {R"({"installMode": "basicUi"})", WindowsUpdateInstallMode::basicUi, {}},
        {R"({"installMode": "passive", "other": 1})", WindowsUpdateInstallMode::passive, {}},
    };
    for (const auto& c : cases) {
        // Only the windows section varies between rows, so it is parsed on its own and placed next
        // to a fixed pubkey.
        auto config = updater::read_updater_config(json{{"pubkey", "k"}, {"windows", parse(c.windows)}});
        ASSERT_TRUE(config.has_value()) << c.windows << ": " << config.error().message();
        ASSERT_TRUE(config->windows.has_value()) << c.windows;
        EXPECT_EQ(config->windows->install_mode, c.mode) << c.windows;
        EXPECT_EQ(config->windows->installer_args, c.args) << c.windows;
    }
}

// The positional order is dangerousInsecureTransportProtocol, dangerousAcceptInvalidCerts,
// dangerousAcceptInvalidHostnames, endpoints, pubkey, requireSignedVersion, allowDowngrades,
// windows. Each value in the array sits at its field's position in the object, and the two reads
// are then compared field by field.
TEST(UpdaterConfig, ArrayShapeMatchesObjectShape) {
    auto array = updater::read_updater_config(parse(
        R"([true, false, true, ["https://u.example/latest.json"], "key", true, false, {"installMode": "quiet"}])"));
    auto object = updater::read_updater_config(parse(
        R"({"dangerousInsecureTransportProtocol": true, "dangerousAcceptInvalidCerts": false,
            "dangerousAcceptInvalidHostnames": true, "endpoints": ["https://u.example/latest.json"], "pubkey": "key",
            "requireSignedVersion": true, "allowDowngrades": false, "windows": {"installMode": "quiet"}})"));
    ASSERT_TRUE(array.has_value()) << array.error().message();
    ASSERT_TRUE(object.has_value()) << object.error().message();
    EXPECT_EQ(array->dangerous_insecure_transport_protocol, object->dangerous_insecure_transport_protocol);
    EXPECT_EQ(array->dangerous_accept_invalid_certs, object->dangerous_accept_invalid_certs);
    EXPECT_EQ(array->dangerous_accept_invalid_hostnames, object->dangerous_accept_invalid_hostnames);
    EXPECT_EQ(array->endpoints, object->endpoints);
    EXPECT_EQ(array->pubkey, object->pubkey);
    EXPECT_EQ(array->require_signed_version, object->require_signed_version);
    EXPECT_EQ(array->allow_downgrades, object->allow_downgrades);
    ASSERT_TRUE(array->windows && object->windows);
    EXPECT_EQ(array->windows->install_mode, object->windows->install_mode);
    // Equality alone would also hold if both reads dropped the flags, so these checks confirm the
    // true values actually came through.
    EXPECT_TRUE(array->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(array->require_signed_version);
}

}  // namespace
