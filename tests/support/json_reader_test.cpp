/*
 * Tests the JSON readers by reading a sample record through a field table, and compares every
 * error message word for word. read_sample lists each field with its key, an optional second key,
 * a reader that stores into the Sample, and what to do when the key is missing, then hands the
 * table to read_struct. failure runs that on input that must be refused and returns the message.
 * The tests cover how describe_json_value names a found value, the object and array shapes of a
 * struct, unit variants, URLs, maps and optional strings.
 */
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>

namespace support {
namespace {

using nlohmann::json;

// Variant names in index order. read_unit_variant returns the position of the matched name, so
// "quiet" reads as 1 and "passive" as 2, and its refusal message lists the names in this order.
constexpr std::array<std::string_view, 3> kModes = {"basicUi", "quiet", "passive"};

// A small record read the way the plugin's readers are: a boolean with a
// second key form, a list of URLs, a required text, and an optional part that
// must have its place in the array shape.
struct Sample {
    bool allow_things = false;
    std::vector<Url> endpoints;
    std::string key;
    std::optional<std::size_t> mode;
};

// Each Field's read callback writes into sample through into, so sample is filled in place. It is
// returned only when read_struct succeeds; on failure the error is passed on and the partly filled
// sample is dropped.
JsonResult<Sample> read_sample(const json& value) {
    Sample sample;
    // The table order is also the element order of the array shape: allowThings, endpoints, key,
    // mode.
    const Field fields[] = {
        {.name = "allowThings", .alias = "allow-things", .read = into(sample.allow_things, read_bool)},
        {.name = "endpoints",
         .read = into(sample.endpoints,
                      [](const json& v) {
                          // Each element is read as a URL whose refused text is shown quoted, as
                          // in the message relative URL without a base: "example.com/x".
                          return read_sequence(v, [](const json& e) { return read_url(e, UrlTextInMessage::Quoted); });
                      })},
        {.name = "key", .read = into(sample.key, read_string), .when_absent = WhenAbsent::Fails},
        {.name = "mode",
         .read = into(sample.mode,
                      [](const json& v) -> JsonResult<std::optional<std::size_t>> {
                          // null gives an absent mode, so a trailing null in the array shape fills
                          // the fourth place without choosing a variant.
                          if (v.is_null()) return std::nullopt;
                          auto index = read_unit_variant(v, kModes);
                          // The error is forwarded by hand because this reader returns an optional
                          // index, not the bare index read_unit_variant gives.
                          if (!index) return std::unexpected(index.error());
                          return *index;
                      }),
         .when_absent = WhenAbsent::DefaultInObjectOnly},
    };
    if (auto read = read_struct(value, "Sample", fields); !read) return std::unexpected(read.error());
    return sample;
}

// Also records a test failure when the input was accepted. In that case it returns "(read)", so
// the caller's message comparison fails as well and shows what happened.
std::string failure(const json& value) {
    const auto read = read_sample(value);
    EXPECT_FALSE(read.has_value()) << value.dump();
    return read ? std::string("(read)") : read.error().message();
}

TEST(DescribeJsonValue, NamesWhatWasFound) {
    EXPECT_EQ(describe_json_value(nullptr), "null");
    EXPECT_EQ(describe_json_value(true), "boolean `true`");
    EXPECT_EQ(describe_json_value(false), "boolean `false`");
    EXPECT_EQ(describe_json_value(json::parse("5")), "integer `5`");
    EXPECT_EQ(describe_json_value(json::parse("-3")), "integer `-3`");
    EXPECT_EQ(describe_json_value(json::parse("18446744073709551615")), "integer `18446744073709551615`");
    EXPECT_EQ(describe_json_value(json::parse("1.5")), "floating point `1.5`");
    EXPECT_EQ(describe_json_value(json::parse("2.0")), "floating point `2.0`");
    EXPECT_EQ(describe_json_value(json::parse("-1e300")), "floating point `-1e+300`");
    EXPECT_EQ(describe_json_value("abc"), "string \"abc\"");
    EXPECT_EQ(describe_json_value("a\"b\\c\nd\x01"), "string \"a\\\"b\\\\c\\nd\\u0001\"");
    EXPECT_EQ(describe_json_value(json::array({1})), "sequence");
    EXPECT_EQ(describe_json_value(json::object()), "map");
}

TEST(ReadStruct, ObjectShapeTakesDefaultsAndSkipsUnknownKeys) {
    // Keys match case-sensitively. "Key" and "AllowThings" are therefore unknown and skipped along
    // with "zzz", and allow_things keeps its false default.
    const auto read = read_sample(json::parse(R"({"key": "k", "Key": 5, "zzz": [1, {}], "AllowThings": 1})"));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_FALSE(read->allow_things);
    EXPECT_TRUE(read->endpoints.empty());
    EXPECT_EQ(read->key, "k");
    // mode may be absent in the object shape, and then it stays empty.
    EXPECT_EQ(read->mode, std::nullopt);
}

TEST(ReadStruct, ObjectShapeReadsEveryField) {
    // The alias key fills allow_things. URLs come back with the scheme lowercased and the braces
    // percent-encoded, an empty key string is accepted, and the single-key map {"quiet": null}
    // selects index 1.
    const auto read = read_sample(json::parse(
        R"({"allow-things": true, "endpoints": ["HTTPS://a.example/{{x}}", "https://b.example/"],
          "key": "", "mode": {"quiet": null}})"));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(read->allow_things);
    ASSERT_EQ(read->endpoints.size(), 2u);
    EXPECT_EQ(read->endpoints[0].href(), "https://a.example/%7B%7Bx%7D%7D");
    EXPECT_EQ(read->endpoints[1].href(), "https://b.example/");
    EXPECT_EQ(read->key, "");
    EXPECT_EQ(read->mode, 1u);
}

TEST(ReadStruct, ObjectShapeRefusals) {
    // An empty object reports only the field marked WhenAbsent::Fails, because the other three
    // take their defaults.
    EXPECT_EQ(failure(json::object()), "missing field `key`");
    // The name and the alias count as one field, and the duplicate is reported under the main
    // name.
    EXPECT_EQ(failure(json::parse(R"({"allowThings": true, "allow-things": true, "key": "k"})")),
              "duplicate field `allowThings`");
    // null is not taken as an absent boolean.
    EXPECT_EQ(failure(json::parse(R"({"allowThings": null, "key": "k"})")), "invalid type: null, expected a boolean");
    EXPECT_EQ(failure(json::parse(R"({"allowThings": "true", "key": "k"})")),
              "invalid type: string \"true\", expected a boolean");
    // The member that sorts first fails first; the missing key is never reached.
    EXPECT_EQ(failure(json::parse(R"({"endpoints": "x", "allowThings": 1})")),
              "invalid type: integer `1`, expected a boolean");
    // A lone string is not taken as a one-element list.
    EXPECT_EQ(failure(json::parse(R"({"endpoints": "https://a/", "key": "k"})")),
              "invalid type: string \"https://a/\", expected a sequence");
    EXPECT_EQ(failure(json::parse(R"({"endpoints": ["https://a/", 7], "key": "k"})")),
              "invalid type: integer `7`, expected a string representing an URL");
    EXPECT_EQ(failure(json::parse(R"({"endpoints": ["example.com/x"], "key": "k"})")),
              "relative URL without a base: \"example.com/x\"");
    EXPECT_EQ(failure(json::parse(R"({"key": "k", "mode": "Quiet"})")),
              "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`");
    // Anything that is neither an object nor an array is refused using the struct name passed to
    // read_struct.
    EXPECT_EQ(failure(json::parse("5")), "invalid type: integer `5`, expected struct Sample");
    EXPECT_EQ(failure(nullptr), "invalid type: null, expected struct Sample");
}

TEST(ReadStruct, ArrayShapeTakesFieldsInOrder) {
    // In the array shape, a plain variant name works for mode too: "passive" is index 2.
    const auto read = read_sample(json::parse(R"([true, ["https://a.example/"], "k", "passive"])"));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(read->allow_things);
    ASSERT_EQ(read->endpoints.size(), 1u);
    EXPECT_EQ(read->key, "k");
    EXPECT_EQ(read->mode, 2u);
}

TEST(ReadStruct, ArrayShapeLengths) {
    // Fields that may be absent are passed over; the count shown is the place
    // of the first one that may not.
    EXPECT_EQ(failure(json::array()), "invalid length 2, expected struct Sample with 4 elements");
    EXPECT_EQ(failure(json::parse("[false]")), "invalid length 2, expected struct Sample with 4 elements");
    // mode may be absent only in the object shape, so three elements stop at mode's place, 3.
    EXPECT_EQ(failure(json::parse(R"([false, [], "k"])")), "invalid length 3, expected struct Sample with 4 elements");
    // Surplus elements are refused, and the message gives the full length counted.
    EXPECT_EQ(failure(json::parse(R"([false, [], "k", null, 1])")),
              "invalid length 5, expected fewer elements in array");
    // A bad element fails before the count is looked at.
    EXPECT_EQ(failure(json::parse("[1]")), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(failure(json::parse(R"([false, [], "k", null, 1, 2, 3])")),
              "invalid length 7, expected fewer elements in array");
}

// A unit variant is either its bare name or a map with exactly one key whose value is null. A
// non-null value under the key, an empty or two-key map, or a value that is neither string nor map
// is refused.
TEST(ReadUnitVariant, NameOrSingleKeyMap) {
    EXPECT_EQ(read_unit_variant("basicUi", kModes), 0u);
    EXPECT_EQ(read_unit_variant(json::parse(R"({"quiet": null})"), kModes), 1u);
    const auto error = [](const json& v) { return read_unit_variant(v, kModes).error().message(); };
    EXPECT_EQ(error(json::parse(R"({"quiet": true})")), "invalid type: boolean `true`, expected unit");
    EXPECT_EQ(error(json::object()), "invalid value: map, expected map with a single key");
    EXPECT_EQ(error(json::parse(R"({"quiet": null, "passive": null})")),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(error(json::parse("3")), "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(error(json::parse(R"({"loud": 1})")),
              "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`");
}

// The UrlTextInMessage choice only changes how the refused text appears: Plain shows it as is,
// while Quoted adds quotes and escapes an inner quote. Schemes other than http and https are read
// too.
TEST(ReadUrl, ShowsTheRefusedTextQuotedOrPlain) {
    EXPECT_EQ(read_url("not a url", UrlTextInMessage::Plain).error().message(),
              "relative URL without a base: not a url");
    EXPECT_EQ(read_url("a\"b", UrlTextInMessage::Quoted).error().message(), "relative URL without a base: \"a\\\"b\"");
    EXPECT_EQ(read_url("http://[::1/", UrlTextInMessage::Plain).error().message(),
              "invalid IPv6 address: http://[::1/");
    EXPECT_EQ(read_url(nullptr, UrlTextInMessage::Plain).error().message(),
              "invalid type: null, expected a string representing an URL");
    EXPECT_EQ(read_url("ftp://x/", UrlTextInMessage::Plain)->scheme(), "ftp");
}

TEST(ReadMap, ReadsEntriesInByteOrderOfTheirKeys) {
    const auto read = read_map(json::parse(R"({"b": "2", "a": "1"})"), read_string);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(read->at("a"), "1");
    // "B" (0x42) sorts before "a" (0x61), so its error is the one reported.
    EXPECT_EQ(read_map(json::parse(R"({"a": 1, "B": true})"), read_string).error().message(),
              "invalid type: boolean `true`, expected a string");
    // A non-object is refused as expected a map before any value is looked at.
    EXPECT_EQ(read_map(json::array(), read_string).error().message(), "invalid type: sequence, expected a map");
}

// null reads as an absent string rather than a type error, but other non-strings are still
// refused.
TEST(ReadOptionalString, NullIsAbsent) {
    EXPECT_EQ(read_optional_string(nullptr).value(), std::nullopt);
    EXPECT_EQ(read_optional_string("x").value(), "x");
    EXPECT_EQ(read_optional_string(1.5).error().message(), "invalid type: floating point `1.5`, expected a string");
}

}  // namespace
}  // namespace support
