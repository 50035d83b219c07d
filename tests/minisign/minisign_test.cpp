/*
 * Checks that support::parse_minisign_public_key, parse_minisign_signature and verify_minisign
 * accept keys and signatures made by the minisign executable, and that they reject edited copies
 * with exact messages. SetUpTestSuite runs once for the suite. It makes key pairs a and b and
 * writes the payload to setup.exe. It then signs that file with a in the default and legacy (-l)
 * forms, and with b, all carrying kComment. Each test reads those files, splits them into lines,
 * changes a line or a decoded byte and joins the lines again. The test then compares the single
 * string that verify_error returns. The folder and its path are static, so every test shares them
 * until TearDownTestSuite drops the folder.
 */
#include "support/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "tests/fixtures/files.hpp"
#include "tests/fixtures/temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// The tab is part of the signed trusted comment, and each successful verify must give this exact
// text back.
constexpr const char* kComment = "file:setup.exe\tversion:1.2.3";

using fixtures::read_file;
using fixtures::write_file;

// Turns text into the byte vector that verify_minisign takes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// getline drops each '\n' but keeps a '\r'. A final newline adds no empty element, so a four-line
// signature file gives four entries.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line gets a '\n', the last one included, so join_lines(split_lines(t)) gives t back for
// text that ends in a newline.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Keys and signatures come from the minisign tool itself; the temporary folder
// holds only names this test chose, so the command lines need no escaping.
class MinisignInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An ASSERT in a static function only returns from that function, so a failure here stops
        // the rest of the setup.
        ASSERT_NO_THROW(folder_.emplace("minisign-test"));
        dir_ = folder_->path();
        // Paths are wrapped in single quotes for the shell; the folder holds only names this file
        // chose.
        run("-G -W -p '" + path("a.pub") + "' -s '" + path("a.key") + "'");
        run("-G -W -p '" + path("b.pub") + "' -s '" + path("b.key") + "'");
        write_file(dir_ / "setup.exe", payload());
        // An empty form gives the default signature, which the tests expect to carry algorithm
        // "ED". The "-l" form is expected to carry "Ed".
        sign("a.key", "prehashed.minisig", "");
        sign("a.key", "legacy.minisig", "-l");
        sign("b.key", "other.minisig", "");
    }

    static void TearDownTestSuite() { folder_.reset(); }

    // The explicit length lets the string hold the NUL byte instead of stopping at it.
    static std::string payload() { return std::string("MZ\x90\0installer payload\n", 21); }
    static std::string path(const std::string& name) { return (dir_ / name).string(); }
    static std::string text(const std::string& name) { return read_file(dir_ / name); }

    static void run(const std::string& arguments) {
        // stdin comes from /dev/null so the tool never waits for input, and output is discarded. A
        // non-zero exit status fails the setup.
        const std::string command = std::string(MINISIGN_EXECUTABLE) + " " + arguments + " >/dev/null 2>&1 </dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    static void sign(const std::string& key, const std::string& signature, const std::string& form) {
        run("-S " + form + " -s '" + path(key) + "' -m '" + path("setup.exe") + "' -x '" + path(signature) + "' -t '" +
            kComment + "'");
    }

    // On a parse failure this records a non-fatal failure and returns an empty key, so the calling
    // test carries on and fails at later comparisons.
    static support::MinisignPublicKey key(const std::string& name) {
        auto key = support::parse_minisign_public_key(text(name));
        EXPECT_TRUE(key.has_value()) << name;
        return key.value_or(support::MinisignPublicKey{});
    }

    static support::MinisignSignature signature(const std::string& signature_text) {
        auto signature = support::parse_minisign_signature(signature_text);
        EXPECT_TRUE(signature.has_value()) << signature_text;
        return signature.value_or(support::MinisignSignature{});
    }

    // Reduces parse and verify to one string: "parse: " plus the message when parsing fails,
    // "verified" on success, or the verify message. This lets the case tables compare plain
    // strings.
    static std::string verify_error(const support::MinisignPublicKey& key, const std::string& signature_text,
                                    std::string_view content) {
        const auto sig = support::parse_minisign_signature(signature_text);
        if (!sig) return "parse: " + sig.error().message();
        const auto result = support::verify_minisign(key, *sig, bytes_of(content));
        return result ? std::string("verified") : result.error().message();
    }

    static inline std::optional<fixtures::TempFolder> folder_;
    static inline fs::path dir_;
};

