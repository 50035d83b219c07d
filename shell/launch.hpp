#pragma once
// Starting other programs.
//
// `shell_open` has the contract of the Windows shell's "open": a program, one
// parameter text, and a result code where 33 or more means the program started
// and a smaller value names the failure with the shell's published codes. On
// Linux the parameter text is split by the Windows command-line rules and the
// program is started detached, so it outlives this process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

using LaunchResult = std::intptr_t;

// The value reported for a started program; any value of 33 or more means the same.
inline constexpr LaunchResult kLaunchStarted = 42;

// Failure codes, as the Windows shell numbers them.
inline constexpr LaunchResult kLaunchOutOfResources = 0;
inline constexpr LaunchResult kLaunchFileNotFound = 2;
inline constexpr LaunchResult kLaunchPathNotFound = 3;
inline constexpr LaunchResult kLaunchAccessDenied = 5;
inline constexpr LaunchResult kLaunchOutOfMemory = 8;
inline constexpr LaunchResult kLaunchBadFormat = 11;
inline constexpr LaunchResult kLaunchSharingViolation = 26;

inline constexpr bool launch_succeeded(LaunchResult result) { return result >= 33; }

// Starts `program` with the arguments in `parameters`. A program name without a
// "/" is looked up in PATH. The started program gets its own session, stdin from
// /dev/null and none of our other descriptors; nothing waits for it.
LaunchResult shell_open(std::string_view program, std::string_view parameters);

// Splits a parameter text the way the C runtime builds argv on Windows: blanks
// (space, tab) separate arguments outside quotes; a double quote toggles quoting;
// inside quotes "" is a literal quote; 2n backslashes before a quote give n
// backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view parameters);

// The launch code for an errno of the start; `program` is the path that was
// tried, to tell a missing file (its folder exists) from a missing path.
LaunchResult launch_code_for_errno(int error, const std::filesystem::path& program);

// The system's message for the operating-system codes among the launch codes
// (2, 3, 5, 8, 11); none for any other value.
std::optional<std::string> launch_code_message(LaunchResult code);

}  // namespace shell
