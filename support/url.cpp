/*
 * Parses text into a Url with a byte-driven state machine that follows the URL standard's basic
 * parser. parse() trims and cleans the input, and then UrlParser::run feeds one byte per step to
 * the method for the current state. The states gather text in a shared buffer and move the cursor
 * back so that the next state re-reads a byte. They fill the Url's scheme, userinfo, host, port,
 * path, query and fragment. Hosts go through parse_host, which picks IPv6, opaque, IPv4 or domain,
 * and sends domains through libidn2 one label at a time. After the last step the href is
 * serialized once, and the accessors read the stored fields.
 */
#include "support/url.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <idn2.h>

#include "support/quote_text.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace support {

std::string_view UrlError::message() const noexcept {
    switch (kind_) {
        case UrlErrorKind::EmptyHost: return "empty host";
        case UrlErrorKind::IdnaError: return "invalid international domain name";
        case UrlErrorKind::InvalidPort: return "invalid port number";
        case UrlErrorKind::InvalidIpv4Address: return "invalid IPv4 address";
        case UrlErrorKind::InvalidIpv6Address: return "invalid IPv6 address";
        case UrlErrorKind::InvalidDomainCharacter: return "invalid domain character";
        case UrlErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
        case UrlErrorKind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
        case UrlErrorKind::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
        case UrlErrorKind::Overflow: return "URLs more than 4 GB are not supported";
    }
    // Reached only for a kind value outside the enumerators.
    return "invalid URL";
}

