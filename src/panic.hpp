#pragma once
// Unrecoverable failures of the application: a report on standard error and exit code 101.

#include <string>
#include <string_view>

namespace app {

inline constexpr int kPanicExitCode = 101;

// "thread '<name>' panicked:" and the message, each on a line of its own.
std::string panic_report(std::string_view thread_name, std::string_view message);

// Reports the panic of the calling thread and ends the process with exit code 101.
[[noreturn]] void panic(std::string_view message);

}  // namespace app
