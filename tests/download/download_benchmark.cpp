// Downloads and verifies a large signed installer from loopback with the plugin's
// download_update, then the same file with curl followed by `minisign -V`, and prints the
// throughput of both and this process's peak memory.
//
//   download-benchmark [size in MiB, default 200]
//
// The file is served by update-test-server in a process of its own, so the peak memory shown
// is the downloader's alone.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/updater/download.hpp"
#include "plugins/updater/update.hpp"
#include "support/base64.hpp"
#include "tests/download/signing.hpp"
#include "tests/fixtures/files.hpp"
#include "tests/fixtures/run_program.hpp"
#include "tests/fixtures/server_process.hpp"
#include "tests/fixtures/test_ca.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib_per_second(std::uint64_t bytes, double seconds) { return bytes / (1024.0 * 1024.0) / seconds; }

// Pseudo-random bytes, written in blocks so this process never holds the whole file.
void write_installer(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) try {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 200;
  const std::uint64_t size = mib * 1024 * 1024;

  download_tests::Signer signer;
  const fs::path root = signer.dir() / "www";
  fs::create_directories(root);
  const fs::path installer = root / "installer.exe";
  write_installer(installer, size);
  const std::string pubkey = signer.make_key("release");
  const std::string signature = signer.sign_file("release", installer, "timestamp:1\tversion:2.0.0");
  const fs::path signature_file = signer.dir() / "installer.exe.minisig";
  const auto signature_bytes = support::base64_decode(signature);
  fixtures::write_file(signature_file, std::string(signature_bytes->begin(), signature_bytes->end()));

  const fixtures::TestCa& ca = fixtures::TestCa::shared();
  fixtures::ServerProcess server({UPDATE_TEST_SERVER, "--root", root.string(), "--cert", ca.server().cert.string(),
                                  "--key", ca.server().key.string()});
  if (!server.port()) throw std::runtime_error("the file server did not start");
  const std::string url = server.url("/installer.exe");

  // The plugin: transfer, progress callbacks, verification.
  updater::Update update(*support::parse_url(url));
  update.signature = signature;
  update.version = "2.0.0";
  update.settings.config.pubkey = pubkey;
  update.settings.config.require_signed_version = true;
  const std::string pem = ca.ca_cert_pem();
  update.settings.client_hook = std::make_shared<const updater::ClientHookFn>([pem](support::ClientBuilder builder) {
    builder.add_root_certificate(*support::Certificate::from_pem(pem));
    return builder;
  });

  std::uint64_t chunks = 0, received = 0;
  double transfer_seconds = 0;
  const auto start = Clock::now();
  auto bytes = updater::download_update(
      update,
      [&](std::size_t length, std::optional<std::uint64_t>) {
        ++chunks;
        received += length;
      },
      [&] { transfer_seconds = seconds_since(start); });
  const double plugin_seconds = seconds_since(start);
  if (!bytes) throw std::runtime_error("download_update failed: " + bytes.error().message());
  if (bytes->size() != size) throw std::runtime_error("download_update returned the wrong size");
  *bytes = support::ByteBuffer();

  // curl to a file, then minisign on that file.
  const fs::path log = signer.dir() / "tools.log";
  const fs::path copy = signer.dir() / "curl-installer.exe";
  auto tool_start = Clock::now();
  fixtures::run_program({"curl", "-sS", "--fail", "--cacert", ca.ca_cert_path().string(), "-o", copy.string(), url},
                              log);
  const double curl_seconds = seconds_since(tool_start);
  tool_start = Clock::now();
  fixtures::run_program({"minisign", "-V", "-q", "-p", signer.public_key_path("release").string(), "-m",
                               copy.string(), "-x", signature_file.string()},
                              log);
  const double minisign_seconds = seconds_since(tool_start);

  rusage self{};
  getrusage(RUSAGE_SELF, &self);

  std::printf("installer: %llu MiB from %s\n", static_cast<unsigned long long>(mib), url.c_str());
  std::printf("download_update: %.3f s (transfer %.3f s, verification %.3f s), %.1f MiB/s, %llu chunks\n",
              plugin_seconds, transfer_seconds, plugin_seconds - transfer_seconds, mib_per_second(size, plugin_seconds),
              static_cast<unsigned long long>(chunks));
  std::printf("curl + minisign -V: %.3f s (curl %.3f s, minisign %.3f s), %.1f MiB/s\n", curl_seconds + minisign_seconds,
              curl_seconds, minisign_seconds, mib_per_second(size, curl_seconds + minisign_seconds));
  std::printf("peak memory of this process: %.1f MiB (installer %.1f MiB)\n", self.ru_maxrss / 1024.0,
              size / (1024.0 * 1024.0));
  return received == size ? 0 : 1;
} catch (const std::exception& e) {
  std::cerr << "download-benchmark: " << e.what() << "\n";
  return 1;
}
