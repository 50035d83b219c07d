#pragma once
// The application's handler for page calls that are not addressed to a plugin.

#include "shell/ipc.hpp"

namespace app {

// Answers "updater_mode" (exact name) and returns true; every other name is not handled.
bool invoke_handler(shell::Invoke call);

}  // namespace app
