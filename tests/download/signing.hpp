#pragma once

// Keys and signatures made by the minisign tool in a temporary folder, handed out in the
// forms the updater is configured with: base64 text of the public-key file and of the
// signature file.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/fixtures/temp_folder.hpp"

namespace download_tests {

class Signer {
public:
    // Makes the folder; throws std::runtime_error when it cannot.
    Signer() = default;

    const std::filesystem::path& dir() const { return folder_.path(); }

    // Makes an unencrypted key pair `name` and returns its public key, base64-encoded.
    std::string make_key(const std::string& name);

    // Signs the file with the key `name` (prehashed unless `legacy`) and returns the signature
    // file, base64-encoded.
    std::string sign_file(const std::string& key, const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy = false);
    // Writes `bytes` to a file in the folder and signs it.
    std::string sign(const std::string& key, std::string_view bytes, const std::string& trusted_comment,
                     bool legacy = false);

    std::filesystem::path public_key_path(const std::string& name) const { return dir() / (name + ".pub"); }

private:
    fixtures::TempFolder folder_{"download-signing"};
    int counter_ = 0;
};

}  // namespace download_tests
