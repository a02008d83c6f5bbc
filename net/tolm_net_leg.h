#pragma once
// The contract of a relay leg: one bidirectional channel of relay frames.
//
// A leg is shared by reference (`std::shared_ptr<TolmNetLeg>`). `send` writes
// one frame and may be called from any task; what it throws is the leg's
// business. `events()` is the leg's one stream of inbound frames and of its
// close: it has a single consumer at a time, ends when the leg is gone, and a
// consumer that is cancelled while waiting terminates it (which may make the
// leg stop reading). The reference is valid while the leg lives.
//
// Conformers: `URLSessionTolmNetLeg` (the WebSocket leg), `FaultLeg` (the
// fault-injection leg), and the connector's adapter over its own relay leg.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "net/tolm_net_frame.h"
#include "support/async_stream.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::net {

// One decoded inbound frame.
struct TolmNetLegEventFrame {
  TolmNetFrameHeader header;
  support::Bytes payload;
  friend bool operator==(const TolmNetLegEventFrame&, const TolmNetLegEventFrame&) = default;
};

// The leg is closed; WebSocket-style close code and reason if known.
struct TolmNetLegEventClosed {
  std::optional<std::uint16_t> code;
  std::optional<std::string> reason;
  friend bool operator==(const TolmNetLegEventClosed&, const TolmNetLegEventClosed&) = default;
};

using TolmNetLegEvent = std::variant<TolmNetLegEventFrame, TolmNetLegEventClosed>;

// The toolkit's errors, thrown as support::Error. `badDeviceEndpoint` carries
// the endpoint without its query as the detail.
VARN_ENUM(TolmNetError, badDeviceEndpoint, legLost)

// A change of the network path.
VARN_ENUM(TolmNetPathEvent, unsatisfied, restored)

class TolmNetLeg {
 public:
  virtual ~TolmNetLeg() = default;

  // Writes one frame.
  virtual support::Task<void> send(TolmNetFrameHeader header, support::Bytes payload) = 0;

  // The leg's event stream (see above).
  virtual support::AsyncStream<TolmNetLegEvent>& events() = 0;
};

}  // namespace varn::net
