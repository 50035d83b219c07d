#include "support/json_parse.hpp"

#include <string>

namespace support {

namespace {

nlohmann::json parse_limited(const char* begin, const char* end) {
    using Event = nlohmann::json::parse_event_t;
    bool too_deep = false;
    // `depth` counts the containers around the one that starts. Refusing a container drops
    // everything inside it, so the rest of the text is only scanned.
    auto value = nlohmann::json::parse(begin, end, [&too_deep](int depth, Event event, nlohmann::json&) {
        if ((event == Event::array_start || event == Event::object_start) &&
            static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        return true;
    });
    if (too_deep)
        throw nlohmann::json::parse_error::create(
            101, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
    return value;
}

}  // namespace

nlohmann::json parse_json(std::string_view text) { return parse_limited(text.data(), text.data() + text.size()); }

nlohmann::json parse_json(std::span<const std::uint8_t> bytes) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    return parse_limited(begin, begin + bytes.size());
}

}  // namespace support
