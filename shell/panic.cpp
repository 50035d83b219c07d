/*
 * Builds panic reports naming the panicking thread and writes them to stderr; names come from
 * `set_current_thread_name`, per thread, with "main" or "<unnamed>" when none was set.
 */
#include "shell/panic.hpp"

#include <cstdio>

#include "shell/platform.hpp"

namespace shell {

namespace {

thread_local std::string thread_name;

}  // namespace

std::string current_thread_name() {
    if (!thread_name.empty()) return thread_name;
    return is_main_thread() ? "main" : "<unnamed>";
}

void set_current_thread_name(std::string name) { thread_name = std::move(name); }

std::string panic_report(std::string_view thread_name, std::string_view message) {
    // For thread "main" and message "boom" this builds "thread 'main' panicked:\nboom\n".
    std::string report = "thread '";
    report += thread_name;
    report += "' panicked:\n";
    report += message;
    report += "\n";
    return report;
}

void report_panic(std::string_view message) {
    auto report = panic_report(current_thread_name(), message);
    std::fwrite(report.data(), 1, report.size(), stderr);
    // Flushing at once puts the report out even if the process ends right after.
    std::fflush(stderr);
}

}  // namespace shell
