#pragma once

// Small reading helpers over nlohmann::json that refuse bad input with one
// message text in a fixed set of forms:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "invalid length {n}, expected {expected}"
//   "missing field `{name}`", "duplicate field `{name}`"
//   "unknown variant `{name}`, expected one of `a`, `b`, `c`"
// Record readers are written on top of read_struct with a table of Fields.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"
#include "support/url.hpp"

namespace support {

class JsonReadError : public Error {
public:
    using Error::Error;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;

// Names a found value: null, boolean `true`, integer `5`, floating point `1.5`,
// string "abc" (quoted with escapes), sequence, map.
std::string describe_json_value(const nlohmann::json& value);

JsonReadError invalid_type(const nlohmann::json& found, std::string_view expected);
JsonReadError invalid_value(std::string_view found, std::string_view expected);
JsonReadError invalid_length(std::size_t length, std::string_view expected);
JsonReadError missing_field(std::string_view name);
JsonReadError duplicate_field(std::string_view name);
JsonReadError unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// Plain values. Each refuses any other JSON type (null included) with the
// expected text in brackets.
JsonResult<bool> read_bool(const nlohmann::json& value);           // "a boolean"
JsonResult<std::string> read_string(const nlohmann::json& value);  // "a string"
// null gives none; otherwise read_string.
JsonResult<std::optional<std::string>> read_optional_string(const nlohmann::json& value);

// How a URL text the parser refused appears after the parser's message.
enum class UrlTextInMessage {
    Quoted,  // `relative URL without a base: "example.com/x"`
    Plain,   // `relative URL without a base: example.com/x`
};
// A string ("a string representing an URL") that parses as an absolute URL.
JsonResult<Url> read_url(const nlohmann::json& value, UrlTextInMessage form);

// A unit enumeration written as its name ("quiet") or as a map with exactly one
// member whose value is null ({"quiet": null}). Gives the index into `names`.
// Other values: "invalid type: ..., expected string or map"; a map with another
// member count: "invalid value: map, expected map with a single key"; a member
// value other than null: "invalid type: ..., expected unit"; an unknown name:
// unknown_variant.
JsonResult<std::size_t> read_unit_variant(const nlohmann::json& value, std::span<const std::string_view> names);

// An array ("a sequence"), every element read by `read_element` in order; the
// first failing element ends the reading.
template <class ReadElement>
auto read_sequence(const nlohmann::json& value, ReadElement&& read_element)
    -> JsonResult<std::vector<typename std::invoke_result_t<ReadElement&, const nlohmann::json&>::value_type>> {
    using T = typename std::invoke_result_t<ReadElement&, const nlohmann::json&>::value_type;
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto read = read_element(element);
        if (!read) return std::unexpected(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

// An object ("a map") whose members are read by `read_entry` in ascending byte
// order of their keys; the first failing entry ends the reading.
template <class ReadEntry>
auto read_map(const nlohmann::json& value, ReadEntry&& read_entry)
    -> JsonResult<std::map<std::string, typename std::invoke_result_t<ReadEntry&, const nlohmann::json&>::value_type>> {
    using T = typename std::invoke_result_t<ReadEntry&, const nlohmann::json&>::value_type;
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, member] : value.items()) {
        auto read = read_entry(member);
        if (!read) return std::unexpected(std::move(read.error()));
        out.emplace(key, std::move(*read));
    }
    return out;
}

// What happens when a field is not given.
enum class WhenAbsent {
    Default,              // keeps the value it already has, in both shapes
    Fails,                // "missing field" in an object, "invalid length" in an array
    DefaultInObjectOnly,  // may be left out of an object, must have its place in an array
};

// One field of a record: the name used in messages, an optional second key
// form naming the same field, and how to read and store its value.
struct Field {
    std::string_view name;
    std::string_view alias = {};
    std::function<JsonResult<void>(const nlohmann::json&)> read;
    WhenAbsent when_absent = WhenAbsent::Default;
};

// Adapts a value reader into a Field reader that stores into `target`.
template <class T, class Reader>
std::function<JsonResult<void>(const nlohmann::json&)> into(T& target, Reader reader) {
    return [&target, reader = std::move(reader)](const nlohmann::json& value) -> JsonResult<void> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read.error()));
        target = std::move(*read);
        return {};
    };
}

// Object shape: members in ascending byte order of their keys (the order
// nlohmann::json keeps); unknown keys are skipped unread; a second member for
// a field already set (in either key form) fails with "duplicate field" naming
// the field; the first failing member ends the reading. Afterwards the first
// field (in table order) that is absent and may not be fails with "missing
// field".
JsonResult<void> read_object_fields(const nlohmann::json& object, std::span<const Field> fields);

// Array shape: elements in table order. When the array ends before a field
// that may not be absent, fails with "invalid length {index}, expected struct
// {struct_name} with {fields.size()} elements"; fields that may be absent keep
// their values. After all fields, extra elements fail with "invalid length
// {array size}, expected fewer elements in array".
JsonResult<void> read_array_fields(const nlohmann::json& array, std::string_view struct_name,
                                   std::span<const Field> fields);

// An object in the object shape, an array in the array shape, anything else:
// "invalid type: ..., expected struct {struct_name}".
JsonResult<void> read_struct(const nlohmann::json& value, std::string_view struct_name, std::span<const Field> fields);

}  // namespace support
