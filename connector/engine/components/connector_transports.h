#pragma once
// The connector transports and downlink: the engine operations they
// define and the core and the other components call. Implemented by
// `EngineTransports` (connector/engine/transports/); tests of other parts fake
// it.
//
// Operations that write on behalf of an admitted device request take that
// request's `IngressBinding` (its ticket, work id and expired-send
// permission); callers outside request handling pass an empty one.
//
// Every operation that changes the state record does so through
// `EngineCore::withState` in short sections; none is called with a lock held.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/downlink_trace.h"
#include "connector/model/git_notice_scope.h"
#include "connector/scheduling/ingress_binding.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/transport_scheduler.h"
#include "pairing/relay_frame.h"
#include "domain/tolm_change.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::net {
class TolmNetLeg;
}

namespace varn::connector {
class CancelFans;
}

namespace varn::connector {

// Why the engine retired a session; the raw value is the log word.
VARN_ENUM(RetirementTrigger, connectorLegLost, missedPongs, relayPeerClosed, sessionMemoryLimit)

// A read reply's trace: its kind and request id.
using ReadTrace = DownlinkReadTrace;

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
  // Under the state lock, for a connection without a session: drops its
  // control replay work and hands back that work's task for the caller to
  // cancel.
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
  // Seals one plaintext for every session and waits for every write.
  virtual support::Task<void> broadcastPlaintext(support::Bytes plaintext) = 0;
  // `broadcastPlaintext` for each plaintext in turn.
  virtual support::Task<void> broadcastSealed(std::vector<support::Bytes> plaintexts) = 0;
  // Seals the plaintexts for one session and writes them in order, each
  // after the previous one completed.
  virtual support::Task<void> sendSealedToSession(IngressBinding binding, support::Uuid connID,
                                                  std::vector<support::Bytes> plaintexts) = 0;
  support::Task<void> sendSealedToSession(support::Uuid connID, std::vector<support::Bytes> plaintexts) {
    return sendSealedToSession(IngressBinding{}, connID, std::move(plaintexts));
  }
  // Schedules a control re-projection for every session.
  virtual support::Task<void> broadcastControlReprojection(std::string trigger) = 0;
  // Records or merges a session's control re-projection (nothing while idle
  // or without the session).
  virtual void scheduleControlReprojection(const support::Uuid& connID, std::string trigger,
                                           bool includeCatalog) = 0;
  // One write job for a session: abandoned as "requestExpired", "requestRetired"
  // (currency test false) or "sessionGone" (session or git scope changed), or
  // sealed with the next outbound sequence number and written. The caller
  // hands every job it gets to the send order at once.
  virtual OutboundSendOrder::Job makeDownlinkJob(const IngressBinding& binding, const support::Uuid& connID,
                                                 const support::Uuid& generation, support::Bytes plaintext,
                                                 OutboundSendOrder::Priority priority,
                                                 std::optional<GitDownlinkTrace> git, std::optional<ReadTrace> read,
                                                 std::optional<GitNoticeScope> gitScope,
                                                 std::function<bool()> isCurrent, bool handoffResult) = 0;
  OutboundSendOrder::Job makeDownlinkJob(const support::Uuid& connID, const support::Uuid& generation,
                                         support::Bytes plaintext, OutboundSendOrder::Priority priority,
                                         std::optional<GitDownlinkTrace> git, std::optional<ReadTrace> read,
                                         std::optional<GitNoticeScope> gitScope, std::function<bool()> isCurrent,
                                         bool handoffResult) {
    return makeDownlinkJob(IngressBinding{}, connID, generation, std::move(plaintext), priority, std::move(git),
                           std::move(read), std::move(gitScope), std::move(isCurrent), handoffResult);
  }

  // The debug record of a directed reply dropped because its session is gone
  // ("downlinkSessionGone").
  virtual void logDownlinkSessionGone(const support::Uuid& connID) = 0;

  // --- ordered writes on the connector leg ---
  // Called with no error after a write, with the error otherwise.
  using WriteDone = std::function<void(std::exception_ptr error)>;
  // A frame on the connector leg at priority control: on the given leg
  // generation, else the request's (same connection), else the current one.
  virtual support::Task<void> sendOnLeg(IngressBinding binding, pairing::RelayFrameHeader header,
                                        support::Bytes payload, std::optional<std::uint64_t> legGeneration,
                                        std::function<bool()> shouldSubmit) = 0;
  // Charges the frame's bytes, queues it and waits for its write; fails with
  // the write's error or `legUnavailable`.
  virtual support::Task<void> sendOrdered(pairing::RelayFrameHeader header, support::Bytes payload,
                                          OutboundSendOrder::Priority priority, std::uint64_t legGeneration,
                                          support::Uuid connID, std::function<bool()> shouldSubmit) = 0;
  // Queues a control frame without waiting; `done` (optional) hears the outcome once.
  virtual void submitControl(pairing::RelayFrameHeader header, support::Bytes payload, std::uint64_t legGeneration,
                             WriteDone done) = 0;
  // What a charge that crossed a retained-bytes limit leads to.
  virtual void applyRetainFault(const RetainFault& fault) = 0;

  // --- retirement ---
  // Ends that connector leg generation when it is the current one.
  virtual void retireLegIfCurrent(std::uint64_t legGeneration, bool close) = 0;
  // Ends the scheduled work of one session generation (all of the
  // connection's when none is given) and drops its cancel fans.
  virtual void retireSchedulerSession(const support::Uuid& connID,
                                      const std::optional<support::Uuid>& sessionGeneration) = 0;
  // The cancels waiting for running works' cancel effects, dropped with the
  // sessions and legs these transports retire.
  virtual CancelFans& cancelFans() = 0;

  // --- sessions and hellos ---
  // Ends one device session (only that generation when one is given);
  // answers whether it closed one.
  virtual support::Task<bool> closeSession(support::Uuid connID, RetirementTrigger trigger,
                                           std::optional<support::Uuid> sessionGeneration) = 0;
  // Tells the device its session ended, or keeps it for the next leg.
  virtual support::Task<void> notifyDeviceSessionReset(IngressBinding binding, support::Uuid connID) = 0;
  // Removes a session its hello created but never finished (that generation only).
  virtual void rollbackHello(const support::Uuid& connID, const std::optional<support::Uuid>& sessionGeneration) = 0;
  // The release of the hello serializer for one attempt: releases it on the
  // first call only.
  virtual std::function<void()> helloSerializerRelease() = 0;
};

}  // namespace varn::connector
