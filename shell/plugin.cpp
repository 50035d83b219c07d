/*
 * Builds the error text a plugin returns when its configuration entry cannot be read.
 */
#include "shell/plugin.hpp"

namespace shell {

std::string plugin_config_error(const std::string& plugin, const std::string& message) {
    return "Error deserializing 'plugins." + plugin + "' within your Corvane configuration: " + message;
}

}  // namespace shell
