/*
 * Tests the updater's signature checks at three levels: the trusted-comment version rule of
 * check_signed_version, the base64 and UTF-8 decoding of decode_base64_text, and whole
 * verify_update_signature runs against keys and signatures made once per suite by the minisign
 * tool. Each outcome is compared as a message string, with success rendered as "<success>", so the
 * expected texts are exact. The interop fixture builds an Update for a fixed URL per case and
 * hands the installer bytes over as a buffer, while the line helpers split, rejoin and patch
 * decoded key and signature texts to make broken or tampered variants.
 */
#include "plugins/updater/verify_signature.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/updater/check_decision.hpp"
#include "support/base64.hpp"
#include "support/blake2b.hpp"
#include "tests/download/signing.hpp"

namespace {

using updater::UpdaterError;

// Folds a result into one comparable string, so the tables below can hold a success and an exact
// error text side by side.
std::string message_of(const std::expected<void, UpdaterError>& result) {
    return result ? std::string("<success>") : result.error().message();
}

// --- check_signed_version ---------------------------------------------------------------

struct VersionCase {
    std::string comment;
    std::string announced;
    // The requireSignedVersion switch: when set, a comment with no version item is refused, while
    // a differing version item fails whatever it says.
    bool require;
    std::optional<std::string> error;  // none: success
};

TEST(CheckSignedVersion, FollowsTheTrustedCommentRule) {
    const std::string absent =
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
    // Builds the mismatch message from the two texts exactly as passed in, so the rows can show
    // that nothing was trimmed and no "v" was stripped in the report.
    const auto differs = [](std::string signed_text, std::string announced) {
        return "The update was signed for version " + signed_text + " but the update endpoint announced version " +
               announced +
               ". The endpoint response may have been tampered with to force installing a different release.";
    };
    const VersionCase cases[] = {
        // Items are split at TAB only; the version item may stand anywhere.
        {"timestamp:1\tfile:setup.exe\tversion:1.2.3", "1.2.3", true, std::nullopt},
        {"\t\tversion:1.2.3\t", "1.2.3", true, std::nullopt},
        {"timestamp:1 file:setup.exe version:1.2.3", "1.2.3", false, std::nullopt},
        {"timestamp:1 file:setup.exe version:1.2.3", "1.2.3", true, absent},
        {"", "1.2.3", true, absent},
        {"", "1.2.3", false, std::nullopt},
        // The prefix is case-sensitive and exactly eight bytes.
        {"Version:1.2.3", "1.2.3", true, absent},
        {"version", "1.2.3", true, absent},
        {"file:version:1.2.3", "1.2.3", true, absent},
        // Leading lowercase "v"s are dropped on both sides, an uppercase one is not.
        {"version:v1.2.3", "1.2.3", true, std::nullopt},
        {"version:vvv1.2.3", "1.2.3", true, std::nullopt},
        {"version:1.2.3", "v1.2.3", true, std::nullopt},
        {"version:V1.2.3", "1.2.3", true, differs("V1.2.3", "1.2.3")},
        // Nothing is trimmed.
        {"version: 1.2.3", "1.2.3", true, differs(" 1.2.3", "1.2.3")},
        {"version:1.2.3 ", "1.2.3", true, differs("1.2.3 ", "1.2.3")},
        {"version:1.2.3\n", "1.2.3", true, differs("1.2.3\n", "1.2.3")},
        // Equality of all five parts, build metadata included.
        {"version:1.2.3+build7", "1.2.3", true, differs("1.2.3+build7", "1.2.3")},
        {"version:1.2.3-beta.1", "1.2.3-beta.1", true, std::nullopt},
        {"version:1.2.3+build7", "1.2.3+build7", true, std::nullopt},
        {"version:1.2.4", "1.2.3", true, differs("1.2.4", "1.2.3")},
        // A version item always counts, whatever the require flag says.
        {"version:1.2.4", "1.2.3", false, differs("1.2.4", "1.2.3")},
        // Texts that are not versions must match as they stood.
        {"version:1.2", "1.2.0", true, differs("1.2", "1.2.0")},
        {"version:", "1.2.3", false, differs("", "1.2.3")},
        {"version:nightly", "nightly", true, std::nullopt},
        {"version:vnightly", "nightly", true, differs("vnightly", "nightly")},
        // Only the first version item is looked at.
        {"version:1.0.0\tversion:2.0.0", "2.0.0", true, differs("1.0.0", "2.0.0")},
    };
    // Each row is run alone, and the streamed text names the comment, the announced version and
    // the flag, so a failing row can be found in the table.
    for (const auto& c : cases) {
        const auto result = updater::check_signed_version(c.comment, c.announced, c.require);
        EXPECT_EQ(message_of(result), c.error.value_or("<success>"))
            << "comment [" << c.comment << "] announced [" << c.announced << "] require " << c.require;
    }
}

TEST(CheckSignedVersion, CarriesBothUntouchedTexts) {
    // Both sides carry leading "v"s and the signed text also has a trailing space, so the versions
    // differ, yet the error must keep both raw texts.
    const auto result = updater::check_signed_version("version:vv1.2.4 ", "v1.2.3", false);
    ASSERT_FALSE(result);
    // get_if gives null unless the error is of the SignedVersionDiffers kind, which the next
    // assertion requires.
    const auto* differs = result.error().get_if<updater::err::SignedVersionDiffers>();
    ASSERT_NE(differs, nullptr);
    EXPECT_EQ(differs->signed_version, "vv1.2.4 ");
    EXPECT_EQ(differs->announced_version, "v1.2.3");
}

// --- decode_base64_text -----------------------------------------------------------------

TEST(DecodeBase64Text, GivesTheTextOrTheCodecsError) {
    // A round trip through the encoder: non-ASCII UTF-8 text ending in a newline must come back
    // byte for byte.
    const auto ok = updater::decode_base64_text(support::base64_encode("untrusted comment: h\xC3\xA9llo\n"));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, "untrusted comment: h\xC3\xA9llo\n");

