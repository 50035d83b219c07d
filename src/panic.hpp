#pragma once
// Unrecoverable failures of the application: a report on standard error and exit code 101.

#include <string_view>

#include "shell/panic.hpp"

namespace app {

// Reports the panic of the calling thread and ends the process with exit code 101.
[[noreturn]] void panic(std::string_view message);

}  // namespace app
