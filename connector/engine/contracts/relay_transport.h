#pragma once
// How the engine reaches the relay: transports open legs, legs carry frames.
//
// `RelayTransporting` opens the legs the engine needs (the connector leg that
// carries every device session, the agent/model lane, the second read relay's
// control and data legs, and a leg in the device role); `RelayLeg` writes
// frames, hands out the frames it receives and closes. The engine's loops,
// pump, ordered writer and lane see only these two contracts, so the same
// engine runs over the relay service's WebSocket legs and over the Mac's own
// LAN relay. The transports and legs themselves are built with the connector
// transports (connector/transport/, connector/lan/).
//
// Contract of every leg:
//   - usable from the moment a transport hands it out;
//   - `frames()` is asked for once and read by one task; frames come in the
//     order received; the stream never fails, and its end is the one signal
//     that the leg is gone (remote close, failure, `close`, cancelled reader);
//   - `send` returns once the leg took the frame; a failure means the frame was
//     not delivered; it may be called from many tasks;
//   - `close` may be called at any time, from any task, more than once; only
//     the first call has an effect, and it ends the frame stream.
// Contract of every transport: each opening call makes a new, independent
// leg; the two capability properties never change while the engine runs.

#include <memory>
#include <optional>
#include <string>

#include "pairing/relay_frame.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

// The connector's transport error (not the relay client's error of the same
// purpose). Logged by its case name.
//   badURL          a leg URL cannot be formed (the detail holds the text)
//   legUnavailable  the leg asked for is not offered, or the leg generation a
//                   write was meant for is no longer current
VARN_ENUM(RelayTransportError, badURL, legUnavailable)

// One received frame: the header and the payload without the header bytes.
struct RelayFrame {
  pairing::RelayFrameHeader header;
  support::Bytes payload;
  friend bool operator==(const RelayFrame& a, const RelayFrame& b);
};

class RelayLeg {
 public:
  virtual ~RelayLeg() = default;
  // Writes one whole frame.
  virtual support::Task<void> send(pairing::RelayFrameHeader header, support::Bytes payload) = 0;
  // The frames the leg receives (see above); asked for once.
  virtual support::AsyncStream<RelayFrame> frames() = 0;
  // Closes the leg and ends its frames; never fails.
  virtual support::Task<void> close() = 0;
};

// Names one data leg of the second read relay.
struct ReadRelayV2Ticket {
  support::Uuid connID;    // the device session the data leg serves
  std::string deviceLeg;   // the relay's id of the device's data connection, as received
  std::string controlLeg;  // the relay's id of the control connection that announced it
  friend bool operator==(const ReadRelayV2Ticket& a, const ReadRelayV2Ticket& b);
};

// A ticket frame of the read relay's control leg, decoded.
struct ReadRelayV2TicketFrame {
  ReadRelayV2Ticket ticket;
  bool connected = false;
  std::optional<std::string> noticeID;
  friend bool operator==(const ReadRelayV2TicketFrame& a, const ReadRelayV2TicketFrame& b);
};

class RefreshableRelayTransport;

class RelayTransporting {
 public:
  virtual ~RelayTransporting() = default;
  // Opens the connector leg, which carries the frames of every device session.
  virtual support::Task<std::shared_ptr<RelayLeg>> connectorLeg() = 0;
  // Whether the agent/model lane exists (read at every hello).
  virtual bool supportsAgentModelLane() const = 0;
  // Whether the second read relay exists (read at start and at every hello).
  virtual bool supportsReadRelayV2() const = 0;
  // Without a ticket the read relay's control leg, with one that ticket's data
  // leg. Default: fails with `legUnavailable`.
  virtual support::Task<std::shared_ptr<RelayLeg>> readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket);
  // The agent/model lane leg; no leg when the transport has no lane.
  // Default: no leg.
  virtual support::Task<std::shared_ptr<RelayLeg>> agentModelConnectorLeg();
  // A leg in the device role for a device id.
  virtual support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) = 0;
};

// The token-refreshing cloud relay transport. The engine uses the cloud relay
// exactly when its transport is one: it then opens no connector leg and runs
// the HTTPS mailboxes, presence and terminal loops instead.
class RefreshableRelayTransport : public RelayTransporting {
 public:
  // The relay origin ("https://relay.example").
  virtual std::string baseURL() const = 0;
  // The connector's id at the relay.
  virtual std::string connectorID() const = 0;
  // A freshly signed access token; throws when it cannot sign. Never logged.
  virtual std::string signToken() const = 0;
};

// The state of the network path the relay legs need.
VARN_ENUM(RelayPathState, satisfied, unsatisfied)

// The system's network path watcher: one value per change it sees.
class RelayPathWatching {
 public:
  virtual ~RelayPathWatching() = default;
  virtual support::AsyncStream<RelayPathState> updates() = 0;
};

}  // namespace varn::connector
