/*
 * Rejects a record that is not a JSON object, or that holds a key outside `known`, and names the
 * record in the error text.
 */
#include "tools/json_keys.hpp"

#include <algorithm>
#include <stdexcept>

namespace tools {

void check_keys(const nlohmann::json& object, std::initializer_list<std::string_view> known, const std::string& what) {
    if (!object.is_object()) throw std::runtime_error(what + " must be an object");
    // Known keys that are missing pass; only extra keys fail.
    for (const auto& [key, value] : object.items())
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw std::runtime_error(what + " has an unknown key \"" + key + "\"");
}

}  // namespace tools
