/*
 * Decides the updater mode from the shape of the "updater" plugin entry: a non-empty endpoints
 * array and a non-blank pubkey string together give live, either one alone gives incomplete, and
 * neither gives preview.
 */
#include "src/updater_mode.hpp"

#include "shell/app.hpp"
#include "src/panic.hpp"
#include "support/utf8.hpp"

namespace app {

namespace {

bool has_non_white_space(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        // The text is walked one UTF-8 sequence at a time, so multi-byte white space such as
        // U+3000 counts as blank.
        const support::Utf8Sequence sequence = support::decode_utf8_at(text, at);
        if (!is_white_space(sequence.code_point)) return true;
        at += sequence.length;
    }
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
        // An empty array or a value that is not an array counts as no endpoints. An entry that is
        // not an object, e.g. null, gives preview.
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
