#pragma once
// One WebSocket leg to the relay service (the relay's `RelayLeg`), over net/'s
// shared WebSocket connection.
//
//   auto leg = std::make_shared<URLSessionRelayLeg>(connection, LegProbeMode::enabled, timing, observation);
//   co_await leg->open(hello);           // role hello, then "relay_ready" and the probe loop
//   co_await leg->send(header, payload);  // one binary message, in call order
//   while (auto frame = co_await leg->frames().next()) { ... }
//
// Opening writes the role hello as a text message; with probes enabled it
// then waits (until `timing.roleHandshake` after the start) for the relay's
// readiness text and starts the probe loop: a probe, its acknowledgement
// within `timing.round`, a pause of `timing.interval`; three missed
// acknowledgements in a row end the leg. Binary messages that arrive before
// readiness are kept and delivered by `frames` after opening.
//
// Writes: one queue per leg, one message on the socket at a time, each write
// with its own deadline (frames 10 s). A frame still queued at its deadline
// fails alone with `RelayUnsubmittedWriteTimeout` and the leg stays open;
// a frame still on the socket at its deadline ends the leg with the URL error
// "timed out". Any native send failure ends the leg; every other pending
// write then gets the cancellation error. A caller cancelled while its write
// waits in the queue loses its slot only.
//
// Reading starts with the first `frames` call (the relay's probe
// acknowledgements come in on it too, so a leg whose frames nobody reads
// fails its probes): one receive at a time, at most
// `RelayFrameFIFO::maxMessageBytes` per message, binary messages decoded as
// relay frames into the frame queue; while the queue holds more than its bound
// no receive is issued. Texts belong to the probe protocol; a probe text over
// its size limit ends the leg.
//
// Every failure ends in one tear-down: the socket closes with 1001, the frame
// stream ends, the probe loop stops, pending writes fail. The leg reports its
// phases and its first termination to its `RelayConnectionObservation`, and
// owner-facing events ("relayFrameDropped", "relayReceiveEnded",
// "relaySendTimeout", "roleHandshakeTimeout", "relayProbeTimeout",
// "relayProbeUnsupported") to the hook set with `setObservationHook`. Nothing
// here logs a URL or a token.
//
// Threads: every member may be called from any task; the leg's tasks run on
// the executor of the connection's owner given at construction.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/transport/relay_connection_observation.h"
#include "connector/transport/relay_transport.h"
#include "net/leg_probe.h"
#include "support/clock.h"

namespace varn::net {
class WebSocketConnection;
}

namespace varn::connector {

class URLSessionRelayLeg final : public RelayLeg, public std::enable_shared_from_this<URLSessionRelayLeg> {
 public:
  // The longest a frame write may take.
  static constexpr std::chrono::seconds frameWriteTimeout{10};
  // The longest the role hello's write may take.
  static constexpr std::chrono::seconds roleHelloWriteTimeout{10};

  // `connection` is started and not yet used; `observation` may be null;
  // `clock` absent: the system clock.
  URLSessionRelayLeg(support::Executor executor, std::shared_ptr<net::WebSocketConnection> connection,
                     net::LegProbeMode mode, net::LegProbeTiming timing,
                     std::shared_ptr<RelayConnectionObservation> observation,
                     std::shared_ptr<support::Clock> clock = nullptr);
  ~URLSessionRelayLeg() override;
  URLSessionRelayLeg(const URLSessionRelayLeg&) = delete;
  URLSessionRelayLeg& operator=(const URLSessionRelayLeg&) = delete;

  // Writes the role hello and, with probes enabled, waits for readiness and
  // starts probing. Throws the failure (a `LegProbeFailure` as support::Error,
  // the URL error, or the cancellation error); the leg is closed then.
  support::Task<void> open(support::Bytes hello);

  support::Task<void> send(pairing::RelayFrameHeader header, support::Bytes payload) override;
  support::AsyncStream<RelayLegFrame>& frames() override;
  support::Task<void> close() override;

  // Every write carries its own deadline (see above).
  bool keepsWriteDeadline() const override { return true; }
  // The owner's sink for the leg's events; called outside every lock. The
  // receive path keeps the hook that was set when `frames` was first called.
  void setObservationHook(ObservationHook hook) override;

  // Whether the leg has been sealed (no write or receive is accepted).
  bool isClosed() const;

  // True for a cancellation and for the URL error -999.
  static bool isBenignClose(const std::exception_ptr& error);
  // "NSURLError <code>" for a URL error, else the error's type name.
  static std::string observationErr(const std::exception_ptr& error);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::connector
