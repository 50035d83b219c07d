#pragma once

// Request header maps and the rules for header names and values.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace support {

// A name that is not an HTTP token.
class InvalidHeaderName {
public:
    std::string_view message() const noexcept { return "invalid HTTP header name"; }
};

// A value holding a byte other than TAB or 0x20..0x7E.
class InvalidHeaderValue {
public:
    std::string_view message() const noexcept { return "failed to parse header value"; }
};

// Refusal of a header pair; when both the name and the value are bad, it is the name's error.
class HttpBuildError {
public:
    HttpBuildError(InvalidHeaderName e) : cause_(e) {}
    HttpBuildError(InvalidHeaderValue e) : cause_(e) {}

    bool is_name_error() const noexcept { return std::holds_alternative<InvalidHeaderName>(cause_); }
    bool is_value_error() const noexcept { return std::holds_alternative<InvalidHeaderValue>(cause_); }
    const std::variant<InvalidHeaderName, InvalidHeaderValue>& cause() const noexcept { return cause_; }
    std::string_view message() const noexcept;

private:
    std::variant<InvalidHeaderName, InvalidHeaderValue> cause_;
};

// A non-empty sequence of token characters (letters, digits and !#$%&'*+-.^_`|~).
bool is_valid_header_name(std::string_view name) noexcept;
// Every byte a TAB or in 0x20..0x7E; the empty value is valid.
bool is_valid_header_value(std::string_view value) noexcept;

std::expected<void, InvalidHeaderName> check_header_name(std::string_view name);
std::expected<void, InvalidHeaderValue> check_header_value(std::string_view value);
// The name is checked first.
std::expected<void, HttpBuildError> check_header(std::string_view name, std::string_view value);

// ASCII case-insensitive comparison, the way header names compare.
bool header_name_equals(std::string_view a, std::string_view b) noexcept;

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

// First value of a header in a list (names compare without regard to case).
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) noexcept;

// Ordered request headers. Every entry passed the checks above, so nothing in the map can
// split a header line when it is sent.
class HeaderMap {
public:
    // Adds the pair after the existing entries; a name given twice keeps both values.
    std::expected<void, HttpBuildError> append(std::string_view name, std::string_view value);
    // Sets the pair, dropping every value held before under that name; the new value takes the
    // place of the first old one, or goes last when the name is new.
    std::expected<void, HttpBuildError> insert(std::string_view name, std::string_view value);

    bool contains(std::string_view name) const noexcept;
    std::optional<std::string_view> get(std::string_view name) const noexcept;
    std::vector<std::string_view> get_all(std::string_view name) const;

    const std::vector<Header>& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

private:
    std::vector<Header> entries_;
};

}  // namespace support
