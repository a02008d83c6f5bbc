#pragma once
// Subsystem 17, the connector transports and downlink: the engine operations
// it defines and the core calls. Implemented by the transports
// (connector/transport/); tests fake it.
//
// Every operation that changes the state record does so through
// `EngineCore::withState` in short sections; none is called with a lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/git_notice_scope.h"
#include "connector/scheduling/outbound_send_order.h"
#include "domain/tolm_change.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::net {
class TolmNetLeg;
}

namespace varn::connector {

// Why the engine retired a session; the raw value is the log word.
VARN_ENUM(RetirementTrigger, connectorLegLost, missedPongs, relayPeerClosed, sessionMemoryLimit)

// A read reply's trace: its kind and request id.
struct ReadTrace {
  std::string kind;
  std::string requestID;
  friend bool operator==(const ReadTrace&, const ReadTrace&) = default;
};

class ConnectorTransports {
 public:
  virtual ~ConnectorTransports() = default;

  // --- the connector leg (called by the leg loop) ---
  // Gives a WebSocket relay leg an observer writing its events to the log.
  virtual void attachLegObservation(const std::shared_ptr<RelayLeg>& leg) = 0;
  // Queues a "peer_closed" control frame on the new leg for every id in
  // `sessionResets`.
  virtual support::Task<void> enqueueSessionResets(std::uint64_t legGeneration) = 0;
  // Reads and routes the leg's frames until the frame stream ends.
  virtual support::Task<void> pumpLeg(std::shared_ptr<RelayLeg> leg, std::uint64_t generation) = 0;
  // Cancels the creation-options reads of sessions that no longer exist.
  virtual void cancelRetiredCreationOptionsReads() = 0;
  // Under the state lock, when the connection has no session: removes its
  // control replay work and answers that work's task for the caller to cancel.
  virtual std::optional<support::TaskHandle<void>> retireControlReplayWork(const support::Uuid& connID) = 0;
  // Closes a device session (heartbeat timeouts set `degraded` first),
  // publishes `disconnected` and logs the closure with the trigger's word.
  virtual void emitSessionClosed(const support::Uuid& connID, const DisconnectReason& reason,
                                 RetirementTrigger trigger, std::uint64_t legGeneration) = 0;
  // Closes the session of a connection whose heartbeats were lost.
  virtual void handleHeartbeatGiveUp(const support::Uuid& connID) = 0;
  // The heartbeat director's and keepalive beater's send leg over the current
  // connector leg; holds the engine weakly.
  virtual std::shared_ptr<net::TolmNetLeg> makeTolmNetSendLeg() = 0;

  // --- the agent/model lane and the read relay ---
  // Serves a lane leg until it ends; without a connection id it is the
  // engine's own lane (stored in the lane state, first attempt resolved).
  virtual support::Task<void> serveAgentModelLeg(std::shared_ptr<RelayLeg> leg,
                                                 std::optional<support::Uuid> connID) = 0;

  // --- the downlink ---
  // Forwards one bridge change to every session (drops history replacements
  // and wire directory snapshots).
  virtual support::Task<void> uplink(domain::TolmChange change, Ecosystem eco) = 0;
  // Seals one plaintext for every session and queues it.
  virtual support::Task<void> broadcastPlaintext(support::Bytes plaintext) = 0;
  // Seals the plaintexts for one session and queues them in order.
  virtual support::Task<void> sendSealedToSession(support::Uuid connID, std::vector<support::Bytes> plaintexts) = 0;
  // Schedules a control re-projection for every session.
  virtual support::Task<void> broadcastControlReprojection(std::string trigger) = 0;
  // Records or merges a session's control re-projection (nothing while idle
  // or without the session).
  virtual void scheduleControlReprojection(const support::Uuid& connID, std::string trigger,
                                           bool includeCatalog) = 0;
  // One write job for a session: abandoned as "requestExpired", "requestRetired"
  // (currency test false) or "sessionGone" (session or git scope changed), or
  // sealed with the next outbound sequence number and written.
  virtual OutboundSendOrder::Job makeDownlinkJob(const support::Uuid& connID, const support::Uuid& generation,
                                                 support::Bytes plaintext, OutboundSendOrder::Priority priority,
                                                 std::optional<GitDownlinkTrace> git, std::optional<ReadTrace> read,
                                                 std::optional<GitNoticeScope> gitScope,
                                                 std::function<bool()> isCurrent, bool handoffResult) = 0;
};

}  // namespace varn::connector
