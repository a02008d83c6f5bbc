#include "support/url.h"

#include <gtest/gtest.h>

namespace varn::support {
namespace url_test {

using Items = std::vector<QueryItem>;

TEST(Url, ParsesComponents) {
  auto url = Url::parse("HTTPS://me:s3cret@Example.com:8443/a%20b/c?x=1#frag%21");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->user, "me");
  EXPECT_EQ(url->password, "s3cret");
  EXPECT_EQ(url->host, "Example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a b/c");
  EXPECT_EQ(url->percentEncodedPath, "/a%20b/c");
  EXPECT_EQ(url->percentEncodedQuery, "x=1");
  EXPECT_EQ(url->fragment, "frag!");

  auto ipv6 = Url::parse("ws://[::1]:9000");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "::1");
  EXPECT_EQ(ipv6->port, 9000);
  EXPECT_EQ(ipv6->path, "");

  auto bare = Url::parse("varn:thing");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->host);
  EXPECT_FALSE(bare->port);
  EXPECT_FALSE(bare->percentEncodedQuery);
  EXPECT_EQ(bare->path, "thing");

  auto emptyPort = Url::parse("http://h:/");
  ASSERT_TRUE(emptyPort);
  EXPECT_FALSE(emptyPort->port);
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  for (const char* text : {"", "/relative/path", "no scheme", "://x", "http://h/%zz", "http://h/?a=%4", "http://h:70000/",
                           "http://h/a b", "http://h/\xC3\xA9", "http://h/?v=%FF", " http://h/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text));
  }
}

TEST(Url, DecodesQueryItems) {
  struct Case {
    std::string url;
    Items items;
  } cases[] = {
      {"x://h?a=1&b=two%20words", {{"a", "1"}, {"b", "two words"}}},
      {"x://h?q=a+b", {{"q", "a+b"}}},                                  // "+" is no space
      {"x://h?flag&v=", {{"flag", std::nullopt}, {"v", ""}}},           // no "=" means no value
      {"x://h?k=v=w", {{"k", "v=w"}}},                                   // split at the first "="
      {"x://h?a=1&a=2", {{"a", "1"}, {"a", "2"}}},                      // repeated names kept
      {"x://h?a=1&&b=2&", {{"a", "1"}, {"", std::nullopt}, {"b", "2"}, {"", std::nullopt}}},
      {"x://h?n%C3%A4me=%E2%9C%93", {{"n\xC3\xA4me", "\xE2\x9C\x93"}}},  // UTF-8 after decoding
      {"x://h?amp=%26&eq=%3D", {{"amp", "&"}, {"eq", "="}}},
      {"x://h?", {}},
      {"x://h", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->queryItems, c.items);
    EXPECT_EQ(parseQuery(url->percentEncodedQuery.value_or("")), c.items);  // a server's request target
  }
  EXPECT_FALSE(parseQuery("a=%zz"));
  EXPECT_FALSE(parseQuery("%FF=1"));
  auto url = Url::parse("x://h?a=1&flag&a=2");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->queryValue("a"), "1");
  EXPECT_EQ(url->queryValue("flag"), std::nullopt);
  EXPECT_EQ(url->queryValue("A"), std::nullopt);
}

TEST(Url, PercentEncodesWithUpperCaseHex) {
  EXPECT_EQ(percentEncode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(percentEncode("a b/c,d"), "a%20b%2Fc%2Cd");
  EXPECT_EQ(percentEncode("\xC3\xA9\xFF"), "%C3%A9%FF");
  EXPECT_EQ(percentEncode("a b&c=d+e;f#g/h:i?", PercentEncodeSet::queryValue), "a%20b%26c%3Dd%2Be%3Bf%23g/h:i?");
  EXPECT_EQ(percentDecode("%c3%A9+"), "\xC3\xA9+");
  EXPECT_FALSE(percentDecode("%"));
  EXPECT_FALSE(percentDecode("%2"));
  EXPECT_FALSE(percentDecode("%C3"));  // not UTF-8 on its own
}

TEST(Url, BuildsQueryInOrderAndRoundTrips) {
  const Items items = {
      {"v", "1"},
      {"relay", "https://relay.example/a b"},
      {"k", "q-_A+b/c="},
      {"exp", "1714590300"},
      {"lineage", "a,b"},
      {"flag", std::nullopt},
      {"note", "caf\xC3\xA9 & more"},
  };
  const std::string query = buildQuery(items);
  EXPECT_EQ(query,
            "v=1&relay=https://relay.example/a%20b&k=q-_A%2Bb/c%3D&exp=1714590300&lineage=a,b&flag&note=caf%C3%A9%20%26%20more");
  auto url = Url::parse("varn://pair?" + query);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->queryItems, items);

  const std::string strict = buildQuery(items, PercentEncodeSet::unreserved);
  EXPECT_NE(strict.find("lineage=a%2Cb"), std::string::npos);
  auto strictUrl = Url::parse("varn://pair?" + strict);
  ASSERT_TRUE(strictUrl);
  EXPECT_EQ(strictUrl->queryItems, items);
  EXPECT_EQ(buildQuery({}), "");
}

// The host of an address as written, for a view that marks look-alikes in
// it: raw non-ASCII kept, its user and port with it.
TEST(Url, FindsTheAuthorityOfAWrittenAddress) {
  const auto authority = [](std::string_view text) -> std::string {
    const auto range = writtenAuthority(text);
    return range ? std::string(text.substr(range->offset, range->length)) : "-";
  };
  EXPECT_EQ(authority("https://ex\u0430mple.com/i?q#f"), "ex\u0430mple.com");
  EXPECT_EQ(authority("HTTP://example.com:8080"), "example.com:8080");
  EXPECT_EQ(authority("https://paypal.com@evil.example/login"), "paypal.com@evil.example");
  EXPECT_EQ(authority("www.example.com/a b"), "www.example.com");
  EXPECT_EQ(authority("https:///path"), "-");
  EXPECT_EQ(authority("ftp://example.com"), "-");
  EXPECT_EQ(authority("see https://example.com"), "-");
  EXPECT_EQ(authority(""), "-");
}

// Two spellings of one host have one IDNA ASCII form; what IDNA refuses
// has none.
TEST(Url, HostNamesInTheirIdnaForms) {
  const struct {
    const char* host;
    const char* ascii;  // "-" for none
  } cases[] = {
      {"apple.com", "apple.com"},
      {"APPLE.COM", "apple.com"},
      {"\uFF41\uFF50\uFF50\uFF4C\uFF45\uFF0E\uFF43\uFF4F\uFF4D", "apple.com"},  // full-width
      {"\u0430\u0440\u0440\u04CF\u0435.com", "xn--80ak6aa92e.com"},             // аррӏе, Cyrillic
      {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},
      {"\u043F\u0440\u0438\u043C\u0435\u0440\u3002\u0440\u0444", "xn--e1afmkfd.xn--p1ai"},  // an ideographic full stop
      {"bad..host", "-"},
      {"", "-"},
      {"a\xFF.com", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiHostName(c.host).value_or("-"), c.ascii) << c.host;
  EXPECT_EQ(unicodeHostName("xn--80ak6aa92e.com"), "\u0430\u0440\u0440\u04CF\u0435.com");
  EXPECT_EQ(unicodeHostName("example.com"), "example.com");
}

}  // namespace url_test
}  // namespace varn::support
