/*
 * Splits a URL into what a connection needs, rejecting it as soon as a part does not fit.
 */
#include "net/detail/socket_target.h"

#include <boost/url/parse.hpp>

#include "support/text.h"

namespace varn::net::detail {

std::optional<SocketTarget> socketTargetOf(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  SocketTarget target;
  target.scheme = support::toLowercase(parsed->scheme());
  if (target.scheme == "wss" || target.scheme == "https") {
    target.tls = true;
  } else if (target.scheme != "ws" && target.scheme != "http") {
    return std::nullopt;
  }
  target.host = parsed->host_address();
  if (target.host.empty()) return std::nullopt;
  // With no port given, "wss" and "https" get "443", the other two schemes "80".
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.hostHeader = std::string(parsed->encoded_host_and_port());
  target.target = std::string(parsed->encoded_path());
  if (target.target.empty()) target.target = "/";
  if (parsed->has_query()) target.target += "?" + std::string(parsed->encoded_query());
  return target;
}

}  // namespace varn::net::detail