namespace {

// -1 cannot collide with a byte, because the parser widens each byte through unsigned char to
// 0..255.
constexpr int kEof = -1;
// Bounds both the raw input and the serialized href, which base copying and percent-encoding can
// make longer than the input.
constexpr std::size_t kMaxUrlLength = std::numeric_limits<std::uint32_t>::max();

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// EOF is tested before the cast, so -1 never turns into a char.
bool is_hex(int c) { return c != kEof && hex_digit_value(static_cast<char>(c)).has_value(); }
// Changes ASCII letters only; UTF-8 bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme is already lower-case here, because scheme_state lowers each byte.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes are those with a default port, plus "file".
bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// The percent-encode sets, as predicates on one byte of UTF-8.
bool c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
// Each set includes c0_control_set, which covers every byte at or above 0x7F, so non-ASCII text is
// encoded byte by byte: "é" becomes "%C3%A9".
bool fragment_set(unsigned char b) {
    return c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool query_set(unsigned char b) {
    return c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
// The apostrophe is added only for queries of special schemes.
bool special_query_set(unsigned char b) { return query_set(b) || b == '\''; }
bool path_set(unsigned char b) { return query_set(b) || b == '?' || b == '`' || b == '{' || b == '}'; }
bool userinfo_set(unsigned char b) {
    // The range '[' to '^' covers '[', '\\', ']' and '^'.
    return path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
           b == '|';
}

template <class Set>
void append_encoded(std::string& out, char ch, Set in_set) {
    // Bytes in the set become '%' and two upper-case hex digits, so a space in a path becomes
    // "%20".
    const auto b = static_cast<unsigned char>(ch);
    if (in_set(b)) {
        out.push_back('%');
        out += hex_byte(b, HexCase::Upper);
    } else {
        out.push_back(ch);
    }
}

template <class Set>
std::string encode(std::string_view text, Set in_set) {
    std::string out;
    for (const char ch : text) append_encoded(out, ch, in_set);
    return out;
}

// '%' is not listed, so an opaque host keeps its percent-escapes.
bool is_forbidden_host_char(unsigned char b) {
    switch (b) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

bool is_forbidden_domain_char(unsigned char b) {
    // Also refuses '%', all controls and DEL, which a domain may not hold after percent-decoding.
    return is_forbidden_host_char(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// Yields at least one part and keeps empty ones: "a." gives {"a", ""}.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// An IPv4 number in decimal, octal ("0" prefix) or hex ("0x" prefix); values
// are capped just above 2^32, which is enough to refuse them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part, as in "1..2", is never a number.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // A bare "0x" leaves nothing to read, so the loop never runs and it counts as 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char ch : input) {
        // "09" fails, because '9' is not an octal digit.
        const bool ok = radix == 16 ? is_hex(ch) : radix == 10 ? is_digit(ch) : (ch >= '0' && ch <= '7');
        if (!ok) return std::nullopt;
        // hex_digit_value fits every radix, since decimal and octal digits are also hex digits.
        // The cap keeps value * radix below 2^44, so the multiply cannot wrap, and any capped
        // value is above every limit parse_ipv4 allows.
        value = std::min<std::uint64_t>(value * radix + *hex_digit_value(ch), std::uint64_t{1} << 40);
    }
    return value;
}

// Decides whether a host must be read as IPv4. One trailing dot is ignored, so "1.2.3.4." looks at
// "4". A lone "" or "." gives false, and so does "example.com", because "com" is not a number;
// "foo.0x1" gives true.
bool ends_in_a_number(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // An all-digit last label counts even when it is too large for a number, so parse_ipv4 then
    // refuses the host instead of treating it as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char ch) { return is_digit(ch); })) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    // Only one trailing dot is dropped. Every remaining part must parse, so numbers is never empty
    // and back() is valid.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills the bytes the others leave: with n numbers it must be below 2^(8 * (5
    // - n)), so below 2^32 alone and below 256 after three others.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads the text between the brackets into eight 16-bit pieces. compress records the piece index
// where "::" stood, and the pieces after it are moved to the end once parsing is done.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    // A leading ':' must be part of "::". piece becomes 1 and piece 0 stays zero as part of the
    // gap.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        // More input after eight pieces is too long.
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" is refused.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; in "12345" the fifth digit is then an unexpected
        // byte.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + *hex_digit_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        // A '.' after hex digits means an embedded IPv4 tail, so the cursor moves back over those
        // digits to read them again as decimal.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            // The IPv4 tail needs two pieces, so it must start at piece 6 or earlier.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            // The tail ends the address, so the value assignment below is skipped.
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' must be followed by more input, so "1:" fails.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces after compress to the end. For "1::2", compress is 2 and piece is 3, so
        // address[2] is swapped into address[7], which gives 1:0:0:0:0:0:0:2.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    // Starting at 1 means only runs of two or more zeros qualify. The strict '>' keeps the first
    // of equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // At index 0 nothing has written a ':' yet, so both colons are written here. Elsewhere
            // the previous piece already ended with ':'. {1,0,0,0,0,0,0,2} gives "1::2".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        // Prepends one lower-case digit per nibble and at least one digit, so 0 prints "0" and
        // leading zeros are dropped.
        for (unsigned v = address[i];; v >>= 4) {
            piece.insert(piece.begin(), hex_digit(v & 0xF, HexCase::Lower));
            if (v < 16) break;
        }
        out += piece;
        if (i != 7) out += ":";
    }
    return out;
}

struct Host {
    HostKind kind;
    std::string text;  // serialised
};

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

bool is_ace_label(std::string_view label) {
    // The "xn--" prefix is matched case-insensitively, so such labels go to libidn2 even when
    // plain ASCII.
    return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

// Domain to ASCII: labels that are plain ASCII only need lower-casing; the
// others go through libidn2 (UTS #46 non-transitional mapping) one at a time,
// so that long ASCII labels beside them are not held to DNS length limits.
std::expected<std::string, UrlError> domain_to_ascii(std::string domain) {
    // The full stops that the mapping turns into '.', so labels split as it would.
    for (const std::string_view dot : {"\u3002", "\uFF0E", "\uFF61"}) {
        // The search goes on one byte past each replacement; the single '.' written there never
        // matches again.
        for (std::size_t at = domain.find(dot); at != std::string::npos; at = domain.find(dot, at + 1)) {
            domain.replace(at, dot.size(), ".");
        }
    }
    // ASCII characters pass the mapping unchanged, so a forbidden one is reported as such.
    if (std::any_of(domain.begin(), domain.end(),
                    [](char ch) { return is_forbidden_domain_char(static_cast<unsigned char>(ch)); })) {
        return std::unexpected(UrlError(UrlErrorKind::InvalidDomainCharacter));
    }
    std::string result;
    bool first = true;
    // Empty labels from "a..b" or a trailing dot pass the ASCII branch unchanged, so
    // "Example.COM." becomes "example.com.".
    for (const std::string_view label : split(domain, '.')) {
        if (!first) result.push_back('.');
        first = false;
        if (is_ascii(label) && !is_ace_label(label)) {
            for (const char ch : label) result.push_back(lower(ch));
            continue;
        }
        const std::string input(label);
        char* output = nullptr;
        // NFC normalization and non-transitional processing are asked for. Any status other than
        // IDN2_OK, or no output, fails the whole domain.
        const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK || output == nullptr) {
            idn2_free(output);
            return std::unexpected(UrlError(UrlErrorKind::IdnaError));
        }
        result += output;
        idn2_free(output);
    }
    // An empty domain ends up here, since its only label is empty.
    if (result.empty()) return std::unexpected(UrlError(UrlErrorKind::IdnaError));
    return result;
}

// Text inside brackets is always IPv6. For non-special schemes the host is opaque: forbidden bytes
// are refused and only controls and non-ASCII bytes are encoded. All other hosts are
// percent-decoded, turned into ASCII, and then read as IPv4 when they end in a number.
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlError(UrlErrorKind::InvalidIpv6Address));
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(UrlError(UrlErrorKind::InvalidIpv6Address));
        return Host{HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
    }
    if (is_opaque) {
        if (std::any_of(input.begin(), input.end(),
                        [](char ch) { return is_forbidden_host_char(static_cast<unsigned char>(ch)); })) {
            return std::unexpected(UrlError(UrlErrorKind::InvalidDomainCharacter));
        }
        if (input.empty()) return Host{HostKind::Empty, ""};
        return Host{HostKind::Opaque, encode(input, c0_control_set)};
    }
    const std::string domain = to_valid_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    // Checked again after the mapping, because domain_to_ascii checked its input but not what
    // libidn2 returned.
    if (std::any_of(ascii->begin(), ascii->end(),
                    [](char ch) { return is_forbidden_domain_char(static_cast<unsigned char>(ch)); })) {
        return std::unexpected(UrlError(UrlErrorKind::InvalidDomainCharacter));
    }
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(UrlError(UrlErrorKind::InvalidIpv4Address));
        return Host{HostKind::Ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::Domain, std::move(*ascii)};
}

bool is_windows_drive_letter(std::string_view s) {
    // "C:" or "C|", of any ASCII letter.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    // "C:x" is not a drive letter; "C:", "C:/x", "C:\\x", "C:?" and "C:#" are.
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The percent forms match in either case, so "%2E" counts as a dot segment too.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

// The basic URL parser of the standard, without state override (no setters).
// One member per state, named as the standard names them; `run` feeds them the
// input one code point at a time.
class UrlParser {
public:
    // base may be null; when given it must outlive run(). input must already be trimmed and
    // cleaned by parse().
    UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::expected<Url, UrlError> run() {
        const auto n = static_cast<std::ptrdiff_t>(input_.size());
        // The loop runs one extra step with c_ == kEof at pointer_ == n. A state that moves
        // pointer_ back makes the loop read the same byte again in the new state, and this holds
        // for the EOF step too.
        for (pointer_ = 0;; ++pointer_) {
            c_ = pointer_ < n ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]) : kEof;
            // Recomputed every step, because the scheme is set part-way through. In the step that
            // stores the scheme, special_ still reflects the old value.
            special_ = is_special_scheme(url_.scheme_);
            ends_segment_ = c_ == kEof || c_ == '/' || c_ == '?' || c_ == '#' || (special_ && c_ == '\\');
            if (auto step = run_state(); !step) return std::unexpected(step.error());
            if (pointer_ >= n) break;
        }
        // The href is computed once here and stored, so the Url keeps no parser state.
        url_.href_ = serialize();
        if (url_.href_.size() > kMaxUrlLength) return fail(UrlErrorKind::Overflow);
        return std::move(url_);
    }

private:
    using Step = std::expected<void, UrlError>;

