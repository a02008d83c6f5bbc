#pragma once
// The reply path of the agent/model lane: every answer the connector writes
// on a lane leg or a read relay v2 data leg.
//
// A reply first reserves a slot of its attachment (16 ordinary, the one hello
// slot, one extra busy slot, 8 operation slots; nothing once the leg ended),
// then goes to the attachment's own send order as one job. When the job's turn
// comes it is dropped if its cutoff passed or its leg or session is gone;
// otherwise it takes the session's next lane sequence number, seals the
// plaintext under the lane key with the frame header and the direction byte as
// associated data, and writes the frame. Every step is logged once in
// "relay.data" with the reply's fields (its downlink trace fields, the lane,
// the leg generation, and the hello or operation event it carries). The lane
// sequence number is taken when the write starts and never wraps: once a
// session's counter reaches 2^32 - 1 every further reply is dropped
// ("sessionGone") until the device opens a new session.
//
// None of these throws. The engine-state lock and the lane-state lock are
// never held together; an attachment's lock is only taken inside either.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/model/agent_model_reply.h"
#include "connector/lane/serving/lane_request.h"
#include "connector/model/downlink_trace.h"
#include "pairing/business_operation_wire.h"
#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class LaneEngine;
struct AgentModelAttachment;

// The largest reply plaintext a lane frame carries: the sealed payload may
// hold at most 262,144 bytes, 28 of which are nonce and tag.
inline constexpr std::size_t laneReplyMaximumPlaintextBytes = 262116;
// How often the wait for a session's handshake looks again.
inline constexpr support::Duration laneHandshakePoll = std::chrono::milliseconds(5);

// Milliseconds as a clock duration, held at the largest one.
support::Duration laneMilliseconds(std::uint64_t ms);

// One reply to queue on a lane attachment.
struct LaneReply {
  support::Bytes payload;  // the plaintext
  support::Uuid connID;
  support::Uuid generation;  // the session incarnation it is for
  std::shared_ptr<AgentModelAttachment> attachment;
  std::optional<support::Instant> cutoff;  // none: no limit
  std::optional<DownlinkReadTrace> read;
  std::optional<support::Uuid> helloID;  // a hello reply: the hello slot, control priority
  bool busy = false;                     // a busy notice: a free ordinary slot, else the extra one
  std::function<support::Task<void>()> onFull;  // awaited when no slot is free
  std::optional<pairing::BusinessOperationWire::Event> operationEvent;
  bool operationControl = false;  // an operation slot, control priority
  bool waitForWrite = false;      // answer whether the write completed
};

// Queues the reply. False when it was not queued (too large for the lane,
// the leg retired, no slot free); otherwise true, or with `waitForWrite`
// whether the frame was written.
support::Task<bool> enqueueAgentModelReply(LaneEngine& engine, LaneReply reply);

// Waits until the session (connID, generation) finished its main-leg
// handshake, polling every 5 ms on the engine's clock. False when the task is
// cancelled, the deadline is reached, the attachment is no longer active, or
// the session is gone or replaced.
support::Task<bool> awaitAgentModelSessionReady(LaneEngine& engine, support::Uuid connID, support::Uuid generation,
                                                std::shared_ptr<AgentModelAttachment> attachment,
                                                support::Instant deadline);

// What an admitted lane read answers through: its frame, its leg, the
// session incarnation, and the request it came with.
struct LaneReadOrigin {
  pairing::RelayFrameHeader header;
  std::shared_ptr<AgentModelAttachment> attachment;
  support::Uuid generation;
  std::string kind;
  support::Bytes plaintext;
};

// A busy notice, given the read's cutoff.
using LaneBusyNotice = std::function<support::Task<void>(std::optional<support::Instant> cutoff)>;

// The busy notice of one lane read: the failure answer of its kind with
// reason "busy", queued as a busy reply, unless the engine is gone or the
// cutoff passed. A request that cannot be answered that way counts one bad
// frame. Holds the engine weakly.
LaneBusyNotice makeLaneBusyNotice(std::weak_ptr<LaneEngine> engine, LaneReadOrigin origin);

// The reply operation handed to a lane read's handler. A project read's
// answer too large for the lane goes over the main relay leg instead (sealed
// with the session key, dropped once its cutoff passed); any other answer is
// queued on the lane, with the read's busy notice when no slot is free.
// Holds the engine weakly.
AgentModelReply makeAgentModelReply(std::weak_ptr<LaneEngine> engine, LaneReadOrigin origin);

}  // namespace varn::connector