    // Each malformed input must fail with the codec's own Base64Decode error and exact message.
    // For example, the space in the first input sits at offset 4, and 5 characters do not form
    // whole four-character groups.
    const std::pair<std::string, std::string> broken[] = {
        {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vYg", "Invalid padding"},
        {"Zh==", "Invalid last symbol 0x68 ('h') at offset 1, decoded as 0b00100001."},
    };
    for (const auto& [input, text] : broken) {
        const auto result = updater::decode_base64_text(input);
        ASSERT_FALSE(result) << input;
        EXPECT_TRUE(result.error().is<updater::err::Base64Decode>()) << input;
        EXPECT_EQ(result.error().message(), text) << input;
    }
}

TEST(DecodeBase64Text, RefusesBytesThatAreNotUtf8NamingTheInput) {
    const std::string not_utf8[] = {
        "\xFF",              // never a UTF-8 byte
        "ok\xC3",            // sequence cut short
        "\xC0\xAF",          // overlong form of "/"
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\x80",              // lone continuation byte
    };
    // Each sample is valid base64 of invalid UTF-8, so decoding succeeds and only the text check
    // fails. Its message quotes the encoded input as given.
    for (const auto& bytes : not_utf8) {
        const std::string input = support::base64_encode(bytes);
        const auto result = updater::decode_base64_text(input);
        ASSERT_FALSE(result) << input;
        EXPECT_EQ(result.error().message(),
                  "The signature " + input +
                      " could not be decoded, please check if it is a valid base64 string. The signature must be the "
                      "contents of the `.sig` file generated by the Corvane bundler, as a string.");
    }
    // Four-byte characters and U+10FFFF itself are text.
    EXPECT_TRUE(updater::decode_base64_text(support::base64_encode("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")));
}

// --- verify_update_signature with keys and signatures of the minisign tool ------------

constexpr std::string_view kInstaller("MZ\x90\0 installer payload \xff\xfe\n", 26);
// Tab-separated items with a version item, so the signed version can be checked against the
// Update's announced version.
constexpr std::string_view kComment = "timestamp:1700000000\tfile:setup.exe\tversion:1.2.3";

// Gives an empty string on malformed base64. That is enough here, since the tests only decode
// texts they made themselves.
std::string decoded_text(std::string_view base64) {
    const auto bytes = support::base64_decode(base64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Splits at LF and drops it. A final newline adds no empty entry, so a four-line file gives four
// entries and an empty text gives none. A preceding CR stays on its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Reverses lines_of for texts that end in a newline: every line, the last included, gets eol.
// Passing "\r\n" builds the CRLF variant.
std::string joined(const std::vector<std::string>& lines, std::string_view eol = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + std::string(eol);
    return text;
}

// Replaces bytes [offset, offset + replacement.size()) of a base64 line's decoded content.
std::string patch_base64_line(const std::string& line, std::size_t offset, std::string_view replacement) {
    // The line is itself base64 inside the decoded file. Its bytes are overwritten in place, so
    // the length stays the same as long as offset plus the replacement's size fits within them.
    std::string raw = decoded_text(line);
    raw.replace(offset, replacement.size(), replacement);
    return support::base64_encode(raw);
}

class SignatureInterop : public ::testing::Test {
protected:
    // Each key and signature spawns the tool, so they are made once per suite. Key a signs the
    // same installer and comment both prehashed and legacy, and key b signs it prehashed. The
    // Signer lives on the heap so its folder lasts until TearDownTestSuite.
    static void SetUpTestSuite() {
        signer_ = new download_tests::Signer();
        key_a_ = signer_->make_key("a");
        key_b_ = signer_->make_key("b");
        const std::string installer(kInstaller);
        prehashed_ = signer_->sign("a", installer, std::string(kComment));
        legacy_ = signer_->sign("a", installer, std::string(kComment), /*legacy=*/true);
        by_b_ = signer_->sign("b", installer, std::string(kComment));
    }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }

    // The default version matches the one in kComment, so a case verifies successfully unless it
    // changes the key, the signature, the version or the bytes.
    static updater::Update update(std::string pubkey, std::string signature, std::string version = "1.2.3",
                                  bool require = false) {
        updater::Update update(*support::parse_url("https://127.0.0.1/setup.exe"));
        update.settings.config.pubkey = std::move(pubkey);
        update.settings.config.require_signed_version = require;
        update.signature = std::move(signature);
        update.version = std::move(version);
        return update;
    }

    // Copies the bytes into the byte vector the verifier takes and renders the outcome as a
    // message string.
    static std::string verify(const updater::Update& update, std::string_view bytes = kInstaller) {
        const std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
        return message_of(updater::verify_update_signature(update, buffer));
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite. The strings hold base64 forms of
    // whole key and signature files.
    static inline download_tests::Signer* signer_ = nullptr;
    static inline std::string key_a_, key_b_, prehashed_, legacy_, by_b_;
};

// A hash computed while the bytes arrived decides exactly as hashing them at the end would,
// and only for prehashed signatures.
TEST_F(SignatureInterop, AGivenPrehashJudgesOnlyPrehashedSignatures) {
    const std::string other = "other bytes";
    // Each case is judged twice, with a BLAKE2b-512 hash of the very bytes handed over and without
    // one. Both results must agree across success, wrong bytes, another key and a version
    // mismatch.
    const std::vector<std::pair<updater::Update, std::string_view>> cases = {
        {update(key_a_, prehashed_), kInstaller}, {update(key_a_, legacy_), kInstaller},
        {update(key_a_, prehashed_), other},      {update(key_a_, legacy_), other},
        {update(key_a_, by_b_), kInstaller},      {update(key_a_, prehashed_, "9.9.9"), kInstaller},
    };
    for (const auto& [update, bytes] : cases) {
        const std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
        const auto hash = support::blake2b512(buffer);
        EXPECT_EQ(message_of(updater::verify_update_signature(update, buffer, &hash)), verify(update, bytes));
    }

    const std::vector<std::uint8_t> buffer(kInstaller.begin(), kInstaller.end());
    // A hash that does not belong to the buffer fails the prehashed signature. The legacy
    // signature still succeeds, so for it the given hash plays no part.
    const auto wrong = support::blake2b512(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(message_of(updater::verify_update_signature(update(key_a_, prehashed_), buffer, &wrong)),
              "The signature verification failed");
    EXPECT_EQ(message_of(updater::verify_update_signature(update(key_a_, legacy_), buffer, &wrong)), "<success>");

    EXPECT_TRUE(updater::signature_is_prehashed(update(key_a_, prehashed_)));
    EXPECT_FALSE(updater::signature_is_prehashed(update(key_a_, legacy_)));
    // A text that is not base64 counts as not prehashed rather than raising an error.
    EXPECT_FALSE(updater::signature_is_prehashed(update(key_a_, "not base64")));
}

TEST_F(SignatureInterop, AcceptsPrehashedAndLegacySignatures) {
    EXPECT_EQ(verify(update(key_a_, prehashed_)), "<success>");
    EXPECT_EQ(verify(update(key_a_, legacy_)), "<success>");
    EXPECT_EQ(verify(update(key_a_, prehashed_, "1.2.3", true)), "<success>");
    EXPECT_EQ(verify(update(key_a_, legacy_, "1.2.3", true)), "<success>");

    // Line ends of CRLF in both files read the same.
    const std::string key_crlf = support::base64_encode(joined(lines_of(decoded_text(key_a_)), "\r\n"));
    const std::string sig_crlf = support::base64_encode(joined(lines_of(decoded_text(prehashed_)), "\r\n"));
    EXPECT_EQ(verify(update(key_crlf, sig_crlf)), "<success>");

    // An empty installer is verified like any other.
    const std::string empty_signature = signer_->sign("a", "", std::string(kComment));
    EXPECT_EQ(verify(update(key_a_, empty_signature), ""), "<success>");
}

TEST_F(SignatureInterop, RefusesBytesKeysAndCommentsThatDoNotFit) {
    const std::string failed = "The signature verification failed";
    std::string tampered(kInstaller);
    // Flips the lowest bit of one byte and keeps the length, so only the content differs.
    tampered[3] ^= 0x01;
    EXPECT_EQ(verify(update(key_a_, prehashed_), tampered), failed);
    EXPECT_EQ(verify(update(key_a_, legacy_), tampered), failed);
    // One extra trailing byte must fail as well.
    EXPECT_EQ(verify(update(key_a_, prehashed_), std::string(kInstaller) + "x"), failed);

    // Signed by another key: its key id gives it away.
    EXPECT_EQ(verify(update(key_a_, by_b_)), "The signature was created with a different key than the one provided");

    // A key that claims key a's id but holds key b's bytes still fails on the signature itself.
    auto key_lines = lines_of(decoded_text(key_b_));
    // Takes decoded bytes 2 to 9 of key a's second line and writes them at the same offset in key
    // b's line, so only that span changes.
    const std::string id_of_a = decoded_text(lines_of(decoded_text(key_a_))[1]).substr(2, 8);
    key_lines[1] = patch_base64_line(key_lines[1], 2, id_of_a);
    EXPECT_EQ(verify(update(support::base64_encode(joined(key_lines)), prehashed_)), failed);

    // The trusted comment, and so the signed version, is covered by the global signature.
    auto signature_lines = lines_of(decoded_text(prehashed_));
    ASSERT_EQ(signature_lines.size(), 4u);
    // Only the trusted comment line changes, and the announced version moves with it, so the
    // version rule alone would pass. The failure shows that the signature covers the comment.
    signature_lines[2] = "trusted comment: timestamp:1700000000\tfile:setup.exe\tversion:1.2.4";
    EXPECT_EQ(verify(update(key_a_, support::base64_encode(joined(signature_lines)), "1.2.4")), failed);

    // An algorithm the verifier does not know.
    signature_lines = lines_of(decoded_text(prehashed_));
    // Overwrites the first two decoded bytes of the signature line and leaves the rest intact.
    signature_lines[1] = patch_base64_line(signature_lines[1], 0, "Zz");
    EXPECT_EQ(verify(update(key_a_, support::base64_encode(joined(signature_lines)))),
              "This signature algorithm is not supported by this implementation");
}

TEST_F(SignatureInterop, ChecksTheSignedVersionAfterTheSignature) {
    // The signature is sound, so the only remaining failure is the version: signed 1.2.3,
    // announced 1.2.4.
    EXPECT_EQ(verify(update(key_a_, prehashed_, "1.2.4")),
              "The update was signed for version 1.2.3 but the update endpoint announced version 1.2.4. The endpoint "
              "response may have been tampered with to force installing a different release.");

    // The tool's own trusted comment names no version.
    const std::string unversioned = signer_->sign("a", std::string(kInstaller), "timestamp:1700000000\tfile:setup.exe");
    // Without the require flag, a comment with no version item passes. With the flag set, the same
    // signature is refused.
    EXPECT_EQ(verify(update(key_a_, unversioned, "1.2.3", false)), "<success>");
    EXPECT_EQ(verify(update(key_a_, unversioned, "1.2.3", true)),
              "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
              "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");

    // A bad signature is reported before the version is looked at.
    EXPECT_EQ(verify(update(key_a_, by_b_, "9.9.9", true)),
              "The signature was created with a different key than the one provided");
}

TEST_F(SignatureInterop, ReportsBrokenTextsKeyFirst) {
    const std::string undecodable_prefix = "The signature ";
    const std::string undecodable_suffix =
        " could not be decoded, please check if it is a valid base64 string. The signature must be the contents of "
        "the `.sig` file generated by the Corvane bundler, as a string.";
    // Valid base64 of text holding a byte that is never UTF-8, used both as a key and as a
    // signature.
    const std::string not_utf8 = support::base64_encode("untrusted comment: \xff\n");
    // Decodes to UTF-8 text, but its second line is not minisign data.
    const std::string not_minisign = support::base64_encode("untrusted comment: x\nnot a key\n");
    // A newline inserted at character 40 of the key text, so the codec stops at offset 40. The
    // signature below gets a space at offset 10 in the same way.
    const std::string key_with_break = key_a_.substr(0, 40) + "\n" + key_a_.substr(40);
    const std::string signature_with_space = prehashed_.substr(0, 10) + " " + prehashed_.substr(10);

    // The public key: base64, then UTF-8 (naming the key text), then its minisign form, even
    // with a sound signature.
    EXPECT_EQ(verify(update(key_with_break, prehashed_)), "Invalid symbol 10, offset 40.");
    EXPECT_EQ(verify(update(not_utf8, prehashed_)), undecodable_prefix + not_utf8 + undecodable_suffix);
    EXPECT_EQ(verify(update(not_minisign, prehashed_)), "Invalid encoding in minisign data");

    // The signature, with a sound key.
    EXPECT_EQ(verify(update(key_a_, signature_with_space)), "Invalid symbol 32, offset 10.");
    EXPECT_EQ(verify(update(key_a_, not_utf8)), undecodable_prefix + not_utf8 + undecodable_suffix);
    EXPECT_EQ(verify(update(key_a_, not_minisign)), "Invalid encoding in minisign data");
    // Dropping the last of the four lines makes the signature fail as minisign data, before any
    // verification.
    auto three_lines = lines_of(decoded_text(prehashed_));
    three_lines.pop_back();
    EXPECT_EQ(verify(update(key_a_, support::base64_encode(joined(three_lines)))), "Invalid encoding in minisign data");

    // Both broken: the key's error.
    EXPECT_EQ(verify(update(key_with_break, signature_with_space)), "Invalid symbol 10, offset 40.");
    // The key is decoded and parsed before the signature, so its minisign error wins over the
    // signature's UTF-8 error.
    EXPECT_EQ(verify(update(not_minisign, not_utf8)), "Invalid encoding in minisign data");
}

}  // namespace
