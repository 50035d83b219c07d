#include "tests/download/signing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/base64.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace download_tests {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void run_program(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& a : args) command += a + " ";
    std::string output;
    try {
      output = read_file(log);
    } catch (...) {
    }
    throw std::runtime_error("failed: " + command + "\n" + output);
  }
}

Signer::Signer() {
  std::string pattern = (fs::temp_directory_path() / "download-signing-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  dir_ = pattern;
}

Signer::~Signer() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Signer::make_key(const std::string& name) {
  run_program({"minisign", "-G", "-W", "-f", "-p", public_key_path(name).string(), "-s",
               (dir_ / (name + ".key")).string()},
              dir_ / "minisign.log");
  return support::base64_encode(read_file(public_key_path(name)));
}

std::string Signer::sign_file(const std::string& key, const fs::path& file, const std::string& trusted_comment,
                              bool legacy) {
  const fs::path signature = dir_ / ("signature-" + std::to_string(++counter_) + ".minisig");
  std::vector<std::string> args = {"minisign", "-S"};
  if (legacy) args.push_back("-l");
  args.insert(args.end(), {"-s", (dir_ / (key + ".key")).string(), "-m", file.string(), "-x", signature.string(),
                           "-t", trusted_comment});
  run_program(args, dir_ / "minisign.log");
  return support::base64_encode(read_file(signature));
}

std::string Signer::sign(const std::string& key, std::string_view bytes, const std::string& trusted_comment,
                         bool legacy) {
  const fs::path file = dir_ / ("payload-" + std::to_string(++counter_) + ".bin");
  write_file(file, bytes);
  return sign_file(key, file, trusted_comment, legacy);
}

}  // namespace download_tests
