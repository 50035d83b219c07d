#pragma once
// The operating-system services the application, the shell and its plugins use, in one place.
//
// This is the stand-in for the services the desktop system provides its programs. Each
// function says what the desktop system provides and what this Linux build does instead;
// the Linux implementation lives in shell/linux/. Nothing outside that folder calls the
// system for these services directly.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace shell {

// --- Environment ---------------------------------------------------------------------------

// An environment variable's raw bytes; none when unset. The desktop system keeps the
// process's environment block; this Linux build reads the C library's environment.
std::optional<std::string> environment_variable(const std::string& name);

// The folder for temporary files. The desktop system answers from its temporary-path
// variables; this Linux build takes the first of TMPDIR, TMP, TEMP and TEMPDIR that is set
// and not empty, else /tmp. It is not checked for existence.
std::filesystem::path temp_dir();

// --- The running process -------------------------------------------------------------------

// Path of the running executable. The desktop system names the module file the process was
// started from; this Linux build reads /proc/self/exe once per process, and every later call
// answers from that first lookup.
std::expected<std::filesystem::path, std::error_code> current_executable();

// The arguments the process was started with, the program name first. The desktop system
// keeps the process's command line; this Linux build reads /proc/self/cmdline.
std::vector<std::string> command_line_arguments();

// Ends the process at once with `code`, after flushing the C streams; no destructors or exit
// handlers run, so worker threads cannot trip over them. This Linux build calls _exit.
[[noreturn]] void exit_process(int code);

// Ends the process at once with `code` and flushes nothing: for failures whose report the
// caller has already flushed. This Linux build calls _Exit.
[[noreturn]] void exit_process_unflushed(int code);

// Ends the process with `code` the way returning from main does: exit handlers and static
// destructors run and the C streams are flushed. This Linux build calls exit.
[[noreturn]] void exit_process_with_handlers(int code);

// --- Threads -------------------------------------------------------------------------------

// Whether the calling thread is the process's first thread, the one the window system's
// loop must run on. The desktop system tells its main thread apart; this Linux build
// compares the thread id with the process id.
bool is_main_thread();

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it to end.
// `body` must not throw. The error is the system's error code when the thread could not be
// created. This Linux build uses POSIX threads.
std::expected<void, int> run_thread_and_join(std::size_t stack_size, std::function<void()> body);

// Names the calling thread for the system's tools (debuggers, process lists). The desktop
// system keeps the full name; this Linux build keeps only its first 15 bytes.
void set_system_thread_name(std::string_view name);

}  // namespace shell
