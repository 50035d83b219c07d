#pragma once
// The plugin's command tasks; each answers its call exactly once through the resolver.

#include "shell/ipc.hpp"

namespace updater {

void check_command(shell::Invoke call);
void download_command(shell::Invoke call);
void install_command(shell::Invoke call);
void download_and_install_command(shell::Invoke call);

}  // namespace updater
