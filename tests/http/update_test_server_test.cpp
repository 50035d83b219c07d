#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "tests/fixtures/test_ca.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts the program with stdout on a pipe and reads the port it prints.
class RunningServer {
 public:
  explicit RunningServer(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    args.insert(args.begin(), UPDATE_TEST_SERVER);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&pid_, UPDATE_TEST_SERVER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the server");
    }
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char c = 0;
    while (poll(&fd, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~RunningServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  std::string url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Sends SIGTERM and returns the exit status, or -1 when it did not end within 5 s.
  int stop() {
    kill(pid_, SIGTERM);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(UpdateTestServer, ServesTheFolderLogsTargetsAndStopsOnTerm) {
  const auto& ca = fixtures::TestCa::shared();
  fs::path base = ca.dir() / "update-test-server";
  fs::path root = base / "www";
  std::string installer(200 * 1024, '\0');
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7);
  write_file(root / "latest.json", R"({"version":"9.9.9"})");
  write_file(root / "files" / "installer.exe", installer);
  write_file(base / "secret.txt", "outside the folder");
  fs::path log = base / "requests.log";

  RunningServer server({"--root", root.string(), "--cert", ca.server().cert.string(), "--key",
                        ca.server().key.string(), "--log", log.string()});
  ASSERT_GT(server.port(), 0);

  support::ClientBuilder builder;
  builder.no_proxy().add_root_certificate(*support::Certificate::from_pem(ca.ca_cert_pem()));
  auto client = builder.build();
  ASSERT_TRUE(client);

  auto manifest = client->get(server.url("/latest.json?current=1.0.0"));
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->status(), 200);
  EXPECT_EQ(manifest->header("Content-Type"), "application/json");
  EXPECT_EQ((*manifest->json())["version"], "9.9.9");

  auto download = client->get(server.url("/files/installer.exe"));
  ASSERT_TRUE(download) << download.error().message();
  EXPECT_EQ(download->content_length(), installer.size());
  auto bytes = download->bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer);

  for (std::string target : {"/missing.json", "/%2e%2e/secret.txt", "/files"}) {
    auto refused = client->get(server.url(target));
    ASSERT_TRUE(refused) << target;
    EXPECT_EQ(refused->status(), 404) << target;
  }

  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(read_lines(log),
            (std::vector<std::string>{"/latest.json?current=1.0.0", "/files/installer.exe",
                                      "/missing.json", "/%2e%2e/secret.txt", "/files"}));
}

}  // namespace
