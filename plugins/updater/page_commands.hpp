#pragma once
// Page-facing commands: each task reads its call's arguments, runs its step and answers the call
// exactly once through the resolver.

#include "shell/ipc.hpp"

namespace updater {

void check_command(shell::Invoke call);
void download_command(shell::Invoke call);
void install_command(shell::Invoke call);
void download_and_install_command(shell::Invoke call);

}  // namespace updater
