// The plugin's download and verification of a large signed installer beside what a user could
// run instead, all against one nginx on loopback HTTPS, in rounds that take turns:
//
//   floor   curl -o /dev/null            the transfer alone, as fast as the server gives it
//   peer    curl -o file && minisign -V  the shell one-liner
//   plugin  download_update              in a process of its own, for its peak memory
//   memory  libcurl into a buffer        what a user would write instead of the plugin: the
//                                        transfer into a buffer that doubles as it fills, nothing
//                                        hashed or verified, in a process of its own so that it
//                                        pays for fresh memory as the plugin does
//
// then a download through the real web host with every event delivered to a page listener,
// timing how long the GTK main loop is kept from running. Prints the medians and ends with
//
//   download: ratio-to-floor R1 ratio-to-peer R2 peak-over-installer M MiB main-loop-gap G ms ratio-to-memory R3
//
//   download-benchmark [--size MiB (200)] [--runs N (5)]
//   download-benchmark --child URL SIGNATURE PUBKEY VERSION   (one plugin run; prints seconds)
//   download-benchmark --memory-child URL CA_FILE BYTES       (one memory reference run; prints seconds)

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/check_decision.hpp"
#include "plugins/updater/download.hpp"
#include "support/base64.hpp"
#include "tests/download/signing.hpp"
#include "tests/fixtures/files.hpp"
#include "tests/fixtures/nginx_server.hpp"
#include "tests/fixtures/run_program.hpp"
#include "tests/fixtures/test_ca.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

double timed_run(const std::vector<std::string>& args, const fs::path& log) {
    const auto start = Clock::now();
    fixtures::run_program(args, log);
    return seconds_since(start);
}

struct ChildRun {
    double seconds = 0;
    double peak_mib = 0;
};

// Runs this program with `args`, its output to `out`; the peak resident memory comes from the
// kernel's account of the child.
ChildRun run_child(const std::vector<std::string>& args, const fs::path& out) {
    const rusage usage = fixtures::run_program(args, out);
    return {std::stod(fixtures::read_file(out)), usage.ru_maxrss / 1024.0};
}

// One plugin run in this process: nothing but the download and its verification.
int child_main(const std::string& url, const std::string& signature, const std::string& pubkey,
               const std::string& version) {
    updater::Update update(*support::parse_url(url));
    update.signature = signature;
    update.version = version;
    update.settings.config.pubkey = pubkey;
    update.settings.config.require_signed_version = true;
    std::uint64_t received = 0;
    const auto start = Clock::now();
    auto bytes = updater::download_update(
        update, [&](std::size_t length, std::optional<std::uint64_t>) { received += length; }, [] {});
    const double seconds = seconds_since(start);
    if (!bytes) {
        std::cout << "download_update failed: " << bytes.error().message() << "\n";
        return 1;
    }
    if (bytes->size() != received) return 1;
    std::cout << seconds << "\n";
    return 0;
}

// One memory reference run in this process. The buffer doubles its capacity itself rather than
// leave the growth factor to the standard library.
int memory_child_main(const std::string& url, const std::string& ca_file, std::uint64_t size) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    std::vector<char> body;
    const auto start = Clock::now();
    CURL* curl = curl_easy_init();
    if (!curl) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t one, std::size_t count, void* user) {
            const std::size_t length = one * count;
            auto& buffer = *static_cast<std::vector<char>*>(user);
            if (buffer.size() + length > buffer.capacity())
                buffer.reserve(std::max(2 * buffer.capacity(), buffer.size() + length));
            buffer.insert(buffer.end(), data, data + length);
            return length;
        });
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    const double seconds = seconds_since(start);
    if (result != CURLE_OK) {
        std::cout << "the transfer failed: " << curl_easy_strerror(result) << "\n";
        return 1;
    }
    if (body.size() != size) {
        std::cout << "received " << body.size() << " bytes of " << size << "\n";
        return 1;
    }
    std::cout << seconds << "\n";
    return 0;
}

struct LoopRun {
    double longest_gap_ms = 0;
    std::uint64_t events = 0;
};

