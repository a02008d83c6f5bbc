#pragma once
// The two contracts between the connector engine and the ways a device is
// reached: a transport (`RelayTransporting`) opens legs, a leg (`RelayLeg`)
// carries relay frames both ways. The engine sees only these, so it runs the
// same over the relay service's WebSocket legs and over the Mac's own LAN
// relay (connector/lan).
//
// What every caller relies on from a leg:
//   - It is usable as soon as the transport hands it out.
//   - `frames()` is the leg's one stream of received frames, in receive order;
//     the engine reads it from one task. It never fails: its end is the one
//     signal that the leg is gone, whatever the reason (remote close, failure,
//     `close()`, the reader cancelled).
//   - `send` returns once the leg took the whole frame for writing; a failure
//     means the frame was not delivered. It may be called from many tasks
//     while the stream is read.
//   - `close` may be called any number of times, from any task, also after the
//     stream ended; the first call ends the stream, later ones do nothing.
// What every caller relies on from a transport:
//   - Each opening call makes a new, independent leg; a failed opening may be
//     retried at once.
//   - The two capability flags do not change while the engine runs.
//
// Ownership: legs and transports are shared (`std::shared_ptr`); a leg's
// `frames()` reference is valid while the leg lives. Thread-safety: every
// operation of a leg or a transport may run on any task at the same time.

#include <cstdint>
#include <functional>
#include <map>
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

// One frame of a leg: the header and the payload after the 22 header bytes.
struct RelayLegFrame {
  pairing::RelayFrameHeader header;
  support::Bytes payload;
  friend bool operator==(const RelayLegFrame&, const RelayLegFrame&);
};

// The connector's own transport error, thrown as support::Error. `badURL`: a
// leg URL could not be formed; its detail is the URL text without its query
// (queries carry tokens). `legUnavailable`: the transport offers no such leg,
// or the leg generation a write was meant for is no longer current. Log
// fields name it by its case name.
VARN_ENUM(RelayTransportError, badURL, legUnavailable)

// A leg write whose own deadline passed before the frame reached the socket;
// the leg stays usable (the engine does not retire it for this).
VARN_ENUM(RelayUnsubmittedWriteTimeout, writeNotSubmitted)

// Names one read relay v2 data leg. The two leg ids are UUID texts kept
// exactly as received and compared as text.
struct ReadRelayV2Ticket {
  support::Uuid connID;     // the device session the data leg serves
  std::string deviceLeg;    // the relay's id of the device's data connection
  std::string controlLeg;   // the relay's id of the control connection that announced it

  friend bool operator==(const ReadRelayV2Ticket&, const ReadRelayV2Ticket&);
};

class RelayLeg {
 public:
  virtual ~RelayLeg() = default;

  // Writes one whole frame; throws when it was not taken.
  virtual support::Task<void> send(pairing::RelayFrameHeader header, support::Bytes payload) = 0;
  // The received frames; ends when the leg is gone (see above).
  virtual support::AsyncStream<RelayLegFrame>& frames() = 0;
  // Closes the leg and ends its frames; never throws.
  virtual support::Task<void> close() = 0;

  // Legs that bound every write with a deadline of their own answer true; the
  // engine then puts no deadline of its own around their sends.
  virtual bool keepsWriteDeadline() const { return false; }

  // An event of the leg for its owner: its name and public text fields.
  using ObservationHook = std::function<void(std::string event, std::map<std::string, std::string> fields)>;
  // Replaces the leg's observation hook; legs that report nothing keep the
  // default, which ignores it.
  virtual void setObservationHook(ObservationHook hook) { (void)hook; }
};

class RelayTransporting {
 public:
  virtual ~RelayTransporting() = default;

  // The leg that carries the frames of every device session.
  virtual support::Task<std::shared_ptr<RelayLeg>> connectorLeg() = 0;
  virtual bool supportsAgentModelLane() const = 0;
  virtual bool supportsReadRelayV2() const = 0;
  // No ticket: the read relay v2 control leg; a ticket: that data leg. The
  // default fails with `legUnavailable` for any ticket.
  virtual support::Task<std::shared_ptr<RelayLeg>> readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket);
  // The agent/model lane leg; null when the transport has no lane (the
  // default, at once).
  virtual support::Task<std::shared_ptr<RelayLeg>> agentModelConnectorLeg();
  // A leg in the device role for `deviceID`.
  virtual support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) = 0;
};

// The cloud relay's transport, which signs a fresh token for every leg
// (`RefreshableRelayTransport` in relay_websocket_transport.h). A transport
// of this kind is what puts the engine on the cloud relay: it then opens no
// connector leg and runs the HTTPS mailboxes, presence and terminal loops
// instead, with these three answers.
class CloudRelayTransporting : public RelayTransporting {
 public:
  // The relay origin ("https://relay.example").
  virtual std::string baseURL() const = 0;
  // The connector's id at the relay.
  virtual std::string connectorID() const = 0;
  // A freshly signed access token; throws when it cannot sign. Never logged.
  virtual std::string signToken() const = 0;
};

}  // namespace varn::connector
