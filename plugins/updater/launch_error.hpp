#pragma once
// The I/O error for a launch code that is not a success (32 or less).

#include "plugins/updater/error.hpp"
#include "shell/launch.hpp"

namespace updater {

IoError launch_error(shell::LaunchResult code);

}  // namespace updater
