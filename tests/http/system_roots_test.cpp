// The client finds the system's trusted roots on each common layout, and trusts the folder of
// hash-named links and the bundle together, as OpenSSL's default paths do: a folder of hashed
// links, a folder holding only a bundle, both, links that dangle, SSL_CERT_FILE and SSL_CERT_DIR. Each case runs the
// real client in a child process with a clean environment; the layouts that replace OpenSSL's
// default folder do so by a bind mount in a private mount namespace, so the machine's own
// folder is never touched.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/files.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/run_program.hpp"
#include "tests/fixtures/temp_folder.hpp"
#include "tests/fixtures/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::hashed_root_folder;
using fixtures::HttpsServer;
using fixtures::TestCa;

const TestCa& ca() { return TestCa::shared(); }

// The system's own bundle as OpenSSL's default file names it; empty when there is none.
std::string system_bundle() {
    std::error_code error;
    if (!fs::is_regular_file(X509_get_default_cert_file(), error)) return {};
    return fixtures::read_file(X509_get_default_cert_file());
}

// Where a folder put over OpenSSL's default folder must keep the bundle for OpenSSL's default
// file to find it there.
fs::path default_file_within_default_folder() {
    const fs::path folder = fs::weakly_canonical(X509_get_default_cert_dir());
    const fs::path file = fs::weakly_canonical(X509_get_default_cert_file());
    const fs::path relative = file.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..")
        throw std::runtime_error("OpenSSL's default file " + file.string() + " is not inside its default folder " +
                                 folder.string() + "; this test expects the common layout");
    return relative;
}

// Writes the system's bundle, with the test CA appended when asked, where OpenSSL's default
// file expects it once `folder` is put over OpenSSL's default folder.
fs::path with_default_bundle(const fs::path& folder, bool with_test_ca) {
    const fs::path bundle = folder / default_file_within_default_folder();
    fs::create_directories(bundle.parent_path());
    fixtures::write_file(bundle, system_bundle() + (with_test_ca ? ca().ca_cert_pem() : std::string()));
    return folder;
}

// A folder holding only a bundle: the layout of systems that keep no hashed links.
fs::path bundle_only_folder(const fs::path& folder, bool with_test_ca) {
    fs::create_directories(folder);
    return with_default_bundle(folder, with_test_ca);
}

// Hash-named links whose targets are gone: the system's folder mounted without the place its
// links point into.
fs::path dangling_hashed_folder(const fs::path& folder) {
    const fs::path elsewhere = folder.string() + ".elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(ca().ca_cert_path(), elsewhere / "root.crt");
    hashed_root_folder(folder, elsewhere / "root.crt");
    fs::remove_all(elsewhere);
    return folder;
}

struct Layout {
    // Put over OpenSSL's default folder, in a private mount namespace.
    std::optional<fs::path> default_folder;
    std::optional<fs::path> cert_file;  // SSL_CERT_FILE
    std::optional<fs::path> cert_dir;   // SSL_CERT_DIR
};

// The command prefix that runs a program with `folder` put over OpenSSL's default folder, in a
// private mount namespace. Fails the test, saying why, when no such namespace can be made here.
std::vector<std::string> over_default_folder(const fs::path& folder, const fs::path& log) {
    std::vector<std::string> prefix = {"unshare",
                                       "--mount",
                                       "--propagation",
                                       "private",
                                       "sh",
                                       "-c",
                                       "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                       "sh",
                                       folder.string(),
                                       X509_get_default_cert_dir()};
    std::vector<std::string> check = prefix;
    check.push_back("true");
    try {
        fixtures::run_program(check, log);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(
            "could not put a folder over OpenSSL's default folder in a private mount namespace "
            "(unshare -m and mount --bind need root or CAP_SYS_ADMIN): " +
            std::string(error.what()));
    }
    return prefix;
}

// The probe's output: one line per attempt.
std::string fetch_with(const Layout& layout, const std::string& url, const fs::path& log) {
    std::vector<std::string> command = {"env", "-u", "SSL_CERT_FILE", "-u", "SSL_CERT_DIR"};
    if (layout.cert_file) command.push_back("SSL_CERT_FILE=" + layout.cert_file->string());
    if (layout.cert_dir) command.push_back("SSL_CERT_DIR=" + layout.cert_dir->string());
    if (layout.default_folder) {
        auto prefix = over_default_folder(*layout.default_folder, log);
        command.insert(command.end(), prefix.begin(), prefix.end());
    }
    command.insert(command.end(), {FETCH_PROBE, url});
    fixtures::run_program(command, log);
    return fixtures::read_file(log);
}

TEST(SystemRoots, EachCommonLayoutIsTrustedAndNothingElse) {
    HttpsServer server(ca().server());
    server.fallback([](const fixtures::Request&) { return fixtures::Response::text(200, "hi"); });
    const std::string url = server.url();
    fixtures::TempFolder work("system-roots");
    const fs::path bundle_with_ca = work.path() / "bundle.pem";
    fixtures::write_file(bundle_with_ca, ca().ca_cert_pem());

    const std::string accepted = "status 200\nstatus 200\n";
    const std::string refused = "error error sending request for url (" + url + ")\n";
    struct Case {
        const char* what;
        Layout layout;
        std::string expected;
    };
    const fs::path test_root = ca().ca_cert_path();
    const fs::path other_root = ca().self_signed().cert;
    const fs::path& w = work.path();
    const std::vector<Case> cases = {
        {"the default folder holds hashed links", {hashed_root_folder(w / "hashed", test_root), {}, {}}, accepted},
        {"the default folder holds only a bundle", {bundle_only_folder(w / "with", true), {}, {}}, accepted},
        {"SSL_CERT_FILE names a bundle", {{}, bundle_with_ca, {}}, accepted},
        {"SSL_CERT_DIR names hashed links", {{}, {}, hashed_root_folder(w / "dir", test_root)}, accepted},
        {"hashed links lack the root, the default bundle holds it",
         {with_default_bundle(hashed_root_folder(w / "appended", other_root), true), {}, {}},
         accepted},
        {"every hashed link dangles, the default bundle holds the root",
         {with_default_bundle(dangling_hashed_folder(w / "dangling"), true), {}, {}},
         accepted},
        {"SSL_CERT_DIR names hashed links without the root, the default bundle holds it",
         {bundle_only_folder(w / "beside", true), {}, hashed_root_folder(w / "dir-other", other_root)},
         accepted},
        {"the system's own roots only", {}, refused + refused},
        {"the default folder holds only a bundle without the root",
         {bundle_only_folder(w / "without", false), {}, {}},
         refused + refused},
        {"hashed links lack the root, and so does the default bundle",
         {with_default_bundle(hashed_root_folder(w / "neither", other_root), false), {}, {}},
         refused + refused},
    };
    int run = 0;
    for (const auto& c : cases) {
        const auto log = work.path() / ("probe-" + std::to_string(run++) + ".log");
        EXPECT_EQ(fetch_with(c.layout, url, log), c.expected) << c.what;
    }
}

}  // namespace
