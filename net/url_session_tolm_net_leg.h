#pragma once
// The toolkit's own client leg to the relay over WebSocket.
//
// `URLSessionTolmNetLeg::open(endpoint)` opens a WebSocket (ws or wss; http
// and https are taken as ws and wss) to a device endpoint of the relay, whose
// path ends in ".../<connectorID>/<last>", announces itself with the one-line
// hello {"connectorID":"<id>","role":"device"} as a text message, and returns
// the leg. Frames then travel one per binary message in the layout of
// net/tolm_net_frame.h; inbound ones are reported as events. While the leg
// connects, a `RelayNetConnectTracker` writes one "relay.connect" record per
// phase.
//
//   auto leg = co_await URLSessionTolmNetLeg::open("wss://relay.example/v1/dev/4F2A/7C9E");
//   co_await leg->send(header, payload);
//   while (auto event = co_await leg->events().next()) { ... }
//
// Opening: the whole connect (name resolution, TCP, TLS with the system's
// trust store and host-name verification, the WebSocket upgrade) must finish
// within 30 seconds of `clock`; the hello follows. Failures: an endpoint whose path
// has fewer than two non-empty components, or that is no ws/wss URL, throws
// `TolmNetError::badDeviceEndpoint` (detail: the endpoint without query or
// password) and opens nothing; any later failure is logged by the tracker and
// throws `TolmNetError::legLost`. A cancelled caller gets the cancellation
// error.
//
// Reading: binary messages that decode are yielded as frames of any type;
// undecodable ones and every text message are dropped with a warning
// "relay.connect.frameDropped" ("reason" "undecodable" or "text", "bytes").
// A relay that sends bad frames without end gets at most
// `maxDropWarnings` such warnings per `dropWarningWindow` of `clock`; the
// first warning after a quiet spell carries "suppressed", the number of
// dropped frames that went unwarned. When receiving fails the event stream
// finishes, after a warning "relay.connect.receiveEnded" unless the failure
// was a cancellation; the leg never yields `closed`. A consumer cancelled
// while waiting for an event stops the reader. Messages are at most 32 MiB.
//
// Sending: `send` encodes the frame and writes one binary message, in the
// order of the calls, from any task; a failure is thrown as
// `TolmNetError::legLost` (detail: the transport code, "NSURLError -1005"),
// the one error type of the leg, and leaves the leg as it was.
//
// Closing: dropping the last reference to the leg closes its WebSocket
// (close code 1001, going away; the TCP connection is closed once the relay
// answers or after 5 seconds) and stops the reader.
//
// Threads: the socket (net/websocket_connection.h) lives on a strand of the
// executor that called `open`, which must keep running while the leg is in use.

#include <memory>
#include <string>
#include <string_view>

#include "net/tolm_net_leg.h"
#include "support/clock.h"

namespace varn::net {

class WebSocketConnection;

class URLSessionTolmNetLeg final : public TolmNetLeg {
 public:
  // The longest time to connect and send the hello.
  static constexpr std::chrono::seconds requestTimeout{30};
  // The largest message the leg reads.
  static constexpr std::size_t maxMessageBytes = 33'554'432;
  // At most this many "frameDropped" warnings per window.
  static constexpr int maxDropWarnings = 5;
  static constexpr std::chrono::seconds dropWarningWindow{60};

  // Opens a leg on the caller's executor; time from `clock` (the system clock
  // unless given).
  static support::Task<std::shared_ptr<URLSessionTolmNetLeg>> open(std::string endpoint);
  static support::Task<std::shared_ptr<URLSessionTolmNetLeg>> open(std::string endpoint,
                                                                    std::shared_ptr<support::Clock> clock);

  ~URLSessionTolmNetLeg() override;
  URLSessionTolmNetLeg(const URLSessionTolmNetLeg&) = delete;
  URLSessionTolmNetLeg& operator=(const URLSessionTolmNetLeg&) = delete;

  support::Task<void> send(TolmNetFrameHeader header, support::Bytes payload) override;
  support::AsyncStream<TolmNetLegEvent>& events() override { return events_; }

  // Made by `open` only.
  URLSessionTolmNetLeg(std::shared_ptr<WebSocketConnection> connection,
                       support::AsyncStream<TolmNetLegEvent> events,
                       support::StreamContinuation<TolmNetLegEvent> continuation);

 private:
  std::shared_ptr<WebSocketConnection> connection_;
  support::AsyncStream<TolmNetLegEvent> events_;
  support::StreamContinuation<TolmNetLegEvent> continuation_;
};

// Hands out WebSocket legs as `TolmNetLeg`s.
struct URLSessionEngine {
  support::Task<std::shared_ptr<TolmNetLeg>> makeLeg(std::string url) const;
};

}  // namespace varn::net
