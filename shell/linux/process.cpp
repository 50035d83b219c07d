/*
 * Reads this process's executable path and arguments from /proc, and offers three ways to exit
 * that differ in what runs before the process ends.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/platform.hpp"

namespace shell {

std::expected<std::filesystem::path, std::error_code> current_executable() {
    // The static lambda runs once on the first call, and its result, an error included, is
    // returned from then on.
    static const std::expected<std::filesystem::path, std::error_code> found =
        []() -> std::expected<std::filesystem::path, std::error_code> {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::unexpected(error);
        return path;
    }();
    return found;
}

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // Arguments are NUL-separated and the last one ends in a NUL; stopping at the end of the text
    // keeps that final NUL from adding an empty argument.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

void exit_process(int code) {
    // Flushes every stdio stream, then `_exit` skips atexit handlers and static destructors.
    std::fflush(nullptr);
    ::_exit(code);
}

void exit_process_unflushed(int code) { std::_Exit(code); }

// `std::exit` runs atexit handlers and static destructors and flushes streams.
void exit_process_with_handlers(int code) { std::exit(code); }

}  // namespace shell
