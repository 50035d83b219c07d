#include "src/updater_mode.hpp"

#include "shell/app.hpp"
#include "src/panic.hpp"

namespace app {

namespace {

// One code point from UTF-8 at `at`; a malformed sequence reads as U+FFFD, one byte long.
char32_t next_code_point(const std::string& text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return c;
}

bool has_non_white_space(const std::string& text) {
    for (std::size_t at = 0; at < text.size();)
        if (!is_white_space(next_code_point(text, at))) return true;
    return false;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string updater_mode_of(const nlohmann::json& updater) {
    bool endpoints = false, pubkey = false;
    if (updater.is_object()) {
        auto found = updater.find("endpoints");
        endpoints = found != updater.end() && found->is_array() && !found->empty();
        found = updater.find("pubkey");
        pubkey =
            found != updater.end() && found->is_string() && has_non_white_space(found->get_ref<const std::string&>());
    }
    if (endpoints && pubkey) return "live";
    if (endpoints || pubkey) return "incomplete";
    return "preview";
}

std::string updater_mode(const shell::AppHandle& app) {
    const auto& plugins = app.config().plugins;
    auto entry = plugins.find("updater");
    if (entry == plugins.end()) panic("no entry found for key");
    return updater_mode_of(entry->second);
}

}  // namespace app
