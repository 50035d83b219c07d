#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

// Why a text is not a semantic version; message() is meant for users.
class SemverError : public Error {
public:
    using Error::Error;
};

// A semantic version with the syntax of SemVer 2.0.0.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers joined by '.', empty when none
    std::string build;  // build identifiers joined by '.', empty when none

    // Exact equality over all five parts (build metadata included).
    friend bool operator==(const Version&, const Version&) = default;

    // Total order: major, minor, patch; then pre-release by SemVer precedence (no
    // pre-release ranks highest); then build metadata as a final tie-break (none
    // ranks lowest; numeric identifiers by value, at equal value more leading
    // zeros higher; numeric below alphanumeric; alphanumeric by bytes; more
    // identifiers higher). Consistent with ==.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Parses "major.minor.patch[-pre][+build]" exactly; nothing is trimmed.
std::expected<Version, SemverError> parse_version(std::string_view text);

// "1.2.3", "1.2.3-beta.1", "1.2.3-beta.1+build.5".
std::string to_string(const Version& version);

// Structure form for diagnostics:
// Version { major: 1, minor: 2, patch: 3, pre: "beta.1", build: "" }
std::string debug_string(const Version& version);

}  // namespace support
