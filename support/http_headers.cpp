/*
 * Checks header names against the HTTP token alphabet and values against TAB or visible ASCII,
 * compares names without regard to ASCII case, and keeps an ordered list of headers. Every
 * HeaderMap write runs check_header before touching entries_, so a refused pair leaves the map
 * unchanged. All lookups go through header_name_equals, so "Content-Type" and "content-type" reach
 * the same entries.
 */
#include "support/http_headers.hpp"

#include <algorithm>

namespace support {

namespace {

// Letters, digits and fifteen punctuation marks pass; space, ':', '(', ',', ';', '=' and every
// byte 0x80 and above fall to default and are refused.
bool is_token_char(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~': return true;
        default: return false;
    }
}

// Folds only A-Z, so bytes 0x80 and above never match across case.
unsigned char ascii_lower(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view HttpBuildError::message() const noexcept {
    return std::visit([](const auto& e) { return e.message(); }, cause_);
}

// The empty check is needed because all_of is true on an empty range.
bool is_valid_header_name(std::string_view name) noexcept {
    return !name.empty() &&
           std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) noexcept {
    return std::ranges::all_of(value, [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        // CR, LF, DEL (0x7F) and the other control bytes fail, so "a\r\nb" is refused at the CR.
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

std::expected<void, InvalidHeaderName> check_header_name(std::string_view name) {
    if (!is_valid_header_name(name)) return std::unexpected(InvalidHeaderName{});
    return {};
}

std::expected<void, InvalidHeaderValue> check_header_value(std::string_view value) {
    if (!is_valid_header_value(value)) return std::unexpected(InvalidHeaderValue{});
    return {};
}

std::expected<void, HttpBuildError> check_header(std::string_view name, std::string_view value) {
    if (!is_valid_header_name(name)) return std::unexpected(HttpBuildError(InvalidHeaderName{}));
    if (!is_valid_header_value(value)) return std::unexpected(HttpBuildError(InvalidHeaderValue{}));
    return {};
}

// The sizes are compared first because this form of std::equal reads b for as long as a runs.
bool header_name_equals(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
           });
}

// Returns the first match in list order, as a view into the stored string.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) noexcept {
    for (const auto& h : headers)
        if (header_name_equals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::expected<void, HttpBuildError> HeaderMap::append(std::string_view name, std::string_view value) {
    if (auto ok = check_header(name, value); !ok) return ok;
    entries_.push_back({std::string(name), std::string(value)});
    return {};
}

std::expected<void, HttpBuildError> HeaderMap::insert(std::string_view name, std::string_view value) {
    if (auto ok = check_header(name, value); !ok) return ok;
    auto first = std::ranges::find_if(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
    if (first == entries_.end()) {
        entries_.push_back({std::string(name), std::string(value)});
        return {};
    }
    *first = {std::string(name), std::string(value)};
    // The removal starts after first so the entry just written stays, and the survivors keep their
    // order.
    auto rest =
        std::remove_if(first + 1, entries_.end(), [&](const Header& h) { return header_name_equals(h.name, name); });
    entries_.erase(rest, entries_.end());
    return {};
}

bool HeaderMap::contains(std::string_view name) const noexcept { return find_header(entries_, name).has_value(); }

std::optional<std::string_view> HeaderMap::get(std::string_view name) const noexcept {
    return find_header(entries_, name);
}

// Collects every match in list order; the views point into entries_.
std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& h : entries_)
        if (header_name_equals(h.name, name)) values.emplace_back(h.value);
    return values;
}

}  // namespace support
