/*
 * Checks and normalises what is needed to bind an endpoint. relayUrl parses the text, rejects what
 * is not https with a host, then builds the separate fields and one canonical text from the
 * normalised URL. parseKey turns raw bytes into a key, and both raise a Configuration error on bad
 * input. processArguments splits the process's command line into the kind of list that
 * serverPathMode searches for the relay-only switch. The functions share no state.
 */
#include "peer-transport/relay_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/error.h"

namespace varn::peer_transport {

namespace {

constexpr std::uint16_t kHttpsPort = 443;

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // Changes A to Z alone, so the result does not depend on the process locale as tolower would.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

}  // namespace

RelayUrl relayUrl(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) support::raise(TransportError::Configuration, "the relay is not an absolute URL");
  boost::urls::url url(*parsed);
  if (lowerAscii(url.scheme()) != "https") support::raise(TransportError::Configuration, "the relay URL is not https");
  if (!url.has_authority() || url.encoded_host().empty()) {
    support::raise(TransportError::Configuration, "the relay URL has no host");
  }
  // Must come before the parts are read: it resolves dot segments and evens out percent-escapes,
  // so that different spellings end in the same path and text.
  url.normalize();

  RelayUrl relay;
  // A missing port, or a colon with no digits after it, keeps the field's default of 443.
  if (url.has_port() && !url.port().empty()) {
    const std::string_view digits = url.port();
    std::uint32_t value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after every digit so that a long run of digits cannot overflow: value is at most
      // 65535 before each step, and ten times that plus 9 still fits 32 bits. For 65536 the last
      // step gives 6553 * 10 + 6 and is refused.
      if (value > 65535) support::raise(TransportError::Configuration, "the relay URL's port is past 65535");
    }
    relay.port = static_cast<std::uint16_t>(value);
  }
  relay.path = url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  const auto kind = url.host_type();
  relay.hostIsAddress = kind == boost::urls::host_type::ipv4 || kind == boost::urls::host_type::ipv6;
  std::string hostText;
  // The brackets go into the text, where they separate the address from a port, but not into the
  // host field.
  if (kind == boost::urls::host_type::ipv6) {
    relay.host = url.host_ipv6_address().to_string();
    hostText = "[" + relay.host + "]";
  } else if (kind == boost::urls::host_type::ipv4) {
    relay.host = url.host_ipv4_address().to_string();
    hostText = relay.host;
  } else {
    // The host field is percent-decoded, while the text keeps the encoded form so that it remains
    // a valid URL.
    relay.host = lowerAscii(url.host());
    hostText = lowerAscii(url.encoded_host());
  }
  // The serialisation: one text for every spelling of the URL.
  relay.text = "https://";
  if (url.has_userinfo()) relay.text += std::string(url.encoded_userinfo()) + "@";
  relay.text += hostText;
  // Port 443 is left out whether it was written or defaulted, so both spellings give equal text;
  // 8443 would be appended.
  if (relay.port != kHttpsPort) relay.text += ":" + std::to_string(relay.port);
  relay.text += relay.path;
  if (url.has_query()) relay.text += "?" + std::string(url.encoded_query());
  if (url.has_fragment()) relay.text += "#" + std::string(url.encoded_fragment());
  return relay;
}

SecretKey parseKey(support::ByteView secret) {
  auto key = SecretKey::fromBytes(secret);
  if (!key) support::raise(TransportError::Configuration, "a secret key is 32 bytes");
  return std::move(*key);
}

PathMode serverPathMode(const std::vector<std::string>& arguments) {
  // The size test comes first because begin() + 1 is not valid on an empty list, which
  // processArguments can return.
  const bool relayOnly = arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(),
                                                           std::string(kRelayOnlySwitch)) != arguments.end();
  return relayOnly ? PathMode::relayOnly : PathMode::automatic;
}

std::vector<std::string> processArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends with a zero byte. For "a", zero, "b", zero, start goes 0, 2, 4 and the loop
  // stops at the size, so the final zero adds no empty argument. Empty arguments in between are
  // kept.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // A last piece without its zero byte is still taken whole, and there is nothing after it to
    // search.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

}  // namespace varn::peer_transport
