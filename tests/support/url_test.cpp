#include "support/url.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_names.hpp"

#include <string>

namespace support {
namespace {

struct HrefCase {
    const char* input;
    const char* href;
};

void PrintTo(const HrefCase& c, std::ostream* os) { test::print_ascii(c.input, os); }

class UrlHref : public testing::TestWithParam<HrefCase> {};

TEST_P(UrlHref, SerialisesAsTheStandardDoes) {
    const auto url = parse_url(GetParam().input);
    ASSERT_TRUE(url.has_value()) << GetParam().input << ": " << url.error().message();
    EXPECT_EQ(url->href(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlHref,
    testing::Values(
        // schemes
        HrefCase{"https://example.com/Tools/update/windows/latest.json",
                 "https://example.com/Tools/update/windows/latest.json"},
        HrefCase{"HTTPS://EXAMPLE.COM/A", "https://example.com/A"},
        HrefCase{"hTTp:example.com/x", "http://example.com/x"},
        HrefCase{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        HrefCase{"  https://example.com/\n", "https://example.com/"},
        HrefCase{"https://exa\tmple.com/p\nq", "https://example.com/pq"},
        // placeholders: path encodes braces, query and fragment keep them
        HrefCase{"https://example.com/update/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}#{{x}}",
                 "https://example.com/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"
                 "?kind={{bundle_type}}#{{x}}"},
        // ports
        HrefCase{"http://example.com:80/", "http://example.com/"},
        HrefCase{"https://example.com:443/x", "https://example.com/x"},
        HrefCase{"https://example.com:0080/x", "https://example.com:80/x"},
        HrefCase{"ws://example.com:80/", "ws://example.com/"}, HrefCase{"wss://example.com:443/", "wss://example.com/"},
        HrefCase{"ftp://example.com:21/", "ftp://example.com/"},
        HrefCase{"http://example.com:65535/", "http://example.com:65535/"},
        HrefCase{"http://example.com:/", "http://example.com/"}, HrefCase{"sc://host:443/", "sc://host:443/"},
        // IPv4, including the number forms
        HrefCase{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"}, HrefCase{"http://0x7f.1/", "http://127.0.0.1/"},
        HrefCase{"http://127.1/", "http://127.0.0.1/"}, HrefCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
        HrefCase{"http://4294967295/", "http://255.255.255.255/"}, HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
        HrefCase{"http://foo.1a/", "http://foo.1a/"},
        // IPv6
        HrefCase{"http://[::1]:8080/", "http://[::1]:8080/"}, HrefCase{"http://[1:0:0:0:0:0:0:1]/", "http://[1::1]/"},
        HrefCase{"http://[1:0:0:2:0:0:0:1]/", "http://[1:0:0:2::1]/"},
        HrefCase{"http://[0:0:1:0:0:1:0:0]/", "http://[::1:0:0:1:0:0]/"},
        HrefCase{"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
        HrefCase{"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        HrefCase{"http://[ABCD::EF]/", "http://[abcd::ef]/"},
        // domains
        HrefCase{"http://ex%41mple.com/", "http://example.com/"}, HrefCase{"http://faß.de/", "http://xn--fa-hia.de/"},
        HrefCase{"http://BÜCHER.de/", "http://xn--bcher-kva.de/"},
        HrefCase{"http://xn--bcher-kva.de/", "http://xn--bcher-kva.de/"},
        HrefCase{"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/"},  // fullwidth letters
        HrefCase{"http://b\xC3\xBC"
                 "cher\xE3\x80\x82"
                 "de/",
                 "http://xn--bcher-kva.de/"},  // ideographic full stop
        HrefCase{"http://a..b/", "http://a..b/"},
        // dot segments
        HrefCase{"http://a/b/../c/./d", "http://a/c/d"}, HrefCase{"http://a/b/c/..", "http://a/b/"},
        HrefCase{"http://a/b/c/.", "http://a/b/c/"}, HrefCase{"http://a/b/%2e%2E/c", "http://a/c"},
        HrefCase{"http://a/b/.%2e/c", "http://a/c"}, HrefCase{"http://a/../../x", "http://a/x"},
        HrefCase{"sc://a/b/../../..//c", "sc://a//c"}, HrefCase{"sc://x/..", "sc://x/"},
        HrefCase{"sc:/.//p", "sc:/.//p"},
        // percent-encoding per component
        HrefCase{"http://a/b c\"<>`?^|", "http://a/b%20c%22%3C%3E%60?^|"}, HrefCase{"http://a/é", "http://a/%C3%A9"},
        HrefCase{"http://a/%zz%41", "http://a/%zz%41"}, HrefCase{"http://a/?q=é 'x'", "http://a/?q=%C3%A9%20%27x%27"},
        HrefCase{"sc://a/?q='x'", "sc://a/?q='x'"}, HrefCase{"http://a/#frag ment`\"", "http://a/#frag%20ment%60%22"},
        HrefCase{"http://example.com/a?b#c?d#e", "http://example.com/a?b#c?d#e"},
        HrefCase{"http://a/\xFF", "http://a/%EF%BF%BD"},
        HrefCase{"http://a/\xE2\x82/\xC0\xAF", "http://a/%EF%BF%BD/%EF%BF%BD%EF%BF%BD"},  // maximal subparts
        // credentials
        HrefCase{"http://user:pass@host/", "http://user:pass@host/"},
        HrefCase{"http://us er:pa:ss@host/", "http://us%20er:pa%3Ass@host/"},
        HrefCase{"http://user@@host/", "http://user%40@host/"}, HrefCase{"http://@host/", "http://host/"},
        HrefCase{"http://:@host/", "http://host/"},
        // non-special and opaque paths
        HrefCase{"sc://HOST/path", "sc://HOST/path"}, HrefCase{"sc://h%6Fst/", "sc://h%6Fst/"},
        HrefCase{"sc://[::1]/", "sc://[::1]/"}, HrefCase{"sc://", "sc://"}, HrefCase{"sc:///p", "sc:///p"},
        HrefCase{"mailto:User@Example.COM?subject=x#y", "mailto:User@Example.COM?subject=x#y"},
        HrefCase{"data:text/plain,hello world", "data:text/plain,hello world"},
        HrefCase{"sc:\x01\xC3\xA9", "sc:%01%C3%A9"},
        // file
        HrefCase{"file:///C:/x", "file:///C:/x"}, HrefCase{"file:/C|/x", "file:///C:/x"},
        HrefCase{"file://localhost/x", "file:///x"}, HrefCase{"file://LOCALHOST/x", "file:///x"},
        HrefCase{"file://host/x", "file://host/x"}, HrefCase{"file://C|/x", "file:///C:/x"},
        HrefCase{"file:///a/../../x", "file:///x"}, HrefCase{"file:x", "file:///x"}));

struct ErrorCase {
    const char* input;
    UrlErrorKind kind;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { test::print_ascii(c.input, os); }

class UrlRefused : public testing::TestWithParam<ErrorCase> {};

TEST_P(UrlRefused, WithTheMatchingError) {
    const auto url = parse_url(GetParam().input);
    ASSERT_FALSE(url.has_value()) << GetParam().input << " gave " << url->href();
    EXPECT_EQ(url.error().kind(), GetParam().kind) << GetParam().input << ": " << url.error().message();
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlRefused,
                         testing::Values(ErrorCase{"", UrlErrorKind::RelativeUrlWithoutBase},
                                         ErrorCase{"example.com/latest.json", UrlErrorKind::RelativeUrlWithoutBase},
                                         ErrorCase{"//example.com", UrlErrorKind::RelativeUrlWithoutBase},
                                         ErrorCase{"/relative/path", UrlErrorKind::RelativeUrlWithoutBase},
                                         ErrorCase{"1http://x", UrlErrorKind::RelativeUrlWithoutBase},
                                         ErrorCase{"h@ttp://x", UrlErrorKind::RelativeUrlWithoutBase},
                                         ErrorCase{"http://", UrlErrorKind::EmptyHost},
                                         ErrorCase{"http:", UrlErrorKind::EmptyHost},
                                         ErrorCase{"http://user@/", UrlErrorKind::EmptyHost},
                                         ErrorCase{"http://:80/", UrlErrorKind::EmptyHost},
                                         ErrorCase{"sc://:1/", UrlErrorKind::EmptyHost},
                                         ErrorCase{"http://example.com:65536/", UrlErrorKind::InvalidPort},
                                         ErrorCase{"http://example.com:8a/", UrlErrorKind::InvalidPort},
                                         ErrorCase{"http://example.com:-1/", UrlErrorKind::InvalidPort},
                                         ErrorCase{"sc://host:99999/", UrlErrorKind::InvalidPort},
                                         ErrorCase{"http://4294967296/", UrlErrorKind::InvalidIpv4Address},
                                         ErrorCase{"http://1.2.3.256/", UrlErrorKind::InvalidIpv4Address},
                                         ErrorCase{"http://256.1.2.3/", UrlErrorKind::InvalidIpv4Address},
                                         ErrorCase{"http://1.2.3.4.5/", UrlErrorKind::InvalidIpv4Address},
                                         ErrorCase{"http://foo.0x/", UrlErrorKind::InvalidIpv4Address},
                                         ErrorCase{"http://foo.09/", UrlErrorKind::InvalidIpv4Address},
                                         ErrorCase{"http://[1::2::3]/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://[::1/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://[1:2:3:4:5:6:7:8:9]/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://[1:2:3:4:5:6:7]/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://[::1.2.3]/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://[::01.2.3.4]/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://[g::1]/", UrlErrorKind::InvalidIpv6Address},
                                         ErrorCase{"http://exa mple.com/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"http://exa<mple.com/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"http://exa%25mple.com/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"http://ex%zzample.com/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"http://exa^mple.com/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"http://\xC3\xA9<.com/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"sc://ho st/", UrlErrorKind::InvalidDomainCharacter},
                                         ErrorCase{"http://%C2%AD/", UrlErrorKind::IdnaError},  // maps to nothing
                                         ErrorCase{"http://xn--a/", UrlErrorKind::IdnaError},
                                         ErrorCase{"http://%FF.com/", UrlErrorKind::IdnaError}));

TEST(UrlError, TextsAreTheFixedOnes) {
    const std::pair<UrlErrorKind, const char*> texts[] = {
        {UrlErrorKind::EmptyHost, "empty host"},
        {UrlErrorKind::IdnaError, "invalid international domain name"},
        {UrlErrorKind::InvalidPort, "invalid port number"},
        {UrlErrorKind::InvalidIpv4Address, "invalid IPv4 address"},
        {UrlErrorKind::InvalidIpv6Address, "invalid IPv6 address"},
        {UrlErrorKind::InvalidDomainCharacter, "invalid domain character"},
        {UrlErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
        {UrlErrorKind::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
        {UrlErrorKind::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\u2019t have a host to set"},
        {UrlErrorKind::Overflow, "URLs more than 4 GB are not supported"},
    };
    for (const auto& [kind, text] : texts) EXPECT_EQ(UrlError(kind).message(), text);
}

TEST(UrlComponents, OfAFullUrl) {
    const auto url = parse_url("HTTPS://us%65r:p%40ss@Example.COM:8443/a/./b/../c?x=1&y={{z}}#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->host_kind(), HostKind::Domain);
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/c");
    EXPECT_EQ(url->query(), "x=1&y={{z}}");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_FALSE(url->cannot_be_a_base());
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.com:8443/a/c?x=1&y={{z}}#top");
}

TEST(UrlComponents, AbsentAndEmptyPartsAreToldApart) {
    const auto plain = parse_url("https://example.com");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->path(), "/");
    EXPECT_EQ(plain->query(), std::nullopt);
    EXPECT_EQ(plain->fragment(), std::nullopt);
    EXPECT_EQ(plain->port(), std::nullopt);
    EXPECT_EQ(plain->port_or_known_default(), 443);

    const auto empty = parse_url("https://example.com/?#");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->href(), "https://example.com/?#");
}

TEST(UrlComponents, HostKinds) {
    EXPECT_EQ(parse_url("http://0x7f.1/")->host_kind(), HostKind::Ipv4);
    EXPECT_EQ(parse_url("http://[::1]/")->host(), "[::1]");
    EXPECT_EQ(parse_url("http://[::1]/")->host_kind(), HostKind::Ipv6);
    EXPECT_EQ(parse_url("sc://Host/")->host_kind(), HostKind::Opaque);
    EXPECT_EQ(parse_url("file:///x")->host(), "");
    EXPECT_EQ(parse_url("file:///x")->host_kind(), HostKind::Empty);
    EXPECT_EQ(parse_url("mailto:a@b")->host(), std::nullopt);
    EXPECT_EQ(parse_url("sc:/p")->host(), std::nullopt);
}

TEST(UrlComponents, OpaquePath) {
    const auto url = parse_url("mailto:User@Example.COM?subject=x");
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->cannot_be_a_base());
    EXPECT_FALSE(url->is_special());
    EXPECT_EQ(url->path(), "User@Example.COM");
    EXPECT_EQ(url->query(), "subject=x");
}

struct RelativeCase {
    const char* input;
    const char* base;
    const char* href;  // nullptr: refused
};

void PrintTo(const RelativeCase& c, std::ostream* os) { test::print_ascii(c.input, os); }

class UrlAgainstBase : public testing::TestWithParam<RelativeCase> {};

TEST_P(UrlAgainstBase, ResolvesAsTheStandardDoes) {
    const auto base = parse_url(GetParam().base);
    ASSERT_TRUE(base.has_value());
    const auto url = parse_url(GetParam().input, *base);
    if (GetParam().href == nullptr) {
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error().message(), "relative URL with a cannot-be-a-base base");
    } else {
        ASSERT_TRUE(url.has_value()) << url.error().message();
        EXPECT_EQ(url->href(), GetParam().href);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlAgainstBase,
    testing::Values(
        RelativeCase{"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
        RelativeCase{"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
        RelativeCase{"../../../../g", "http://a/b/c/d;p?q", "http://a/g"},
        RelativeCase{"//g", "http://a/b/c/d;p?q", "http://g/"},
        RelativeCase{"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
        RelativeCase{"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
        RelativeCase{"", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q"},
        RelativeCase{"\\\\x\\y", "http://a/b/c", "http://x/y"}, RelativeCase{"http:g", "http://a/b/c", "http://a/b/g"},
        RelativeCase{"https:g", "http://a/b/c", "https://g/"}, RelativeCase{"http://g/x", "http://a/b", "http://g/x"},
        RelativeCase{"/x", "sc://a/b/c", "sc://a/x"}, RelativeCase{"//x", "sc://a/b", "sc://x"},
        RelativeCase{"#x", "mailto:a@b", "mailto:a@b#x"}, RelativeCase{"x", "mailto:a@b", nullptr},
        RelativeCase{"?x", "mailto:a@b", nullptr}, RelativeCase{"C|/x", "file:///D:/y", "file:///C:/x"},
        RelativeCase{"/x", "file:///D:/y", "file:///D:/x"}, RelativeCase{"..", "file:///C:/", "file:///C:/"},
        RelativeCase{"//host/x", "file:///C:/", "file://host/x"}));

TEST(UrlDebug, ShowsEveryComponent) {
    EXPECT_EQ(debug_string(*parse_url("https://example.com/latest.json")),
              "Url { scheme: \"https\", cannot_be_a_base: false, username: \"\", password: None, "
              "host: Some(Domain(\"example.com\")), port: None, path: \"/latest.json\", query: None, "
              "fragment: None }");
    EXPECT_EQ(debug_string(*parse_url("http://u:p@[::1]:8080/?q#f")),
              "Url { scheme: \"http\", cannot_be_a_base: false, username: \"u\", password: Some(\"p\"), "
              "host: Some(Ipv6(::1)), port: Some(8080), path: \"/\", query: Some(\"q\"), "
              "fragment: Some(\"f\") }");
    EXPECT_EQ(debug_string(*parse_url("mailto:a\"b")),
              "Url { scheme: \"mailto\", cannot_be_a_base: true, username: \"\", password: None, "
              "host: None, port: None, path: \"a\\\"b\", query: None, fragment: None }");
}

TEST(UrlEquality, ComparesTheNormalisedText) {
    EXPECT_EQ(*parse_url("HTTP://Example.com:80/a/../b"), *parse_url("http://example.com/b"));
    EXPECT_FALSE(*parse_url("http://example.com/b") == *parse_url("http://example.com/b?"));
}

}  // namespace
}  // namespace support