TEST_F(MinisignInterop, VerifiesPrehashedAndLegacySignaturesAndGivesTheTrustedComment) {
    const auto public_key = key("a.pub");
    EXPECT_EQ(std::string(public_key.algorithm.begin(), public_key.algorithm.end()), "Ed");

    // Both forms are checked against the same public key. Each must report its own algorithm,
    // match the key id and return kComment.
    for (const auto& [file, algorithm] : {std::pair{"prehashed.minisig", "ED"}, std::pair{"legacy.minisig", "Ed"}}) {
        const auto sig = signature(text(file));
        EXPECT_EQ(std::string(sig.algorithm.begin(), sig.algorithm.end()), algorithm) << file;
        EXPECT_EQ(sig.key_id, public_key.key_id) << file;
        const auto comment = support::verify_minisign(public_key, sig, bytes_of(payload()));
        ASSERT_TRUE(comment.has_value()) << file << ": " << comment.error().message();
        EXPECT_EQ(*comment, kComment);
    }
}

TEST_F(MinisignInterop, AcceptsCarriageReturnLineEnds) {
    std::string crlf_key;
    // Rebuilds each file with CRLF line ends; the public key and the legacy signature are both
    // converted.
    for (const auto& line : split_lines(text("a.pub"))) crlf_key += line + "\r\n";
    std::string crlf_signature;
    for (const auto& line : split_lines(text("legacy.minisig"))) crlf_signature += line + "\r\n";

    const auto public_key = support::parse_minisign_public_key(crlf_key);
    ASSERT_TRUE(public_key.has_value());
    const auto comment = support::verify_minisign(*public_key, signature(crlf_signature), bytes_of(payload()));
    ASSERT_TRUE(comment.has_value()) << comment.error().message();
    EXPECT_EQ(*comment, kComment);
}

TEST_F(MinisignInterop, RejectsOtherBytesOtherKeysAndTamperedComments) {
    const auto public_key = key("a.pub");
    const std::string other_bytes = payload() + "x";
    for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
        EXPECT_EQ(verify_error(public_key, text(file), other_bytes), "The signature verification failed") << file;
    }

    // A mismatch in either direction, b's key with a's signature or a's key with b's signature,
    // gives the key-id message before any signature check.
    const std::string different_key = "The signature was created with a different key than the one provided";
    EXPECT_EQ(verify_error(key("b.pub"), text("prehashed.minisig"), payload()), different_key);
    EXPECT_EQ(verify_error(public_key, text("other.minisig"), payload()), different_key);

    // The other key's signature relabelled with our key id: the id matches, the signature cannot.
    auto lines = split_lines(text("other.minisig"));
    // Bytes 0 and 1 of the decoded signature line are the algorithm (see relabel below), and the
    // key id starts at offset 2. Copying a's id there passes the id check and leaves only the
    // signature to fail.
    auto bin = *support::base64_decode(lines[1]);
    std::copy(public_key.key_id.begin(), public_key.key_id.end(), bin.begin() + 2);
    lines[1] = support::base64_encode(bin);
    EXPECT_EQ(verify_error(public_key, join_lines(lines), payload()), "The signature verification failed");

    // The trusted comment is covered by the global signature.
    for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
        lines = split_lines(text(file));
        // Only the version differs, so the failure can come only from the global signature over
        // this line.
        lines[2] = "trusted comment: file:setup.exe\tversion:9.9.9";
        EXPECT_EQ(verify_error(public_key, join_lines(lines), payload()), "The signature verification failed") << file;
    }

    // A broken global signature fails even though the bytes are signed correctly.
    lines = split_lines(text("prehashed.minisig"));
    auto global = *support::base64_decode(lines[3]);
    global[0] ^= 1;
    lines[3] = support::base64_encode(global);
    EXPECT_EQ(verify_error(public_key, join_lines(lines), payload()), "The signature verification failed");
}

