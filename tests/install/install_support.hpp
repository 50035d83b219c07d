#pragma once
// Shared pieces of the installation tests: scratch folders under the build tree
// (TMPDIR points there for the whole run), environment overrides, and a script
// that records the arguments it was started with.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/fixtures/files.hpp"
#include "tests/fixtures/temp_folder.hpp"

#ifndef INSTALL_TEST_SCRATCH
#error "INSTALL_TEST_SCRATCH must name the tests' scratch folder"
#endif

namespace install_test {

namespace fs = std::filesystem;

// Runs before any test: nothing the tests start may write to the real temp folder.
inline const fs::path& scratch_root() {
    static const fs::path root = [] {
        fs::path path = INSTALL_TEST_SCRATCH;
        fs::create_directories(path);
        ::setenv("TMPDIR", path.c_str(), 1);
        return path;
    }();
    return root;
}
inline const bool scratch_ready = !scratch_root().empty();

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh folder under the scratch root, removed with everything in it.
class TempFolder : public fixtures::TempFolder {
public:
    explicit TempFolder(const std::string& tag) : fixtures::TempFolder(tag, scratch_root()) {}
};

using fixtures::read_file;
using fixtures::write_file;

inline void write_script(const fs::path& path, const std::string& content) {
    write_file(path, content);
    fs::permissions(path, fs::perms::owner_all);
}

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A shell script that writes each of its arguments on a line of `out`, then a
// last line "session <id>" naming its session. The file appears whole.
inline std::string recording_script(const fs::path& out) {
    const std::string target = shell_quote(out.string());
    return "#!/bin/sh\n"
           "tmp=" +
           target +
           ".part\n"
           ": > \"$tmp\"\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$tmp\"; done\n"
           "sid=$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)\n"
           "echo \"session $sid\" >> \"$tmp\"\n"
           "mv \"$tmp\" " +
           target + "\n";
}

// Waits (up to 20 s) for the file a detached program writes, then its lines.
inline std::vector<std::string> read_lines_when_done(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The recorded arguments without the session line; `detached` tells whether the
// program ran in a session other than ours.
struct Recorded {
    std::vector<std::string> arguments;
    bool detached = false;
};
inline Recorded read_recorded(const fs::path& path) {
    Recorded recorded;
    recorded.arguments = read_lines_when_done(path);
    if (!recorded.arguments.empty() && recorded.arguments.back().starts_with("session ")) {
        const auto session = recorded.arguments.back().substr(8);
        recorded.detached = session != std::to_string(::getsid(0));
        recorded.arguments.pop_back();
    }
    return recorded;
}

// Entries directly in `folder` whose names start with `prefix`, sorted.
inline std::vector<fs::path> entries_with_prefix(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace install_test
