/*
 * Builds the refusal messages for JSON reading and the readers that use them: plain values, URLs,
 * unit enumerations and records. Each reader checks the JSON type first and returns an unexpected
 * JsonReadError instead of throwing. Record readers take a table of Fields whose read callbacks
 * store into the caller's variables, so results leave through those callbacks rather than the
 * return value. read_struct picks the object or the array shape by the value's type.
 */
#include "support/json_reader.hpp"

#include <charconv>

#include "support/quote_text.hpp"

namespace support {
namespace {

// For example, 2.0 formats as "2" and gains ".0", while 1e+300 keeps its 'e'; "inf" and "nan"
// contain 'n', so they stay unchanged.
std::string float_text(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // A whole number still reads as a float: 2.0, not 2.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Signed and unsigned integers are printed from their stored type, so -5 reads "integer
        // `-5`".
        case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case T::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case T::string: return "string " + quote_text(value.get_ref<const std::string&>());
        case T::array: return "sequence";
        case T::object: return "map";
        case T::binary: return "byte array";
        // discarded leaves the switch, so the return after it covers that case.
        case T::discarded: break;
    }
    return "discarded value";
}

JsonReadError invalid_type(const nlohmann::json& found, std::string_view expected) {
    return JsonReadError("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

JsonReadError invalid_value(std::string_view found, std::string_view expected) {
    return JsonReadError("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

JsonReadError invalid_length(std::size_t length, std::string_view expected) {
    return JsonReadError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

JsonReadError missing_field(std::string_view name) {
    return JsonReadError("missing field `" + std::string(name) + "`");
}

JsonReadError duplicate_field(std::string_view name) {
    return JsonReadError("duplicate field `" + std::string(name) + "`");
}

// Joins the expected names in table order, for example "unknown variant `loud`, expected one of
// `quiet`, `verbose`".
JsonReadError unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
    std::string message = "unknown variant `" + std::string(found) + "`, expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i != 0) message += ", ";
        message += "`" + std::string(expected[i]) + "`";
    }
    return JsonReadError(std::move(message));
}

JsonResult<bool> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

JsonResult<std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

JsonResult<std::optional<std::string>> read_optional_string(const nlohmann::json& value) {
    // null is tested before read_string because read_string would refuse it.
    if (value.is_null()) return std::optional<std::string>{};
    auto text = read_string(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

JsonResult<Url> read_url(const nlohmann::json& value, UrlTextInMessage form) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string representing an URL"));
    const auto& text = value.get_ref<const std::string&>();
    auto url = parse_url(text);
    if (!url) {
        const std::string shown = form == UrlTextInMessage::Quoted ? quote_text(text) : text;
        return std::unexpected(JsonReadError{std::string(url.error().message()) + ": " + shown});
    }
    return std::move(*url);
}

JsonResult<std::size_t> read_unit_variant(const nlohmann::json& value, std::span<const std::string_view> names) {
    const nlohmann::json* payload = nullptr;
    std::string_view name;
    if (value.is_string()) {
        name = value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // The member count is checked before begin() is used, so an empty object never has its end
        // read as a member.
        if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        name = value.begin().key();
        payload = &value.begin().value();
    } else {
        return std::unexpected(invalid_type(value, "string or map"));
    }
    std::size_t index = 0;
    while (index < names.size() && names[index] != name) ++index;
    // The name is matched before the member value is looked at, so a map with an unknown name and
    // a non-null value reports unknown_variant.
    if (index == names.size()) return std::unexpected(unknown_variant(name, names));
    // payload stays null for the string form, so only the map form checks its value; {"quiet": 1}
    // gives "invalid type: integer `1`, expected unit".
    if (payload != nullptr && !payload->is_null()) return std::unexpected(invalid_type(*payload, "unit"));
    return index;
}

JsonResult<void> read_object_fields(const nlohmann::json& object, std::span<const Field> fields) {
    if (!object.is_object()) return std::unexpected(invalid_type(object, "a map"));
    // seen is indexed by table position, so the name and the alias share one slot and a second
    // member in either form is a duplicate.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : object.items()) {
        std::size_t index = 0;
        // A field with an empty alias matches by name alone, so an empty key never counts as its
        // alias.
        while (index < fields.size() && key != fields[index].name &&
               (fields[index].alias.empty() || key != fields[index].alias)) {
            ++index;
        }
        if (index == fields.size()) continue;
        if (seen[index]) return std::unexpected(duplicate_field(fields[index].name));
        seen[index] = true;
        // Fields read before a failing member have already been stored through their callbacks and
        // keep those values.
        if (auto read = fields[index].read(member); !read) return read;
    }
    // Missing fields are checked only after every member is read, so a bad member value is
    // reported first; only Fails is refused here, so DefaultInObjectOnly may be absent.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].when_absent == WhenAbsent::Fails) {
            return std::unexpected(missing_field(fields[i].name));
        }
    }
    return {};
}

JsonResult<void> read_array_fields(const nlohmann::json& array, std::string_view struct_name,
                                   std::span<const Field> fields) {
    if (!array.is_array()) return std::unexpected(invalid_type(array, "a sequence"));
    const std::size_t length = array.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < length) {
            if (auto read = fields[i].read(array[i]); !read) return read;
        } else if (fields[i].when_absent != WhenAbsent::Default) {
            return std::unexpected(invalid_length(
                i, "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) + " elements"));
        }
    }
    // Extra elements are found only after every field is read, so a bad element is reported first;
    // with two fields and three elements the message is "invalid length 3, expected fewer elements
    // in array".
    if (length > fields.size()) return std::unexpected(invalid_length(length, "fewer elements in array"));
    return {};
}

JsonResult<void> read_struct(const nlohmann::json& value, std::string_view struct_name, std::span<const Field> fields) {
    if (value.is_object()) return read_object_fields(value, fields);
    if (value.is_array()) return read_array_fields(value, struct_name, fields);
    return std::unexpected(invalid_type(value, "struct " + std::string(struct_name)));
}

}  // namespace support
