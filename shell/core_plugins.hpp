#pragma once
// The shell's own plugins, registered after the builder's in this order.

#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

std::vector<std::unique_ptr<Plugin>> make_core_plugins();
std::unique_ptr<Plugin> make_channel_plugin();

}  // namespace shell
