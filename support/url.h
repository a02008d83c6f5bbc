#pragma once
// Absolute URLs: parsing into components, query items, percent-encoding.
//
// `Url::parse` accepts an absolute URL (RFC 3986 "URI": a scheme, then the
// rest, with an optional fragment) and nothing else: no relative references,
// no characters outside the URL alphabet (spaces, raw non-ASCII), no
// malformed percent escapes, no port past 65535, and no component that does
// not decode to valid UTF-8.
//
// Query items read as a platform's URL components read them: the query is
// split at every "&" and each piece at its first "="; names and values are
// percent-decoded, "+" stays "+" (it is not a space); a piece without "=" is an
// item with no value; an empty query gives no items, while empty pieces
// between separators ("a=1&&b", or a trailing "&") are kept as items with an
// empty name and no value. Repeated names are all kept, in order.
//
// The password is kept for callers that need it; no helper here writes a Url
// to text, and `text` is the only field that can carry it verbatim: never log
// `text` or `password`.
//
// Thread-safety: values and pure functions. Failure: `parse` answers no value;
// nothing throws (except std::bad_alloc).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace varn::support {

struct QueryItem {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

struct Url {
  std::string text;    // the URL exactly as parsed
  std::string scheme;  // lower-cased
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;  // absent without an authority; an IPv6 literal without brackets
  std::optional<std::uint16_t> port;
  std::string path;  // percent-decoded
  std::string percentEncodedPath;
  std::optional<std::string> percentEncodedQuery;  // without the "?"
  std::vector<QueryItem> queryItems;
  std::optional<std::string> fragment;  // percent-decoded, without the "#"

  static std::optional<Url> parse(std::string_view text);

  // The value of the first item named exactly `name` (letter case counts);
  // no value when there is no such item or it has no value.
  std::optional<std::string> queryValue(std::string_view name) const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Which bytes percent-encoding leaves as they are; every other byte becomes
// "%" and two upper-case hexadecimal digits.
enum class PercentEncodeSet {
  // ASCII letters and digits, "-", ".", "_", "~".
  unreserved,
  // Those, and "!", "$", "'", "(", ")", "*", ",", ":", "@", "/", "?": what a
  // query name or value may hold without changing how the query splits ("&",
  // "=", "+", ";" and "#" are encoded).
  queryValue,
};

std::string percentEncode(std::string_view text, PercentEncodeSet allowed = PercentEncodeSet::unreserved);

// No value for a "%" not followed by two hexadecimal digits, or a result that
// is not valid UTF-8. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

// "name=value&name2=value2", names and values percent-encoded with `allowed`,
// an item without a value written as its name alone, in the items' order;
// without the leading "?". No items give "".
std::string buildQuery(const std::vector<QueryItem>& items, PercentEncodeSet allowed = PercentEncodeSet::queryValue);

// The items of a percent-encoded query (without the "?"), split as `Url`
// splits them; no value when a name or value has a malformed escape or is not
// valid UTF-8. Servers read request targets' queries with this rather than
// Boost.URL's parameter views, whose iterator (Boost 1.81) reads past the
// buffer of an empty query that a fragment follows.
std::optional<std::vector<QueryItem>> parseQuery(std::string_view percentEncodedQuery);

// Where a text written as a web address, as a reader sees it, names its
// host: the authority after "http://" or "https://" (any letter case) or
// from a leading "www.", up to the first "/", "?", "#" or white space (its
// user and port with it, drawn beside it); no value for any other text or
// an empty authority. Unlike `Url::parse` it reads the text as written, raw
// non-ASCII and all, for a view that marks what could pass for another host.
std::optional<ByteRange> writtenAuthority(std::string_view text);

// A host name in its IDNA ASCII form (UTS #46, nontransitional: lower case,
// full-width letters and the other mappings applied, the full stops IDNA
// takes for one a ".", each label of other letters "xn--" punycode:
// "аррӏе.com" gives "xn--80ak6aa92e.com"), or in its Unicode form; no value
// where IDNA finds an error (an empty label, a disallowed scalar, invalid
// UTF-8). Two spellings of one host have one ASCII form.
std::optional<std::string> asciiHostName(std::string_view host);
std::optional<std::string> unicodeHostName(std::string_view host);

}  // namespace varn::support
