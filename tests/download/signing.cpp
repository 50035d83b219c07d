/*
 * Drives the minisign command-line tool to make key pairs and signatures inside the Signer's
 * folder, then reads the produced files back and base64-encodes them whole. Every run appends its
 * output to one shared log, and a per-object counter gives each payload and signature file a fresh
 * name.
 */
#include "tests/download/signing.hpp"

#include <vector>

#include "support/base64.hpp"
#include "tests/fixtures/files.hpp"
#include "tests/fixtures/run_program.hpp"

namespace fs = std::filesystem;

namespace download_tests {

using fixtures::read_file;
using fixtures::run_program;
using fixtures::write_file;

std::string Signer::make_key(const std::string& name) {
    run_program(
        {"minisign", "-G", "-W", "-f", "-p", public_key_path(name).string(), "-s", (dir() / (name + ".key")).string()},
        dir() / "minisign.log");
    return support::base64_encode(read_file(public_key_path(name)));
}

std::string Signer::sign_file(const std::string& key, const fs::path& file, const std::string& trusted_comment,
                              bool legacy) {
    // The counter is shared with sign, so a payload and its signature get different numbers: the
    // first sign call writes payload-1.bin, then signature-2.minisig.
    const fs::path signature = dir() / ("signature-" + std::to_string(++counter_) + ".minisig");
    std::vector<std::string> args = {"minisign", "-S"};
    if (legacy) args.push_back("-l");
    args.insert(args.end(), {"-s", (dir() / (key + ".key")).string(), "-m", file.string(), "-x", signature.string(),
                             "-t", trusted_comment});
    run_program(args, dir() / "minisign.log");
    return support::base64_encode(read_file(signature));
}

std::string Signer::sign(const std::string& key, std::string_view bytes, const std::string& trusted_comment,
                         bool legacy) {
    const fs::path file = dir() / ("payload-" + std::to_string(++counter_) + ".bin");
    write_file(file, bytes);
    return sign_file(key, file, trusted_comment, legacy);
}

}  // namespace download_tests
