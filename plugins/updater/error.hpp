#pragma once
// Shared by every stage: the plugin's one error type. Its text is the only form in which a
// failure leaves the plugin: the page gets it as a JSON string, the configuration reader passes
// it on, the release check logs it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/http_headers.hpp"
#include "support/json_reader.hpp"
#include "support/minisign.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace updater {

// An I/O failure: either an operating-system error code, shown as
// "{system message} (os error {code})", or a message of our own shown alone.
class IoError {
public:
    static IoError from_os(int code);
    static IoError with_message(std::string message);

    std::optional<int> os_code() const noexcept { return code_; }
    std::string message() const;

private:
    std::optional<int> code_;
    std::string message_;
};

// A failure of the ZIP reader; the text is the reader's own.
class ArchiveError : public support::Error {
public:
    using Error::Error;
};

// A failure reported by the shell, e.g. "The resource id 7 is invalid.".
class ShellFailure : public support::Error {
public:
    using Error::Error;
};

// The variants, in their fixed order (the index of each in UpdaterError::Variant).
//
// No path of this build raises VersionParse, UnsupportedArchitecture, UnsupportedOperatingSystem,
// TempDirOtherMount, InstallAndRestoreFailed, TempDirCreation, AuthenticationCancelled,
// DebPackageInstall or PackageInstall: the architecture and operating system are fixed here, and
// this platform's check and installer have no such failures. They keep their place and text
// because the error type carries the full set of texts the page and callers may see.
namespace err {
struct NoEndpointsConfigured {};
struct Io {
    IoError error;
};
struct VersionParse {
    support::SemverError error;
};
struct Json {
    support::JsonReadError error;
};
struct NoValidReleaseJson {};
struct UnsupportedArchitecture {};
struct UnsupportedOperatingSystem {};
struct ExtractPathUnknown {};
struct InvalidUrl {
    support::UrlError error;
};
struct HttpClient {
    support::ClientError error;
};
struct PlatformMissing {
    std::string platform;
};
struct FallbackPlatformsMissing {
    std::vector<std::string> platforms;
};
struct TransferFailed {
    std::string text;
};
struct SignatureVerification {
    support::MinisignError error;
};
struct Base64Decode {
    support::Base64Error error;
};
struct UndecodableSignature {
    std::string signature;
};
struct Archive {
    ArchiveError error;
};
struct TempDirOtherMount {};
struct InstallAndRestoreFailed {
    std::filesystem::path path;
};
struct InstallerNotInArchive {};
struct TempDirCreation {};
struct AuthenticationCancelled {};
struct DebPackageInstall {};
struct PackageInstall {};
struct UnknownInstallerFormat {};
struct HttpBuild {
    support::HttpBuildError error;
};
struct BadHeaderValue {
    support::InvalidHeaderValue error;
};
struct BadHeaderName {
    support::InvalidHeaderName error;
};
struct DateFormat {};
struct InsecureEndpoint {};
struct SignedVersionDiffers {
    std::string signed_version;
    std::string announced_version;
};
struct SignedVersionAbsent {};
struct ShellError {
    ShellFailure error;
};
}  // namespace err

class UpdaterError {
public:
    using Variant =
        std::variant<err::NoEndpointsConfigured, err::Io, err::VersionParse, err::Json, err::NoValidReleaseJson,
                     err::UnsupportedArchitecture, err::UnsupportedOperatingSystem, err::ExtractPathUnknown,
                     err::InvalidUrl, err::HttpClient, err::PlatformMissing, err::FallbackPlatformsMissing,
                     err::TransferFailed, err::SignatureVerification, err::Base64Decode, err::UndecodableSignature,
                     err::Archive, err::TempDirOtherMount, err::InstallAndRestoreFailed, err::InstallerNotInArchive,
                     err::TempDirCreation, err::AuthenticationCancelled, err::DebPackageInstall, err::PackageInstall,
                     err::UnknownInstallerFormat, err::HttpBuild, err::BadHeaderValue, err::BadHeaderName,
                     err::DateFormat, err::InsecureEndpoint, err::SignedVersionDiffers, err::SignedVersionAbsent,
                     err::ShellError>;

    // From a variant.
    template <class V>
    requires std::is_constructible_v<Variant, V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, Variant>)UpdaterError(V&& variant)
        : value_(std::forward<V>(variant)) {}

    // Conversions from the lower errors into their wrapping variants, unchanged.
    UpdaterError(IoError e) : value_(err::Io{std::move(e)}) {}
    UpdaterError(support::SemverError e) : value_(err::VersionParse{std::move(e)}) {}
    UpdaterError(support::JsonReadError e) : value_(err::Json{std::move(e)}) {}
    UpdaterError(support::UrlError e) : value_(err::InvalidUrl{e}) {}
    UpdaterError(support::ClientError e) : value_(err::HttpClient{std::move(e)}) {}
    UpdaterError(support::MinisignError e) : value_(err::SignatureVerification{e}) {}
    UpdaterError(support::Base64Error e) : value_(err::Base64Decode{e}) {}
    UpdaterError(ArchiveError e) : value_(err::Archive{std::move(e)}) {}
    UpdaterError(support::HttpBuildError e) : value_(err::HttpBuild{std::move(e)}) {}
    UpdaterError(support::InvalidHeaderValue e) : value_(err::BadHeaderValue{e}) {}
    UpdaterError(support::InvalidHeaderName e) : value_(err::BadHeaderName{e}) {}
    UpdaterError(ShellFailure e) : value_(err::ShellError{std::move(e)}) {}

    // The variant's place in the order above (0 to 32).
    std::size_t index() const noexcept { return value_.index(); }
    const Variant& value() const noexcept { return value_; }

    template <class V>
    bool is() const noexcept {
        return std::holds_alternative<V>(value_);
    }
    template <class V>
    const V* get_if() const noexcept {
        return std::get_if<V>(&value_);
    }

    // The variant's text.
    std::string message() const;

private:
    Variant value_;
};

// Writes the variant's text into `out` and nothing else.
void format_updater_error(const UpdaterError& error, std::string& out);

// The text as a JSON string value.
nlohmann::json serialize_updater_error(const UpdaterError& error);

}  // namespace updater
