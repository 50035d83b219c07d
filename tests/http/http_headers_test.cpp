/*
 * Checks the client library's input rules and texts without any network: which header names and
 * values are accepted, how HeaderMap stores, replaces and finds entries, the standard status
 * phrases, the message format of ClientError, and which proxy URLs and certificates a builder
 * refuses. Every refusal is checked by its exact message text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_headers.hpp"
#include "support/http_status.hpp"

namespace {

using support::HeaderMap;

TEST(HttpHeaders, NameIsAnHttpToken) {
    // The third name lists every punctuation character an HTTP token allows, plus digits and both
    // letter cases.
    for (std::string name : {"Accept", "x-custom_1", "!#$%&'*+-.^_`|~09azAZ"})
        EXPECT_TRUE(support::check_header_name(name)) << name;
    for (std::string name :
         {"", "has space", "colon:", "tab\there", "caf\xc3\xa9", "a\r\nb", "(paren)", "quote\"", "slash/"}) {
        auto result = support::check_header_name(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().message(), "invalid HTTP header name");
    }
}

TEST(HttpHeaders, ValueIsTabOrPrintableAscii) {
    // Accepted values include the empty value, a tab, and printable ASCII from space to '~'.
    for (std::string value : {"", "plain", "tab\there", " ~!\"#{}|"})
        EXPECT_TRUE(support::check_header_value(value)) << value;
    // The NUL case needs the explicit length 5, otherwise the literal would stop at the NUL.
    // Control bytes, DEL and non-ASCII bytes are refused alongside CR and LF.
    for (std::string value : std::vector<std::string>{"line\nfeed", "cr\rhere", std::string("nul\0x", 5), "del\x7f",
                                                      "caf\xc3\xa9", "\x01"}) {
        auto result = support::check_header_value(value);
        ASSERT_FALSE(result) << value;
        EXPECT_EQ(result.error().message(), "failed to parse header value");
    }
}

TEST(HttpHeaders, PairIsRefusedByItsNameFirst) {
    // When both parts are bad, the name is reported, so the name is checked first.
    auto both_bad = support::check_header("bad name", "bad\nvalue");
    ASSERT_FALSE(both_bad);
    EXPECT_TRUE(both_bad.error().is_name_error());
    EXPECT_EQ(both_bad.error().message(), "invalid HTTP header name");

    auto value_bad = support::check_header("X-Good", "bad\nvalue");
    ASSERT_FALSE(value_bad);
    EXPECT_TRUE(value_bad.error().is_value_error());
    EXPECT_EQ(value_bad.error().message(), "failed to parse header value");
}

TEST(HttpHeaders, InsertReplacesEveryValueAndAppendKeepsThem) {
    HeaderMap map;
    ASSERT_TRUE(map.append("X-One", "1"));
    ASSERT_TRUE(map.append("Accept", "text/plain"));
    ASSERT_TRUE(map.append("x-one", "2"));
    // Lookups ignore case, and both values appended under differently spelled names come back in
    // order.
    EXPECT_EQ(map.get_all("X-ONE"), (std::vector<std::string_view>{"1", "2"}));

    ASSERT_TRUE(map.insert("X-one", "3"));
    // insert drops every value for the name and keeps one entry in the first one's position,
    // spelled as given to insert.
    EXPECT_EQ(map.entries(), (std::vector<support::Header>{{"X-one", "3"}, {"Accept", "text/plain"}}));
    EXPECT_TRUE(map.contains("accept"));
    EXPECT_EQ(map.get("ACCEPT"), "text/plain");
    EXPECT_FALSE(map.get("Missing"));

    // A refused pair leaves the map as it was.
    EXPECT_FALSE(map.insert("Accept", "new\nline"));
    EXPECT_FALSE(map.append("bad name", "x"));
    // The refused insert and append leave two entries, and Accept keeps its old value.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.get("Accept"), "text/plain");
}

TEST(HttpStatus, StandardPhraseWhateverTheServerSaid) {
    EXPECT_EQ(support::canonical_reason(404), "Not Found");
    EXPECT_EQ(support::format_status(404), "404 Not Found");
    EXPECT_EQ(support::format_status(200), "200 OK");
    EXPECT_EQ(support::format_status(503), "503 Service Unavailable");
    // canonical_reason returns an empty optional for a code with no standard phrase; format_status
    // then uses the placeholder.
    EXPECT_FALSE(support::canonical_reason(299));
    EXPECT_EQ(support::format_status(299), "299 <unknown status code>");
}

TEST(HttpClientError, TextIsTheDescriptionThenTheUrl) {
    using Kind = support::ClientError::Kind;
    struct Case {
        Kind kind;
        std::optional<std::string> url;
        std::string text;
    };
    std::vector<Case> cases = {
        {Kind::builder, std::nullopt, "builder error"},
        {Kind::request, "https://h/x", "error sending request for url (https://h/x)"},
        {Kind::redirect, "https://h/", "error following redirect for url (https://h/)"},
        {Kind::body, "https://h/a?b", "request or response body error for url (https://h/a?b)"},
        {Kind::decode, "https://h/", "error decoding response body for url (https://h/)"},
    };
    // The detail string never appears in message(); without a URL the text is only the kind
    // description, and with one, " for url (...)" follows.
    for (const auto& c : cases) EXPECT_EQ(support::ClientError(c.kind, "inner detail", c.url).message(), c.text);
}

TEST(HttpClientBuilder, RefusesProxiesAndCertificatesItCannotUse) {
    // Refused: a scheme no proxy uses, no scheme, a scheme with no host, and a URL that is not
    // hierarchical.
    for (std::string url : {"ftp://127.0.0.1:21", "no-scheme", "http://", "mailto:a@b"}) {
        auto proxy = support::Proxy::all(url);
        ASSERT_FALSE(proxy) << url;
        EXPECT_EQ(proxy.error().message(), "builder error");
    }
    // Accepted schemes include http, https in upper case, and socks5h.
    for (std::string url : {"http://127.0.0.1:3128", "HTTPS://proxy", "socks5h://127.0.0.1:1080"})
        EXPECT_TRUE(support::Proxy::all(url)) << url;

    auto cert = support::Certificate::from_pem("not a certificate");
    ASSERT_FALSE(cert);
    EXPECT_EQ(cert.error().message(), "builder error");
}

}  // namespace