    Step run_state() {
        switch (state_) {
            case State::SchemeStart: return scheme_start_state();
            case State::Scheme: return scheme_state();
            case State::NoScheme: return no_scheme_state();
            case State::SpecialRelativeOrAuthority: return special_relative_or_authority_state();
            case State::PathOrAuthority: return path_or_authority_state();
            case State::Relative: return relative_state();
            case State::RelativeSlash: return relative_slash_state();
            case State::SpecialAuthoritySlashes: return special_authority_slashes_state();
            case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state();
            case State::Authority: return authority_state();
            case State::Host: return host_state();
            case State::Port: return port_state();
            case State::File: return file_state();
            case State::FileSlash: return file_slash_state();
            case State::FileHost: return file_host_state();
            case State::PathStart: return path_start_state();
            case State::Path: return path_state();
            case State::OpaquePath: return opaque_path_state();
            case State::Query: return query_state();
            case State::Fragment: return fragment_state();
        }
        // Reached only for a value outside the enumerators.
        return {};
    }

    Step scheme_start_state() {
        if (is_alpha(c_)) {
            buffer_.push_back(lower(static_cast<char>(c_)));
            state_ = State::Scheme;
        } else {
            state_ = State::NoScheme;
            // The byte is read again by NoScheme, as with every "--pointer_" below.
            --pointer_;
        }
        return {};
    }

