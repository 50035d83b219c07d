#include "src/invoke_handler.hpp"

#include "shell/app.hpp"
#include "src/updater_mode.hpp"

namespace app {

bool invoke_handler(shell::Invoke call) {
    if (call.message.command != "updater_mode") return false;
    // The answer depends on the configuration only; arguments are ignored.
    call.resolver.resolve(updater_mode(*call.app));
    return true;
}

}  // namespace app
