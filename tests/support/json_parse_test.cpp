/*
 * Checks that support::parse_json refuses nesting deeper than kMaxJsonDepth by throwing
 * json::parse_error. Brackets inside strings do not count toward the depth. Otherwise parse_json
 * must give the same value as nlohmann's json::parse, for both string and byte input. The helpers
 * build nested text at an exact depth.
 */
#include "support/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

using nlohmann::json;

// arrays(2, "1") gives "[[1]]", two levels of nesting.
std::string arrays(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// objects(2) gives {"a":{"a":1}}, two levels of nesting.
std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(JsonParse, NestingUpToTheLimitIsKeptDeeperIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The "mixed" case wraps objects at the limit in one array, one level too deep. The
    // 100000-deep case nests inside an otherwise valid manifest.
    const std::vector<Case> cases = {
        {"arrays at the limit", arrays(kMaxJsonDepth), true},
        {"objects at the limit", objects(kMaxJsonDepth), true},
        {"arrays one deeper", arrays(kMaxJsonDepth + 1), false},
        {"objects one deeper", objects(kMaxJsonDepth + 1), false},
        {"mixed one deeper", "[" + objects(kMaxJsonDepth) + "]", false},
        {"deep inside a manifest", R"({"version":"2.0.0","extra":)" + arrays(100'000) + "}", false},
        {"brackets inside a string do not nest", "[\"" + std::string(5'000, '[') + "\"]", true},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            json value;
            EXPECT_NO_THROW(value = parse_json(c.text)) << c.name;
            // Comparing dumps with the library parser shows that an accepted value is left
            // unchanged.
            EXPECT_EQ(value.dump(), json::parse(c.text).dump()) << c.name;
        } else {
            EXPECT_THROW(parse_json(c.text), json::parse_error) << c.name;
        }
    }
}

TEST(JsonParse, OtherwiseLikeTheLibraryParser) {
    const std::string manifest = R"({"version":"1.2.3","platforms":{"b":[1,2.5,null],"a":{"url":"x"}}})";
    EXPECT_EQ(parse_json(manifest), json::parse(manifest));
    const std::vector<std::uint8_t> bytes(manifest.begin(), manifest.end());
    EXPECT_EQ(parse_json(bytes), json::parse(manifest));
    // Empty text, non-JSON, a truncated array and trailing content are each expected to throw.
    for (std::string bad : {"", "<html>not json</html>", "[1,", "{} {}"})
        EXPECT_THROW(parse_json(bad), json::parse_error) << bad;
}

}  // namespace
}  // namespace support
