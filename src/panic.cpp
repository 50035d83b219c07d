/*
 * Reports a panic, then exits with code 101, running exit handlers.
 */
#include "src/panic.hpp"

#include "shell/platform.hpp"

namespace app {

void panic(std::string_view message) {
    shell::report_panic(message);
    shell::exit_process_with_handlers(shell::kPanicExitCode);
}

}  // namespace app
