#include "src/panic.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/named_thread.hpp"

namespace app {

std::string panic_report(std::string_view thread_name, std::string_view message) {
    std::string report = "thread '";
    report += thread_name;
    report += "' panicked:\n";
    report += message;
    report += "\n";
    return report;
}

void panic(std::string_view message) {
    auto report = panic_report(current_thread_name(), message);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::exit(kPanicExitCode);
}

}  // namespace app
