#pragma once
// Which servers a TLS client of the toolkit trusts.
//
// Every TLS connection checks the server's certificate chain and its host
// name; nothing switches that off. By default the chain must end at a
// certificate authority of the system's store. `extraAnchorsPem` adds
// certificates (PEM, one or more per entry) that are trusted as anchors
// besides the system's: a test trusts its own relay's self-signed
// certificate this way, for that one session or socket and nothing else.
//
// A value; the anchors are parsed when a connection or session is made
// (an unreadable anchor fails that connection's TLS handshake, never
// silently widens trust).

#include <string>
#include <vector>

namespace varn::net {

struct TlsTrust {
  std::vector<std::string> extraAnchorsPem{};
  friend bool operator==(const TlsTrust&, const TlsTrust&) = default;
};

}  // namespace varn::net