    Step scheme_state() {
        if (is_alpha(c_) || is_digit(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
            buffer_.push_back(lower(static_cast<char>(c_)));
        } else if (c_ == ':') {
            // buffer_ is cleared after the move so it starts empty in any case.
            url_.scheme_ = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme_ == "file") {
                state_ = State::File;
            } else if (is_special_scheme(url_.scheme_) && base_ && base_->scheme_ == url_.scheme_) {
                // A special scheme that matches the base's scheme may be relative, as with
                // "http:foo" against an http base.
                state_ = State::SpecialRelativeOrAuthority;
            } else if (is_special_scheme(url_.scheme_)) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (remaining_starts_with('/')) {
                state_ = State::PathOrAuthority;
                ++pointer_;
            } else {
                // Otherwise the URL gets an opaque path. The single empty segment is what
                // opaque_path_state appends to: "mailto:x" has the path "x".
                url_.opaque_path_ = true;
                url_.path_ = {""};
                state_ = State::OpaquePath;
            }
        } else {
            buffer_.clear();
            state_ = State::NoScheme;
            pointer_ = -1;  // start over from the first code point
        }
        return {};
    }

    Step no_scheme_state() {
        if (!base_) return fail(UrlErrorKind::RelativeUrlWithoutBase);
        // With an opaque-path base, only a fragment such as "#x" can be relative.
        if (base_->opaque_path_ && c_ != '#') return fail(UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
        if (base_->opaque_path_) {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = true;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            url_.fragment_ = "";
            // The current '#' is consumed here and not read again, so the fragment starts after
            // it.
            state_ = State::Fragment;
        } else {
            state_ = base_->scheme_ == "file" ? State::File : State::Relative;
            --pointer_;
        }
        return {};
    }

    Step special_relative_or_authority_state() {
        // "//" skips to the authority; anything else is read as relative to the base.
        if (c_ == '/' && remaining_starts_with('/')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::Relative;
            --pointer_;
        }
        return {};
    }

    Step path_or_authority_state() {
        if (c_ == '/') {
            state_ = State::Authority;
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return {};
    }

    Step relative_state() {
        // Reads base_ unconditionally; only reachable when no_scheme_state or scheme_state found a
        // base.
        url_.scheme_ = base_->scheme_;
        if (c_ == '/' || (is_special_scheme(url_.scheme_) && c_ == '\\')) {
            state_ = State::RelativeSlash;
        } else {
            copy_authority_from_base();
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            // On '?' or '#' the base path is kept, and at EOF the whole base is kept apart from
            // its fragment. Any other byte drops the query and the last path segment: "c" against
            // "/a/b" gives "/a/c".
            if (!start_query_or_fragment() && c_ != kEof) {
                url_.query_.reset();
                shorten_path();
                state_ = State::Path;
                --pointer_;
            }
        }
        return {};
    }

    Step relative_slash_state() {
        // For special schemes '/' and '\\' both lead to the authority, so "/\\h" names a host.
        if (special_ && (c_ == '/' || c_ == '\\')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c_ == '/') {
            state_ = State::Authority;
        } else {
            copy_authority_from_base();
            state_ = State::Path;
            --pointer_;
        }
        return {};
    }

    Step special_authority_slashes_state() {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // Accepts missing slashes, so "http:example.com" still reaches the authority.
        if (c_ == '/' && remaining_starts_with('/'))
            ++pointer_;
        else
            --pointer_;
        return {};
    }

    Step special_authority_ignore_slashes_state() {
        if (c_ != '/' && c_ != '\\') {
            state_ = State::Authority;
            --pointer_;
        }
        return {};
    }

    Step authority_state() {
        if (c_ == '@') {
            // Each '@' turns the buffered text into userinfo. A later '@' means the earlier one
            // belonged to the userinfo, so it is put back as "%40": "a:b@c@h" gives username "a"
            // and password "b%40c".
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (const char ch : buffer_) {
                // Only the first ':' across all userinfo chunks splits the username from the
                // password; later ones are encoded into the password.
                if (ch == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_encoded(password_token_seen_ ? url_.password_ : url_.username_, ch, userinfo_set);
            }
            buffer_.clear();
        } else if (ends_segment_) {
            if (at_sign_seen_ && buffer_.empty()) return fail(UrlErrorKind::EmptyHost);
            // Moves back over the whole buffered text and the terminator, so Host reads the
            // authority again from its first byte. For "h:80/" it moves 5 back, to just before
            // 'h'.
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            buffer_.push_back(static_cast<char>(c_));
        }
        return {};
    }

    Step host_state() {
        // Colons inside brackets belong to an IPv6 address, so "[::1]:80" ends the host only at
        // the last ':'.
        if (c_ == ':' && !inside_brackets_) {
            // An empty host before ':' fails for every scheme.
            if (buffer_.empty()) return fail(UrlErrorKind::EmptyHost);
            if (auto r = set_host(buffer_, !special_); !r) return r;
            buffer_.clear();
            state_ = State::Port;
        } else if (ends_segment_) {
            --pointer_;
            // Only special schemes need a host. A non-special empty host is parsed as opaque and
            // becomes HostKind::Empty.
            if (special_ && buffer_.empty()) return fail(UrlErrorKind::EmptyHost);
            if (auto r = set_host(buffer_, !special_); !r) return r;
            buffer_.clear();
            state_ = State::PathStart;
        } else {
            if (c_ == '[') inside_brackets_ = true;
            if (c_ == ']') inside_brackets_ = false;
            buffer_.push_back(static_cast<char>(c_));
        }
        return {};
    }

    Step port_state() {
        if (is_digit(c_)) {
            buffer_.push_back(static_cast<char>(c_));
        } else if (ends_segment_) {
            if (!buffer_.empty()) {
                std::uint32_t port = 0;
                for (const char d : buffer_) {
                    // Checked after every digit, so a long run of digits fails before the value
                    // can wrap: "65536" fails.
                    port = port * 10 + static_cast<std::uint32_t>(d - '0');
                    if (port > 65535) return fail(UrlErrorKind::InvalidPort);
                }
                const auto value = static_cast<std::uint16_t>(port);
                if (default_port(url_.scheme_) == value)
                    url_.port_.reset();
                else
                    url_.port_ = value;
                buffer_.clear();
            }
            state_ = State::PathStart;
            --pointer_;
        } else {
            // Any other byte, as in "h:8a", makes the port invalid.
            return fail(UrlErrorKind::InvalidPort);
        }
        return {};
    }

    Step file_state() {
        url_.scheme_ = "file";
        // The host is set empty first, so every file URL has a host, even one without "//".
        set_empty_host();
        if (c_ == '/' || c_ == '\\') {
            state_ = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
            url_.host_kind_ = base_->host_kind_;
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (!start_query_or_fragment() && c_ != kEof) {
                url_.query_.reset();
                // A path that starts with a drive letter replaces the base's path instead of
                // resolving against it.
                if (!starts_with_windows_drive_letter(rest()))
                    shorten_path();
                else
                    url_.path_.clear();
                state_ = State::Path;
                --pointer_;
            }
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return {};
    }

    Step file_slash_state() {
        if (c_ == '/' || c_ == '\\') {
            state_ = State::FileHost;
        } else {
            if (base_ && base_->scheme_ == "file") {
                url_.host_kind_ = base_->host_kind_;
                url_.host_ = base_->host_;
                if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
                    is_normalized_windows_drive_letter(base_->path_[0])) {
                    url_.path_.push_back(base_->path_[0]);
                }
            }
            state_ = State::Path;
            --pointer_;
        }
        return {};
    }

    Step file_host_state() {
        if (c_ == kEof || c_ == '/' || c_ == '\\' || c_ == '?' || c_ == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer_)) {
                state_ = State::Path;  // the buffer becomes the first path segment
            } else if (buffer_.empty()) {
                set_empty_host();
                state_ = State::PathStart;
            } else {
                if (auto r = set_host(buffer_, false); !r) return r;
                if (url_.host_kind_ == HostKind::Domain && url_.host_ == "localhost") set_empty_host();
                buffer_.clear();
                state_ = State::PathStart;
            }
        } else {
            buffer_.push_back(static_cast<char>(c_));
        }
        return {};
    }

    Step path_start_state() {
        if (special_) {
            state_ = State::Path;
            if (c_ != '/' && c_ != '\\') --pointer_;
        } else if (!start_query_or_fragment() && c_ != kEof) {
            state_ = State::Path;
            if (c_ != '/') --pointer_;
        }
        return {};
    }

    Step path_state() {
        if (ends_segment_) {
            const bool slash = c_ == '/' || (special_ && c_ == '\\');
            // A ".." removes the last segment. If no slash follows, an empty segment makes the
            // path end in "/": "/a/b/.." gives "/a/".
            if (is_double_dot(buffer_)) {
                shorten_path();
                if (!slash) url_.path_.emplace_back();
            } else if (is_single_dot(buffer_)) {
                if (!slash) url_.path_.emplace_back();
            } else {
                // In a file URL the first segment "C|" is written as "C:".
                if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
                url_.path_.push_back(buffer_);
            }
            buffer_.clear();
            start_query_or_fragment();
        } else {
            // Bytes are encoded as they are buffered, so the dot checks see the encoded text.
            append_encoded(buffer_, static_cast<char>(c_), path_set);
        }
        return {};
    }

    Step opaque_path_state() {
        if (!start_query_or_fragment() && c_ != kEof)
            append_encoded(url_.path_[0], static_cast<char>(c_), c0_control_set);
        return {};
    }

    Step query_state() {
        if (c_ == '#' || c_ == kEof) {
            // query_ was set to "" when '?' was read, so the encoded buffer is appended to it.
            if (special_)
                *url_.query_ += encode(buffer_, special_query_set);
            else
                *url_.query_ += encode(buffer_, query_set);
            buffer_.clear();
            if (c_ == '#') {
                url_.fragment_ = "";
                state_ = State::Fragment;
            }
        } else {
            buffer_.push_back(static_cast<char>(c_));
        }
        return {};
    }

    Step fragment_state() {
        // Each byte is encoded on arrival; '#' is no longer special here.
        if (c_ != kEof) append_encoded(*url_.fragment_, static_cast<char>(c_), fragment_set);
        return {};
    }

    bool remaining_starts_with(char ch) const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        // Looks only at the byte after the current one, and is false when there is none.
        return pointer_ + 1 < static_cast<std::ptrdiff_t>(input_.size()) && input_[next] == ch;
    }

