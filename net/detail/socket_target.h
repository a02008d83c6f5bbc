#pragma once
// Where a client socket of the toolkit goes: the parts of its URL.

#include <optional>
#include <string>
#include <string_view>

namespace varn::net::detail {

struct SocketTarget {
  std::string scheme;      // lower case: "https", "wss", "http" or "ws"
  std::string host;        // for resolving and TLS verification (IPv6 without brackets)
  std::string port;        // decimal; the scheme's own when the URL gives none
  std::string hostHeader;  // host and port as written in the URL
  std::string target;      // path and query, at least "/"
  bool tls = false;        // "https" or "wss"
};

// No value for text that is no absolute URL of those four schemes with a host.
std::optional<SocketTarget> socketTargetOf(std::string_view url);

}  // namespace varn::net::detail
