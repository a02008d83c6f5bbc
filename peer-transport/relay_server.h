#pragma once
// A relay server of this project's own, for tests and local use.
//
// It speaks the relay protocol (RELAY_PROTOCOL.md) over WebSocket on TLS:
// every client proves its endpoint key by signing a random challenge, and
// datagrams are forwarded to the client connected under the destination key
// (the newest one, when a key connects twice). Datagrams for a key that is not
// connected are dropped, as are datagrams that find the receiver's queue full.
//
// Every connection is bounded: the upgrade request may carry no body, the
// handshake has a time limit (shorter while many handshakes run), connections
// are capped in all, per address and while unauthenticated (in all and per
// address, with a share kept for addresses that hold few; when a new one
// finds no room, the oldest of the address holding the most goes first),
// and an authenticated client that falls silent is closed. Accept errors
// (descriptors running out) are retried after a pause that grows, so the
// server never spins.
//
// Beside relaying it helps clients to direct paths: it answers each client
// that asks over UDP (on the listening port) with the address it sees, and
// passes call-me-maybes (candidate addresses) between two clients that both
// authenticated, a burst of 8 and then one every 1.25 s per client.
//
// The server runs on a thread of its own. It listens on loopback by default
// and presents the TLS identity it is given (`makeSelfSignedIdentity` makes
// one; clients must trust it, for example through SSL_CERT_FILE).
//
// For tests it can play a faulty relay: refuse upgrades with an HTTP status,
// answer with another protocol version, never send its challenge, deny keys,
// drop datagrams, or be stopped and started again on the same port.
//
// Thread-safety: every member is thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/tls_identity.h"
#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"

namespace varn::support {
class Clock;
}

namespace varn::peer_transport::relay {

// The identity and its maker live in crypto/tls_identity.h, shared with the
// relay client's test relay.
using TlsIdentity = crypto::TlsIdentity;
using crypto::makeSelfSignedIdentity;

struct ServerConfig {
  TlsIdentity tls;
  PacketAddress listen = PacketAddress::loopbackV4(0);
  // Time for a client to complete the relay handshake after the upgrade.
  std::chrono::milliseconds handshakeTimeout{10'000};
  // Connections carried at once: in all, from one IP address, and still in
  // their handshake (TLS, upgrade, relay handshake), in all and from one
  // address. A connection over the total, its address's share or its
  // address's handshakes is closed as soon as it is accepted. A quarter of
  // the handshake slots is kept for addresses that hold fewer than
  // `fewHandshakesPerAddress` of them; a newcomer that finds every slot
  // taken closes the oldest handshake of the address holding the most,
  // unless the newcomer's own address would then hold more (then the
  // newcomer goes), so a few addresses that keep slots open cannot lock
  // other clients out.
  std::size_t maxConnections = 1024;
  std::size_t maxConnectionsPerAddress = 64;
  std::size_t maxHandshakes = 128;
  std::size_t maxHandshakesPerAddress = 16;
  std::size_t fewHandshakesPerAddress = 2;
  // A connection accepted while at least half the handshake slots are taken
  // has this long for its handshake instead of `handshakeTimeout`.
  std::chrono::milliseconds pressuredHandshakeTimeout{3'000};
  // An authenticated client gets a ping this often and is closed once it has
  // sent nothing for `silenceLimit`: the rule its own client applies.
  std::chrono::milliseconds pingInterval{15'000};
  std::chrono::milliseconds silenceLimit{45'000};
  // Answer address discovery on the listening port over UDP.
  bool addressDiscovery = true;
  // None: the system clock.
  std::shared_ptr<support::Clock> clock;
};

// What the server does differently from a healthy relay.
struct ServerFaults {
  std::optional<unsigned> refuseUpgradeWithStatus;  // answer upgrades with this status
  std::optional<std::string> answerVersion;        // answer with this version header value
  bool withholdChallenge = false;                  // never start the relay handshake
  bool dropDatagrams = false;                      // accept datagrams, forward none
  // A reason to deny this key; no value admits it.
  std::function<std::optional<std::string>(const EndpointId&)> deny;
};

class RelayServer {
 public:
  // Starts listening. Throws support::Error(QuicError::bindFailed) when the
  // address cannot be bound, invalidConfiguration for an unusable identity.
  explicit RelayServer(ServerConfig config);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // "https://127.0.0.1:PORT/".
  std::string url() const;
  std::uint16_t port() const;

  // Closes the listening socket and every client connection at once, like a
  // relay that died. Idempotent.
  void stop();
  // Listens again on the same port after stop(). Throws like the constructor.
  void start();

  void setFaults(ServerFaults faults);
  // Clients that completed the relay handshake and are still connected.
  std::size_t clientCount() const;
  // Datagrams forwarded so far.
  std::uint64_t forwardedDatagrams() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::peer_transport::relay
