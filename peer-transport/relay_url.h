#pragma once
// The checks on what the host gives to bind an endpoint: the secret key, the
// relay URL and the process arguments that make a server relay-only.
// Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/peer_types.h"
#include "support/bytes.h"

namespace varn::peer_transport {

// Command-line switch: all peer servers in the process use the relay only.
inline constexpr std::string_view kRelayOnlySwitch = "--pair-listener-via-relay";

// A relay URL: absolute, https, with a host.
struct RelayUrl {
  // The normalised text: lower-case scheme and host, no default port, at least
  // "/" as path; spellings of one URL give one text.
  std::string text;
  std::string host;  // lower case; an IPv6 address without brackets
  std::uint16_t port = 443;
  std::string path;  // percent-encoded, starting with "/"
  bool hostIsAddress = false;
  friend bool operator==(const RelayUrl&, const RelayUrl&) = default;
};

// Throws support::Error(TransportError::Configuration) for text that is not an
// absolute URL or whose scheme (in any letter case) is not https.
RelayUrl relayUrl(std::string_view text);

// Exactly 32 bytes as an Ed25519 seed; throws Configuration otherwise.
SecretKey parseKey(support::ByteView secret);

// relayOnly when an argument after the first (the program path) is exactly the
// relay-only switch; automatic otherwise.
PathMode serverPathMode(const std::vector<std::string>& arguments);

// The arguments of this process, the program path first (from
// /proc/self/cmdline; empty when it cannot be read).
std::vector<std::string> processArguments();

}  // namespace varn::peer_transport
