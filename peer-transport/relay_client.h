#pragma once
// The link from an endpoint to its home relay.
//
// A `RelayClient` keeps one WebSocket (on TLS) to the relay named by the relay
// URL, proves the endpoint's key by signing the relay's challenge, and then
// carries QUIC datagrams to and from peers named by their endpoint ids (the
// relay protocol, RELAY_PROTOCOL.md). When the link fails it connects again,
// waiting 250 ms after the first failure and twice as long after each further
// one, up to 5 s, on the endpoint's clock.
//
// It reports what the host shows: the link's status (connected, the relay's
// refusal, or the last error with its relay connect error category) and the
// endpoint's relay counters. Each stage of opening a connection is marked with
// a diagnostic event for the relay access trace (relay_trace.h).
//
// The relay's certificate is checked against the system's trust store
// (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR override) and
// the relay URL's host.
//
// Threading: `send` on the executor given in the config (the endpoint's
// strand), where the client runs, touches its link and calls its receiver;
// `shutdown` and `dropLink` from any executor (they move there); `counters`,
// `status` and `changes` from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"
#include "peer-transport/peer_types.h"
#include "peer-transport/relay_status.h"
#include "peer-transport/relay_url.h"
#include "peer-transport/wakeup.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::peer_transport {

class DeadlineQueue;

struct RelayClientConfig {
  RelayUrl url;
  SecretKey secret;
  std::shared_ptr<support::Clock> clock;
  support::Executor executor;
  // The deadlines of the executor's owner; none: the client keeps its own.
  std::shared_ptr<DeadlineQueue> deadlines;
};

class RelayClient {
 public:
  using Receiver = std::function<void(const EndpointId& source, support::Bytes datagram)>;
  using CandidatesReceiver = std::function<void(const EndpointId& source, std::vector<PacketAddress> candidates)>;

  // Starts connecting at once.
  static std::shared_ptr<RelayClient> start(RelayClientConfig config, Receiver receiver);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Hands a datagram to the relay for `destination`. While no link is up the
  // newest few wait for one; beyond that, and after shutdown, datagrams are
  // dropped (QUIC sends again).
  void send(const EndpointId& destination, support::Bytes datagram);
  // Asks the relay to pass `candidates` (at most relay::kMaxCandidates) to
  // `destination`; false when no link is up (nothing is kept for later).
  bool callMeMaybe(const EndpointId& destination, std::vector<PacketAddress> candidates);
  // Receives the candidates other endpoints sent this one; replaces the
  // receiver set before. Executor only.
  void onCandidates(CandidatesReceiver receiver);
  // The relay's address on the link that is up (its UDP port there answers
  // address discovery); no value while none is up.
  std::optional<PacketAddress> relayAddress() const;
  // The time one HTTPS request to the relay takes on a connection of its
  // own (from the request to the answer's status line); no value when it
  // fails or takes more than ten seconds. Executor only.
  support::Task<std::optional<support::Duration>> probeLatency();
  // Sends what is queued (briefly), closes the link and stops connecting.
  support::Task<void> shutdown();
  // Closes the link soon (on the executor), as a failing network would; it
  // reconnects.
  void dropLink();

  RelayCounters counters() const;
  RelayLinkStatus status() const;
  // Moved on at every change of the status.
  Wakeup& changes();

  struct Impl;

 private:
  explicit RelayClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::peer_transport
