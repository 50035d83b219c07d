#pragma once
// The application's one command: whether real update checks are possible.

#include <string>

#include <nlohmann/json.hpp>

namespace shell {
class AppHandle;
}

namespace app {

// Unicode White_Space.
bool is_white_space(char32_t c);

// "live", "preview" or "incomplete" from the "updater" entry of the plugin map: only the
// shape of "endpoints" (a non-empty array) and "pubkey" (a string not only white space)
// is looked at.
std::string updater_mode_of(const nlohmann::json& updater);

// The same for the running application; panics with "no entry found for key" when the
// plugin map has no "updater" entry.
std::string updater_mode(const shell::AppHandle& app);

}  // namespace app
