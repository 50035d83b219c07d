/*
 * Reads the process environment: a variable as an optional copy, and the temp folder from the
 * first non-empty TMPDIR, TMP, TEMP or TEMPDIR, else /tmp.
 */
#include <cstdlib>

#include "shell/platform.hpp"

namespace shell {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // Null means unset; a variable set to empty returns an empty string.
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path temp_dir() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/tmp";
}

}  // namespace shell
