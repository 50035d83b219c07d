#pragma once
// Starting a program for a test: its standard output and error go to files, its exit is
// waited for with a time limit, and windows it shows can be looked for with xdotool.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/files.hpp"
#include "tests/fixtures/temp_folder.hpp"

extern char** environ;

namespace testing_support {

using fixtures::read_file;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir : public fixtures::TempFolder {
public:
    TempDir() : TempFolder("ovalin-test") {}
};

class ChildProcess {
public:
    // `env` entries are added to (or replace those of) this process's environment.
    ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& output_dir)
        : out_(output_dir / "stdout"), err_(output_dir / "stderr") {
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto eq = text.find('=');
            if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
        for (const auto& [key, value] : env) merged[key] = value;
        std::vector<std::string> env_text;
        for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
        std::vector<char*> envp, args;
        for (auto& text : env_text) envp.push_back(text.data());
        envp.push_back(nullptr);
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code, or nothing while it still runs (or when it died of a signal).
    std::optional<int> poll() {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
        return std::nullopt;
    }
    bool finished() {
        poll();
        return status_.has_value();
    }

    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!finished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return poll();
    }

    void terminate() {
        if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
    }

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a shell command and gives its standard output.
inline std::string command_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

// Ids of the visible windows whose name matches (case-insensitively, as xdotool does).
inline std::vector<std::string> visible_windows(const std::string& name) {
    std::istringstream lines(command_output("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null"));
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

}  // namespace testing_support