    // The input from the current code point on.
    std::string_view rest() const {
        const auto n = static_cast<std::ptrdiff_t>(input_.size());
        // pointer_ equals the input size at EOF, so it is clamped to give an empty view.
        return std::string_view(input_).substr(static_cast<std::size_t>(std::min(pointer_, n)));
    }

    static std::unexpected<UrlError> fail(UrlErrorKind kind) { return std::unexpected(UrlError(kind)); }

    // "?" starts an empty query and "#" an empty fragment; false for any other code point.
    bool start_query_or_fragment() {
        if (c_ == '?') {
            url_.query_ = "";
            state_ = State::Query;
            return true;
        }
        if (c_ == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
            return true;
        }
        return false;
    }

    void set_empty_host() {
        url_.host_kind_ = HostKind::Empty;
        url_.host_.clear();
    }

    // On failure url_ is left as it was.
    std::expected<void, UrlError> set_host(std::string_view text, bool is_opaque) {
        auto host = parse_host(text, is_opaque);
        if (!host) return std::unexpected(host.error());
        url_.host_kind_ = host->kind;
        url_.host_ = std::move(host->text);
        return {};
    }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    void shorten_path() {
        auto& path = url_.path_;
        // A file path that is only a drive letter, such as {"C:"}, is never shortened.
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    std::string serialize() const {
        std::string out = url_.scheme_ + ":";
        if (url_.host_kind_) {
            out += "//";
            // Userinfo is written only when non-empty, and ":" only with a password.
            if (!url_.username_.empty() || !url_.password_.empty()) {
                out += url_.username_;
                if (!url_.password_.empty()) out += ":" + url_.password_;
                out += "@";
            }
            out += url_.host_;
            if (url_.port_) out += ":" + std::to_string(*url_.port_);
        } else if (!url_.opaque_path_ && url_.path_.size() > 1 && url_.path_[0].empty()) {
            out += "/.";  // keeps "//x" in the path from reading as a host
        }
        out += url_.path();
        if (url_.query_) out += "?" + *url_.query_;
        if (url_.fragment_) out += "#" + *url_.fragment_;
        return out;
    }

    std::string input_;
    const Url* base_;
    Url url_;

    State state_ = State::SchemeStart;
    // One scratch buffer passed from state to state: scheme, authority, host, port, path segment,
    // query. Each state clears it once it has used the text.
    std::string buffer_;
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    // Signed, so that a state can set it to -1 and the loop's increment restarts at 0.
    std::ptrdiff_t pointer_ = 0;
    // The current code point, and what the step reads from it, taken before its state runs.
    int c_ = kEof;
    bool special_ = false;
    bool ends_segment_ = false;
};

namespace {

std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
    // Checked on the raw input, before trimming.
    if (input.size() > kMaxUrlLength) return std::unexpected(UrlError(UrlErrorKind::Overflow));
    // Leading and trailing C0 controls and spaces are dropped, tabs and line breaks anywhere.
    const auto is_c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (const char ch : input) {
        if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
    }
    // to_valid_utf8 is applied after trimming, so the parser gets the cleaned bytes.
    return UrlParser(to_valid_utf8(cleaned), base).run();
}

}  // namespace

