#pragma once
// Checks of the configuration's records at build time.

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tools {

// Throws std::runtime_error when `object` is not an object ("{what} must be an object") or
// has a key outside `known` ("{what} has an unknown key \"{key}\"").
void check_keys(const nlohmann::json& object, std::initializer_list<std::string_view> known, const std::string& what);

}  // namespace tools
