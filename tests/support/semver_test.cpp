/*
 * Tests the semantic version parser, its text and debug forms, and its ordering. v parses a text
 * and records a test failure when it is refused, returning a default Version so the test can go
 * on. The tables cover texts that must write back unchanged, refused texts with their exact
 * messages, and one ascending list in which every pair's comparison is checked.
 */
#include "support/semver.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_names.hpp"

#include <vector>

namespace support {
namespace {

Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
    // value_or keeps the test running after a refused text; the EXPECT above has already marked
    // the failure.
    return parsed.value_or(Version{});
}

TEST(ParseVersion, ReadsAllFiveParts) {
    // Pre-release and build parts are kept as raw text. The leading zeros in 005 are allowed
    // because they sit in build metadata, unlike "-01", which is refused.
    const Version version = v("1.20.300-beta.1.x-y+build.005.Z");
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 20u);
    EXPECT_EQ(version.patch, 300u);
    EXPECT_EQ(version.pre, "beta.1.x-y");
    EXPECT_EQ(version.build, "build.005.Z");
    EXPECT_EQ(to_string(version), "1.20.300-beta.1.x-y+build.005.Z");
}

TEST(ParseVersion, TextFormRoundTrips) {
    // Edge cases include the largest 64-bit major, a pre-release made of a single hyphen, and
    // build identifiers made of hyphens.
    for (const char* text : {"0.0.0", "0.3.0", "1.2.0-beta.1+build.5", "1.0.0+build", "1.0.0-0.3.7",
                             "18446744073709551615.0.0", "1.0.0--", "1.0.0-a-b+-.-"}) {
        EXPECT_EQ(to_string(v(text)), text);
    }
}

struct BadVersion {
    const char* text;
    const char* message;
};

void PrintTo(const BadVersion& c, std::ostream* os) { test::print_ascii(c.text, os); }

class ParseVersionRefuses : public testing::TestWithParam<BadVersion> {};

TEST_P(ParseVersionRefuses, WithADescriptiveMessage) {
    const auto parsed = parse_version(GetParam().text);
    ASSERT_FALSE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed.error().message(), GetParam().message);
}

// Leading zeros are refused in the three numbers and in numeric pre-release identifiers, and the
// major may not exceed 18446744073709551615. An empty identifier is refused whether it falls
// between dots or just before the build part. A disallowed byte is shown either as the character
// itself or as a lowercase \x escape, as the two non-ASCII cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersionRefuses,
    testing::Values(
        BadVersion{"", "empty string, expected a semver version"},
        BadVersion{"V1.2.3", "unexpected character 'V' while parsing major version number"},
        BadVersion{"v1.2.3", "unexpected character 'v' while parsing major version number"},
        BadVersion{" 1.2.3", "unexpected character ' ' while parsing major version number"},
        BadVersion{"1", "unexpected end of input while parsing minor version number"},
        BadVersion{"1.2", "unexpected end of input while parsing patch version number"},
        BadVersion{"1.2.", "unexpected end of input while parsing patch version number"},
        BadVersion{"1..2", "unexpected character '.' while parsing minor version number"},
        BadVersion{"1x.2.3", "unexpected character 'x' after major version number"},
        BadVersion{"1.2x.3", "unexpected character 'x' after minor version number"},
        BadVersion{"1.2.3 ", "unexpected character ' ' after patch version number"},
        BadVersion{"1.2.3.4", "unexpected character '.' after patch version number"},
        BadVersion{"01.2.3", "invalid leading zero in major version number"},
        BadVersion{"1.02.3", "invalid leading zero in minor version number"},
        BadVersion{"1.2.03", "invalid leading zero in patch version number"},
        BadVersion{"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
        BadVersion{"1.2.3-", "unexpected end of input while parsing pre-release identifier"},
        BadVersion{"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        BadVersion{"1.2.3-+b", "empty identifier segment in pre-release identifier"},
        BadVersion{"1.2.3-01", "invalid leading zero in pre-release identifier"},
        BadVersion{"1.2.3-a_b", "unexpected character '_' while parsing pre-release identifier"},
        BadVersion{"1.2.3-\xC3\xA9", "unexpected character '\xC3\xA9' while parsing pre-release identifier"},
        BadVersion{"1.2.3-\xE0\x80\x80", "unexpected character '\\xe0' while parsing pre-release identifier"},
        BadVersion{"1.2.3+", "unexpected end of input while parsing build metadata"},
        BadVersion{"1.2.3+a.", "unexpected end of input while parsing build metadata"},
        BadVersion{"1.2.3+a+b", "unexpected character '+' while parsing build metadata"},
        BadVersion{"1.2.3+a\nb", "unexpected character '\\n' while parsing build metadata"}));

// Entries i and j must compare the way i and j do, and be equal only when i equals j. A
// pre-release sorts below its release, numeric identifiers sort by value and below alphanumeric
// ones, and build metadata then breaks ties, with 1 before 01 and A before a.
TEST(VersionOrder, IsTotalAndFollowsPrecedenceThenBuild) {
    // Strictly ascending.
    const std::vector<const char*> ascending = {
        "0.9.0",
        "1.0.0-0",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-rc.1+build.1",
        "1.0.0",
        "1.0.0+1",
        "1.0.0+01",
        "1.0.0+2",
        "1.0.0+10",
        "1.0.0+10.a",
        "1.0.0+A",
        "1.0.0+a",
        "1.0.0+build.2",
        "1.0.0+build.2.0",
        "1.0.1",
        "1.2.0",
        "1.10.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const auto order = v(ascending[i]) <=> v(ascending[j]);
            EXPECT_EQ(order, i <=> j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(v(ascending[i]) == v(ascending[j]), i == j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

// Build metadata makes versions unequal even when their precedence ties, so this ordering is not
// precedence alone.
TEST(VersionOrder, BuildMetadataBreaksTheTie) {
    EXPECT_GT(v("1.0.0+build.2"), v("1.0.0"));
    EXPECT_LT(v("1.0.0"), v("1.0.0+build.2"));
    EXPECT_NE(v("1.0.0+build.2"), v("1.0.0"));
    EXPECT_GT(v("1.0.0"), v("1.0.0-rc.1"));
    EXPECT_LT(v("1.0.0-rc.1"), v("1.0.0"));
    EXPECT_EQ(v("1.2.3-beta+exp.sha.5114f85"), v("1.2.3-beta+exp.sha.5114f85"));
}

TEST(VersionDebug, ShowsTheParts) {
    EXPECT_EQ(debug_string(v("1.2.3-beta.1+build.5")),
              "Version { major: 1, minor: 2, patch: 3, pre: \"beta.1\", build: \"build.5\" }");
    // Empty pre-release and build parts are still shown, as empty quoted strings.
    EXPECT_EQ(debug_string(v("0.3.0")), "Version { major: 0, minor: 3, patch: 0, pre: \"\", build: \"\" }");
}

}  // namespace
}  // namespace support
