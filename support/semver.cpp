/*
 * Turns "major.minor.patch[-pre][+build]" text into a Version and ranks Versions against each
 * other. Parser walks the text once with one cursor; each helper consumes what it accepts and
 * returns the first error, with a message naming the part it was reading. The pre-release and
 * build parts are kept as raw dot-joined text, so operator<=> splits them at dots on every
 * comparison and passes identifier pairs to a pre-release or a build comparer. to_string rebuilds
 * the accepted text from the five fields.
 */
#include "support/semver.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "support/quote_text.hpp"

namespace support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Identifier bytes are ASCII letters, digits and '-' only, so '_' or any non-ASCII byte ends an
// identifier and is reported as unexpected.
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// False for an empty view, so an empty identifier never counts as numeric.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Reads one version from a borrowed view, which must outlive the parser. pos_ only moves forward
// and is not restored when a step fails, because the first error ends the parse.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Version, SemverError> parse() {
        // Empty input gets its own message rather than the end-of-input message that number()
        // would give.
        if (text_.empty()) return fail("empty string, expected a semver version");
        Version v;
        if (auto n = number("major version number"))
            v.major = *n;
        else
            return std::unexpected(n.error());
        if (auto ok = separator('.', "major version number", "minor version number"); !ok)
            return std::unexpected(ok.error());
        if (auto n = number("minor version number"))
            v.minor = *n;
        else
            return std::unexpected(n.error());
        if (auto ok = separator('.', "minor version number", "patch version number"); !ok)
            return std::unexpected(ok.error());
        if (auto n = number("patch version number"))
            v.patch = *n;
        else
            return std::unexpected(n.error());
        if (at_end()) return v;
        if (peek() == '-') {
            ++pos_;
            auto pre = identifiers("pre-release identifier", true);
            if (!pre) return std::unexpected(pre.error());
            v.pre = std::move(*pre);
            // identifiers() for a pre-release returns successfully only at the end or at '+', so
            // when input remains the cursor is on '+' and control falls through to the build part,
            // as in "1.0.0-rc.1+b7".
            if (at_end()) return v;
        } else if (peek() != '+') {
            return fail("unexpected character " + quote_char_at(text_, pos_) + " after patch version number");
        }
        ++pos_;  // '+'
        auto build = identifiers("build metadata", false);
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
        return v;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Precondition: !at_end(); every caller checks it first.
    char peek() const { return text_[pos_]; }

    static std::unexpected<SemverError> fail(std::string message) {
        return std::unexpected(SemverError(std::move(message)));
    }

    // All digits are consumed even after overflow, so the leading-zero check sees the whole number
    // and the cursor ends past it.
    std::expected<std::uint64_t, SemverError> number(std::string_view what) {
        if (at_end()) return fail("unexpected end of input while parsing " + std::string(what));
        if (!is_digit(peek())) {
            return fail("unexpected character " + quote_char_at(text_, pos_) + " while parsing " + std::string(what));
        }
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        bool overflow = false;
        while (!at_end() && is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // value * 10 + digit exceeds the maximum exactly when value > (max - digit) / 10. With
            // value 1844674407370955161, digit 5 just reaches 18446744073709551615 while digit 6
            // overflows. After that, value wraps but is never returned.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            value = value * 10 + digit;
            ++pos_;
        }
        // "0" alone is valid but "01" is not. This is checked before overflow, so an over-long
        // number that starts with '0' is reported as a leading zero.
        if (pos_ - start > 1 && text_[start] == '0') return fail("invalid leading zero in " + std::string(what));
        if (overflow) {
            return fail("value of " + std::string(what) + " exceeds " +
                        std::to_string(std::numeric_limits<std::uint64_t>::max()));
        }
        return value;
    }

    // On end of input the message names the part that should follow; on a wrong byte it names the
    // part just read, e.g. "1.2-3" fails after the minor version number.
    std::expected<void, SemverError> separator(char sep, std::string_view after, std::string_view next) {
        if (at_end()) return fail("unexpected end of input while parsing " + std::string(next));
        if (peek() != sep) {
            return fail("unexpected character " + quote_char_at(text_, pos_) + " after " + std::string(after));
        }
        ++pos_;
        return {};
    }

    // Dot-separated identifiers up to the end, or up to '+' for a pre-release.
    std::expected<std::string, SemverError> identifiers(std::string_view what, bool pre_release) {
        // The returned text spans every identifier and its dots, but not the leading '-' or '+'.
        const std::size_t start = pos_;
        while (true) {
            const std::size_t id_start = pos_;
            while (!at_end() && is_identifier_char(peek())) ++pos_;
            const std::string_view id = text_.substr(id_start, pos_ - id_start);
            // '+' ends an identifier only in a pre-release; in build metadata it reaches the
            // unexpected-character error.
            const bool ends_here = at_end() || peek() == '.' || (pre_release && peek() == '+');
            if (!ends_here) {
                return fail("unexpected character " + quote_char_at(text_, pos_) + " while parsing " +
                            std::string(what));
            }
            // An empty identifier at the end ("1.2.3-", "1.2.3-a.") is an end-of-input error; one
            // before '.' or '+' ("1.2.3-a..b", "1.2.3-+b") is an empty segment.
            if (id.empty()) {
                if (at_end()) return fail("unexpected end of input while parsing " + std::string(what));
                return fail("empty identifier segment in " + std::string(what));
            }
            // Only numeric pre-release identifiers may not start with '0': "1.0.0-01" fails, while
            // "1.0.0-0a" and "1.0.0+01" are accepted.
            if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
                return fail("invalid leading zero in " + std::string(what));
            }
            if (at_end() || peek() != '.') break;
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Always yields at least one part and keeps empty ones: "" gives {""}, and "a..b" gives {"a", "",
// "b"}. The parts are views into s.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Digit strings by value, however long; equal values compare equal.
std::strong_ordering compare_numeric_value(std::string_view a, std::string_view b) {
    // An all-zero string strips to empty, so "000" and "0" tie on value.
    const auto strip = [](std::string_view s) {
        const std::size_t first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view x = strip(a), y = strip(b);
    // Fewer significant digits means a smaller number; equal lengths compare digit by digit. For
    // "007" against "10", "7" is shorter, so less. Nothing is converted to an integer, so any
    // length works.
    if (x.size() != y.size()) return x.size() <=> y.size();
    return compare_bytes(x, y);
}

// The first unequal pair decides. If one list is a prefix of the other, the longer one ranks
// higher, so "alpha" < "alpha.1".
template <class CompareIdentifier>
std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b, CompareIdentifier cmp) {
    const auto xs = split_dots(a), ys = split_dots(b);
    const std::size_t shared = std::min(xs.size(), ys.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto c = cmp(xs[i], ys[i]); c != 0) return c;
    }
    return xs.size() <=> ys.size();
}

std::strong_ordering compare_pre_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        const auto c = compare_numeric_value(a, b);
        // Equal values written differently, such as "0" and "00" assigned directly to a Version,
        // are told apart by bytes, so only identical text compares equal.
        return c != 0 ? c : compare_bytes(a, b);
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_bytes(a, b);
}