std::optional<std::string> Url::host() const {
    // The empty host of a file URL gives an empty string, not none.
    if (!host_kind_) return std::nullopt;
    return host_;
}

std::optional<HostKind> Url::host_kind() const noexcept { return host_kind_; }

std::optional<std::uint16_t> Url::port_or_known_default() const noexcept {
    return port_ ? port_ : default_port(scheme_);
}

std::string Url::path() const {
    // An opaque path is its single segment. Other paths put '/' before each segment, so an empty
    // list gives "".
    if (opaque_path_) return path_.empty() ? std::string() : path_[0];
    std::string out;
    for (const auto& segment : path_) out += "/" + segment;
    return out;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme_); }

std::expected<Url, UrlError> parse_url(std::string_view input) { return parse(input, nullptr); }

std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base) { return parse(input, &base); }

std::string debug_string(const Url& url) {
    const auto optional_text = [](const std::optional<std::string>& v) {
        return v ? "Some(" + quote_text(*v) + ")" : std::string("None");
    };
    std::string host = "None";
    if (const auto kind = url.host_kind()) {
        const std::string text = *url.host();
        switch (*kind) {
            case HostKind::Domain: host = "Some(Domain(" + quote_text(text) + "))"; break;
            case HostKind::Opaque: host = "Some(Opaque(" + quote_text(text) + "))"; break;
            case HostKind::Ipv4: host = "Some(Ipv4(" + text + "))"; break;
            // The brackets are cut off by dropping the first and last bytes of the stored text.
            case HostKind::Ipv6: host = "Some(Ipv6(" + text.substr(1, text.size() - 2) + "))"; break;
            case HostKind::Empty: host = "Some(Empty)"; break;
        }
    }
    // An empty password prints as None, because the Url stores no separate absent state for it.
    return "Url { scheme: " + quote_text(url.scheme()) +
           ", cannot_be_a_base: " + (url.cannot_be_a_base() ? "true" : "false") +
           ", username: " + quote_text(url.username()) + ", password: " +
           (url.password().empty() ? std::string("None") : "Some(" + quote_text(url.password()) + ")") +
           ", host: " + host +
           ", port: " + (url.port() ? "Some(" + std::to_string(*url.port()) + ")" : std::string("None")) +
           ", path: " + quote_text(url.path()) + ", query: " + optional_text(url.query()) +
           ", fragment: " + optional_text(url.fragment()) + " }";
}

}  // namespace support