TEST_F(MinisignInterop, RejectsBrokenSignatureTexts) {
    const auto lines = split_lines(text("prehashed.minisig"));
    // The expected layout is an untrusted comment, the signature, the trusted comment and the
    // global signature.
    ASSERT_EQ(lines.size(), 4u);
    const auto edit = [&](std::size_t index, const std::string& replacement) {
        auto copy = lines;
        copy[index] = replacement;
        return join_lines(copy);
    };
    // Rewrites the two algorithm bytes of the decoded signature line and encodes it again, leaving
    // the key id and signature bytes unchanged.
    const auto relabel = [&](const char* algorithm) {
        auto bin = *support::base64_decode(lines[1]);
        bin[0] = static_cast<std::uint8_t>(algorithm[0]);
        bin[1] = static_cast<std::uint8_t>(algorithm[1]);
        return edit(1, support::base64_encode(bin));
    };

    // Each structural fault below gives this same generic message, with verify_error's "parse: "
    // prefix.
    const std::string encoding = "parse: Invalid encoding in minisign data";
    const std::pair<std::string, std::string> cases[] = {
        {"", encoding},
        {lines[0] + "\n" + lines[1] + "\n", encoding},                  // truncated
        {join_lines({lines[0], lines[1], lines[3]}), encoding},         // no trusted comment line
        {edit(2, "trusted comment:" + lines[2].substr(17)), encoding},  // prefix without its space
        {edit(1, lines[1] + "!"), encoding},                            // bad base64
        {edit(1, lines[1] + " "), encoding},                            // trailing space
        {edit(1, lines[1].substr(0, lines[1].size() - 4)), encoding},   // signature too short
        {edit(3, lines[3].substr(0, lines[3].size() - 4)), encoding},   // global signature too short
        {relabel("Ex"), "parse: This signature algorithm is not supported by this implementation"},
        // The relabelled legacy form parses, but the prehashed signature does not verify as legacy.
        {relabel("Ed"), "The signature verification failed"},
    };
    const auto public_key = key("a.pub");
    for (const auto& [signature_text, error] : cases) {
        EXPECT_EQ(verify_error(public_key, signature_text, payload()), error) << signature_text;
    }
}

TEST_F(MinisignInterop, RejectsBrokenPublicKeyTexts) {
    const auto lines = split_lines(text("a.pub"));
    ASSERT_EQ(lines.size(), 2u);
    // Decoded key bytes 0 and 1 hold the algorithm, so changing byte 1 gives a tag the parser does
    // not know.
    auto bin = *support::base64_decode(lines[1]);
    bin[1] = 'x';
    const std::string unknown_algorithm = lines[0] + "\n" + support::base64_encode(bin) + "\n";

    const std::string encoding = "Invalid encoding in minisign data";
    const std::pair<std::string, std::string> cases[] = {
        {"", encoding},
        {lines[1] + "\n", encoding},  // the key line alone is read as the comment
        {lines[0] + "\n", encoding},
        {lines[0] + "\n" + lines[1].substr(0, lines[1].size() - 4) + "\n", encoding},
        {lines[0] + "\n" + lines[1] + "A\n", encoding},
        {unknown_algorithm, "This signature algorithm is not supported by this implementation"},
    };
    for (const auto& [key_text, error] : cases) {
        const auto parsed = support::parse_minisign_public_key(key_text);
        ASSERT_FALSE(parsed.has_value()) << key_text;
        EXPECT_EQ(parsed.error().message(), error) << key_text;
    }

    // A key value of a kind no signature form fits.
    auto public_key = key("a.pub");
    // A key carrying the prehashed tag "ED" parses, but verify refuses it with its own message.
    public_key.algorithm = {'E', 'D'};
    EXPECT_EQ(verify_error(public_key, text("prehashed.minisig"), payload()), "Unexpected signature algorithm");
}

}  // namespace