std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (const auto c = compare_numeric_value(a, b); c != 0) return c;
        return a.size() <=> b.size();  // more leading zeros rank higher
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_bytes(a, b);
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (const auto c = a.major <=> b.major; c != 0) return c;
    if (const auto c = a.minor <=> b.minor; c != 0) return c;
    if (const auto c = a.patch <=> b.patch; c != 0) return c;
    // Exactly one side has a pre-release, and that side is lower: 1.0.0-alpha < 1.0.0.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (!a.pre.empty()) {
        if (const auto c = compare_identifier_lists(a.pre, b.pre, compare_pre_identifier); c != 0) return c;
    }
    // This is the reverse of the pre-release rule: the side without build metadata is lower, so
    // 1.0.0 < 1.0.0+b1.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.build.empty()) return std::strong_ordering::equal;
    return compare_identifier_lists(a.build, b.build, compare_build_identifier);
}

std::expected<Version, SemverError> parse_version(std::string_view text) { return Parser(text).parse(); }

// Separators are written only for non-empty parts, so "1.2.3-rc.1+b5" parses and prints back
// unchanged.
std::string to_string(const Version& v) {
    std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
    if (!v.pre.empty()) out += '-' + v.pre;
    if (!v.build.empty()) out += '+' + v.build;
    return out;
}

std::string debug_string(const Version& v) {
    return "Version { major: " + std::to_string(v.major) + ", minor: " + std::to_string(v.minor) +
           ", patch: " + std::to_string(v.patch) + ", pre: " + quote_text(v.pre) + ", build: " + quote_text(v.build) +
           " }";
}

}  // namespace support
