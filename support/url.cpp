/*
 * Takes absolute URLs apart, encodes and decodes queries, and finds and converts host names.
 * Url::parse lets Boost.URL judge the grammar, then copies each decoded component through a UTF-8
 * check, and hands the still encoded query to parseQuery. That splits before it decodes through
 * percentDecode, while buildQuery goes the other way through percentEncode. The host functions
 * stand apart: writtenAuthority scans raw text, and the two name conversions share one ICU
 * converter for the process.
 */
#include "support/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "support/icu_util.h"
#include "support/utf8.h"

namespace varn::support {
namespace {

// The -1 lies outside 0 to 15, so a caller must test for it before shifting the result into a
// byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spelled-out ASCII ranges keep the answer independent of the C locale; a byte of 0x80 or more
// fails them all and so gets encoded.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// "%" is left out too, so a literal "%41" in a value is written "%2541" and decodes back to "%41",
// not to "A".
constexpr std::string_view kQueryValueExtras = "!$'()*,:@/?";

bool isAllowed(unsigned char c, PercentEncodeSet set) {
  if (isUnreserved(c)) return true;
  return set == PercentEncodeSet::queryValue && kQueryValueExtras.find(static_cast<char>(c)) != std::string_view::npos;
}

// The grammar accepts any well-formed escape, so "%FF" gets past Boost.URL and is refused only
// here, once decoded.
std::optional<std::string> validText(std::string text) {
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

// No digits and a number too large both give no port; `valid` tells them apart, and is false only
// for the latter.
std::optional<std::uint16_t> parsePort(std::string_view digits, bool& valid) {
  valid = true;
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');  // the grammar allows digits only
    // Checked after every digit, so `value` is at most 65535 before the next step and at most
    // 655359 after it: a long run of digits can't wrap 32 bits.
    if (value > 65535) {
      valid = false;
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::vector<QueryItem>> parseQuery(std::string_view query) {
  std::vector<QueryItem> items;
  if (query.empty()) return items;
  std::size_t start = 0;
  // The last piece has no "&" after it, so the loop ends after storing a piece, not on reaching
  // the end. "a=1&&b" gives pieces at 0, 4 and 5, the middle one empty; after a trailing "&",
  // `start` equals the size and substr still gives a valid empty piece.
  while (true) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    QueryItem item;
    const std::size_t eq = piece.find('=');
    // Decoding comes after both splits, so "%26" or "%3D" inside a name or value can't act as a
    // separator. Without "=", `eq` is npos and the whole piece is the name.
    auto name = percentDecode(piece.substr(0, eq));
    if (!name) return std::nullopt;
    item.name = std::move(*name);
    if (eq != std::string_view::npos) {
      auto value = percentDecode(piece.substr(eq + 1));
      if (!value) return std::nullopt;
      item.value = std::move(*value);
    }
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

// Any component that fails ends the parse with no value, so a caller never sees a half-filled Url.
// The Boost view points into `text`; everything kept is copied into strings, so the result
// outlives the argument.
std::optional<Url> Url::parse(std::string_view text) {
  auto parsed = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;

  Url url;
  url.text = std::string(text);
  url.scheme = std::string(view.scheme());
  for (char& c : url.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  if (view.has_userinfo()) {
    auto user = validText(view.user());
    if (!user) return std::nullopt;
    url.user = std::move(user);
    if (view.has_password()) {
      auto password = validText(view.password());
      if (!password) return std::nullopt;
      url.password = std::move(password);
    }
  }
  if (view.has_authority()) {
    auto host = validText(view.host_address());
    if (!host) return std::nullopt;
    url.host = std::move(host);
    if (view.has_port()) {
      bool valid = true;
      url.port = parsePort(view.port(), valid);
      if (!valid) return std::nullopt;
    }
  }
  auto path = validText(view.path());
  if (!path) return std::nullopt;
  url.path = std::move(*path);
  url.percentEncodedPath = std::string(view.encoded_path());
  // "?" with nothing after it sets percentEncodedQuery to an empty string, while a URL without "?"
  // leaves it absent; queryItems is empty in both cases.
  if (view.has_query()) {
    const std::string_view query(view.encoded_query().data(), view.encoded_query().size());
    url.percentEncodedQuery = std::string(query);
    auto items = parseQuery(query);
    if (!items) return std::nullopt;
    url.queryItems = std::move(*items);
  }
  if (view.has_fragment()) {
    auto fragment = validText(view.fragment());
    if (!fragment) return std::nullopt;
    url.fragment = std::move(fragment);
  }
  return url;
}

// The first match ends the search even when it has no value: for "a&a=1", asking for "a" gives
// none.
std::optional<std::string> Url::queryValue(std::string_view name) const {
  for (const QueryItem& item : queryItems) {
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

std::string percentEncode(std::string_view text, PercentEncodeSet allowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Made unsigned before the shift: where char is signed, a byte such as 0xC3 would otherwise
    // give a negative index into kHex. "é" (C3 A9) becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (isAllowed(c, allowed)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be present: "%4" has i = 0 and size 2, so it is refused before text[i + 2]
    // is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
    i += 2;
  }
  // Checked once over the whole result, since one scalar may span several escapes: neither byte of
  // "%C3%A9" is valid alone.
  return validText(std::move(out));
}

std::string buildQuery(const std::vector<QueryItem>& items, PercentEncodeSet allowed) {
  std::string out;
  for (const QueryItem& item : items) {
    // The address test covers a first item that wrote nothing: an empty name without a value,
    // followed by "a", must give "&a", though `out` is still empty at the second item.
    if (!out.empty() || &item != &items.front()) out.push_back('&');
    out.append(percentEncode(item.name, allowed));
    if (item.value) {
      out.push_back('=');
      out.append(percentEncode(*item.value, allowed));
    }
  }
  return out;
}

std::optional<ByteRange> writtenAuthority(std::string_view text) {
  // Only the text's side is lowered, so each prefix passed in must be lower case.
  const auto startsWith = [&](std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  std::size_t begin = 0;
  if (startsWith("https://")) {
    begin = 8;
  } else if (startsWith("http://")) {
    begin = 7;
  } else if (!startsWith("www.")) {
    return std::nullopt;
  }
  std::size_t end = begin;
  while (end < text.size()) {
    const char c = text[end];
    if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
    ++end;
  }
  if (end == begin) return std::nullopt;
  return ByteRange{begin, end - begin};
}

namespace {

// The one converter of the process: its conversions are thread-safe.
const UIDNA& hostNames() {
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                  &status);
    checkIcu(status, "IDNA");
    return made;  // kept for the process's life
  }();
  return *converter;
}

using HostConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// Shared by both directions, which differ only in the ICU function passed as `convert`. The size
// limit keeps the casts to int32_t in range; a result that outgrows the buffer makes ICU report a
// failure, which gives no value.
std::optional<std::string> convertHost(std::string_view host, HostConversion convert) {
  if (host.empty() || !isValidUtf8(host) || host.size() > 1024) return std::nullopt;
  std::string out(host.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = convert(&hostNames(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports a name that breaks the IDNA rules in `info.errors` while `status` still shows
  // success, so both must be tested.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::optional<std::string> asciiHostName(std::string_view host) { return convertHost(host, uidna_nameToASCII_UTF8); }

std::optional<std::string> unicodeHostName(std::string_view host) { return convertHost(host, uidna_nameToUnicodeUTF8); }

}  // namespace varn::support