// The web host probe downloads the installer with its events going to a page listener, and
// answers how long the main loop was kept from running meanwhile.
LoopRun run_through_web_host(const fs::path& work, const fs::path& ca_file, const std::string& url,
                             const std::string& signature, const std::string& pubkey, std::uint64_t size) {
    const nlohmann::json args = {{"url", url}, {"signature", signature}, {"pubkey", pubkey}, {"version", "2.0.0"}};
    const std::string script = "const args = " + args.dump() + ";\n" + R"JS(
const core = window.__CORVANE__.core;
let events = 0, bytes = 0;
const channel = new core.Channel();
channel.onmessage = (message) => {
  events++;
  if (message.event === "Progress") bytes += message.data.chunkLength;
};
const size = await core.invoke("plugin:probe|download", { ...args, onEvent: channel });
const gap = await core.invoke("plugin:probe|loop_gap", {});
return { size, events, bytes, gap };
)JS";
    fixtures::write_file(work / "script.js", script);

    std::string command = "XDG_DATA_HOME='" + (work / "data").string() + "' XDG_CACHE_HOME='" +
                          (work / "cache").string() + "' SSL_CERT_FILE='" + ca_file.string() + "' ";
    if (!std::getenv("DISPLAY")) command += "xvfb-run -a -s '-screen 0 1280x800x24' ";
    command += "'" WEBHOST_PROBE "' --script '" + (work / "script.js").string() + "' > '" +
               (work / "probe.out").string() + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the web host probe failed: " + fixtures::read_file(work / "probe.out"));

    std::istringstream lines(fixtures::read_file(work / "probe.out"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("RESULT ")) continue;
        const auto result = nlohmann::json::parse(line.substr(7));
        if (result.at("size") != size || result.at("bytes") != size)
            throw std::runtime_error("the page did not see the whole download: " + line);
        return {result.at("gap").get<double>(), result.at("events").get<std::uint64_t>()};
    }
    throw std::runtime_error("the web host probe gave no result: " + fixtures::read_file(work / "probe.out"));
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 5 && std::string(argv[1]) == "--memory-child")
        return memory_child_main(argv[2], argv[3], std::stoull(argv[4]));

    std::uint64_t mib = 200;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--size")
            mib = std::stoull(argv[i + 1]);
        else if (flag == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
        else
            throw std::runtime_error("unknown argument " + flag);
    }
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
    fixtures::NginxServer server(root, ca.server());
    const std::string url = server.url("/installer.exe");
    const std::string cacert = ca.ca_cert_path().string();
    const fs::path log = signer.dir() / "tools.log";
    const fs::path copy = signer.dir() / "curl-installer.exe";
    const fs::path child_out = signer.dir() / "child.out";
    const std::string self = fs::canonical("/proc/self/exe").string();
    // The plugin trusts the test CA the way a system trust store is set up.
    setenv("SSL_CERT_FILE", cacert.c_str(), 1);

    std::printf("installer: %llu MiB from nginx at %s, %d runs each\n", static_cast<unsigned long long>(mib),
                url.c_str(), runs);
    std::vector<double> floor, peer, plugin, peaks, memory;
    for (int run = 0; run < runs; ++run) {
        floor.push_back(timed_run({"curl", "-sS", "--fail", "--cacert", cacert, "-o", "/dev/null", url}, log));

        fs::remove(copy);
        peer.push_back(timed_run({"curl", "-sS", "--fail", "--cacert", cacert, "-o", copy.string(), url}, log) +
                       timed_run({"minisign", "-V", "-q", "-p", signer.public_key_path("release").string(), "-m",
                                  copy.string(), "-x", signature_file.string()},
                                 log));

        const ChildRun child = run_child({self, "--child", url, signature, pubkey, "2.0.0"}, child_out);
        plugin.push_back(child.seconds);
        peaks.push_back(child.peak_mib);

        memory.push_back(run_child({self, "--memory-child", url, cacert, std::to_string(size)}, child_out).seconds);
        std::printf("run %d: floor %.3f s, peer %.3f s, plugin %.3f s (peak %.1f MiB), memory %.3f s\n", run + 1,
                    floor.back(), peer.back(), plugin.back(), peaks.back(), memory.back());
        std::fflush(stdout);
    }
    fs::remove(copy);

    std::vector<double> gaps;
    std::uint64_t events = 0;
    for (int run = 0; run < runs; ++run) {
        const fs::path work = signer.dir() / ("web-host-" + std::to_string(run));
        fs::create_directories(work);
        const LoopRun loop = run_through_web_host(work, ca.ca_cert_path(), url, signature, pubkey, size);
        gaps.push_back(loop.longest_gap_ms);
        events = loop.events;
        std::printf("web host run %d: %llu events to the page, longest main-loop gap %.1f ms\n", run + 1,
                    static_cast<unsigned long long>(loop.events), loop.longest_gap_ms);
        std::fflush(stdout);
    }

    const double floor_s = median(floor), peer_s = median(peer), plugin_s = median(plugin), memory_s = median(memory);
    const double peak = median(peaks), gap = median(gaps);
    const double installer_mib = size / kMiB;
    std::printf("floor  (curl -o /dev/null):          %.3f s, %.0f MiB/s\n", floor_s, installer_mib / floor_s);
    std::printf("peer   (curl -o file && minisign -V): %.3f s, %.0f MiB/s\n", peer_s, installer_mib / peer_s);
    std::printf("plugin (download_update + verify):    %.3f s, %.0f MiB/s, peak memory %.1f MiB\n", plugin_s,
                installer_mib / plugin_s, peak);
    std::printf("memory (libcurl, doubling buffer):    %.3f s, %.0f MiB/s\n", memory_s, installer_mib / memory_s);
    std::printf("web host: %llu events, longest main-loop gap %.1f ms (median of the runs' longest)\n",
                static_cast<unsigned long long>(events), gap);
    std::printf(
        "download: ratio-to-floor %.2f ratio-to-peer %.2f peak-over-installer %.0f MiB main-loop-gap %.0f ms "
        "ratio-to-memory %.2f\n",
        plugin_s / floor_s, peer_s / plugin_s, std::max(0.0, peak - installer_mib), gap, plugin_s / memory_s);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "download-benchmark: " << e.what() << "\n";
    return 1;
}
