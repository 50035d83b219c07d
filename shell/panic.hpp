#pragma once
// Panic reports: an unrecoverable failure is written to standard error as
// "thread '<name>' panicked:" and the message, each on a line of its own, and the process
// ends with exit code 101. The shell and the application report theirs the same way.

#include <string>
#include <string_view>

namespace shell {

inline constexpr int kPanicExitCode = 101;

// The calling thread's name in reports: the one it was given with set_current_thread_name,
// "main" for the process's first thread, "<unnamed>" for any other.
std::string current_thread_name();
void set_current_thread_name(std::string name);

std::string panic_report(std::string_view thread_name, std::string_view message);

// Writes the report for the calling thread and flushes standard error; ending the process is
// the caller's.
void report_panic(std::string_view message);

}  // namespace shell
