#pragma once
// The engine's transports component: the frame pump of the connector leg,
// the ordered, charged writes on it, session resets and closes, the
// heartbeat seams, the agent/model lane, the retirement of legs and sessions,
// the sealed downlink with its jobs, the uplink of bridge changes and the
// control state re-projection. One per engine, made by the core
// (`EngineParts::transports`); every source file of this folder holds one
// concern of it.
//
// Ownership: the core owns the component; tasks and closures it hands out
// hold the core weakly (or strongly while they run a short write) and reach
// the component through it, so nothing outlives the core's state.
// Locks: every section is one of the core's short sections (state, legs,
// lane, cells) or one hold of the scheduler's lock, never two at once and
// never across a suspension.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connector/engine/cancel_fans.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/push_tap.h"
#include "connector/engine/transports/once_action.h"
#include "connector/model/ecosystem.h"
#include "connector/model/session.h"
#include "support/clock.h"

namespace varn::support {
class ParkedTask;  // support/parked_task.h
}  // namespace varn::support

namespace varn::connector {

class EngineCore;
struct EngineBox;

class EngineTransports final : public ConnectorTransports {
 public:
  explicit EngineTransports(EngineCore& core);
  ~EngineTransports() override;
  static std::unique_ptr<ConnectorTransports> make(EngineCore& core);

  // --- ConnectorTransports ---
  void attachLegObservation(const std::shared_ptr<RelayLeg>& leg) override;
  support::Task<void> enqueueSessionResets(std::uint64_t legGeneration) override;
  support::Task<void> pumpLeg(std::shared_ptr<RelayLeg> leg, std::uint64_t generation) override;
  std::optional<support::TaskHandle<void>> retireControlReplayWork(const support::Uuid& connID) override;
  void emitSessionClosed(const support::Uuid& connID, const DisconnectReason& reason, RetirementTrigger trigger,
                         std::uint64_t legGeneration) override;
  void handleHeartbeatGiveUp(const support::Uuid& connID) override;
  std::shared_ptr<net::TolmNetLeg> makeTolmNetSendLeg() override;
  support::Task<void> serveAgentModelLeg(std::shared_ptr<RelayLeg> leg, std::optional<support::Uuid> connID) override;
  support::Task<void> uplink(domain::TolmChange change, Ecosystem eco) override;
  support::Task<void> broadcastPlaintext(support::Bytes plaintext) override;
  support::Task<void> broadcastSealed(std::vector<support::Bytes> plaintexts) override;
  using ConnectorTransports::sendSealedToSession;
  support::Task<void> sendSealedToSession(IngressBinding binding, support::Uuid connID,
                                          std::vector<support::Bytes> plaintexts) override;
  support::Task<void> broadcastControlReprojection(std::string trigger) override;
  void scheduleControlReprojection(const support::Uuid& connID, std::string trigger, bool includeCatalog) override;
  using ConnectorTransports::makeDownlinkJob;
  OutboundSendOrder::Job makeDownlinkJob(const IngressBinding& binding, const support::Uuid& connID,
                                         const support::Uuid& generation, support::Bytes plaintext,
                                         OutboundSendOrder::Priority priority, std::optional<GitDownlinkTrace> git,
                                         std::optional<ReadTrace> read, std::optional<GitNoticeScope> gitScope,
                                         std::function<bool()> isCurrent, bool handoffResult) override;
  support::Task<void> sendOnLeg(IngressBinding binding, pairing::RelayFrameHeader header, support::Bytes payload,
                                std::optional<std::uint64_t> legGeneration,
                                std::function<bool()> shouldSubmit) override;
  support::Task<void> sendOrdered(pairing::RelayFrameHeader header, support::Bytes payload,
                                  OutboundSendOrder::Priority priority, std::uint64_t legGeneration,
                                  support::Uuid connID, std::function<bool()> shouldSubmit) override;
  void submitControl(pairing::RelayFrameHeader header, support::Bytes payload, std::uint64_t legGeneration,
                     WriteDone done) override;
  void applyRetainFault(const RetainFault& fault) override;
  void retireLegIfCurrent(std::uint64_t legGeneration, bool close) override;
  void retireSchedulerSession(const support::Uuid& connID,
                              const std::optional<support::Uuid>& sessionGeneration) override;
  CancelFans& cancelFans() override { return cancelFans_; }
  support::Task<bool> closeSession(support::Uuid connID, RetirementTrigger trigger,
                                   std::optional<support::Uuid> sessionGeneration) override;
  support::Task<void> notifyDeviceSessionReset(IngressBinding binding, support::Uuid connID) override;
  void rollbackHello(const support::Uuid& connID, const std::optional<support::Uuid>& sessionGeneration) override;
  std::function<void()> helloSerializerRelease() override;

  // --- the pieces below the operations (used across this folder and by tests) ---

  // The one write of a frame on the connector leg of that generation:
  // `legUnavailable` when it is no longer current (or `shouldSubmit` says
  // no); bounded by the scheduler's write deadline unless the leg keeps its
  // own; a broken leg (any failure but an unsubmitted-write time-out or a
  // cancellation, or the deadline) is retired and closed. `onSendFinished`
  // (when given) runs once the leg is done with the frame, on every path.
  support::Task<void> performLegWrite(pairing::RelayFrameHeader header, support::Bytes payload,
                                      std::uint64_t legGeneration, std::function<bool()> shouldSubmit,
                                      transports_detail::OnceAction onSendFinished);
  // A leg write under the shared deadline watch: whether it may still miss
  // its deadline, and what the deadline does to it when it does; and the
  // write's task waiting for its outcome in its own frame:
  //   co_await support::parkTask([&write](support::ParkedTask t) { write->park(std::move(t)); });
  //   write->rethrowOutcome();  // what the write ended with
  struct WatchedWrite {
    virtual ~WatchedWrite() = default;
    virtual bool pending() = 0;
    virtual void deadlinePassed() = 0;
    virtual void park(support::ParkedTask write) = 0;
    virtual void rethrowOutcome() = 0;
  };
  // The same write as performLegWrite, started in the call by a task running
  // on `executor`, which then waits for it as above (no coroutine of its
  // own); what performLegWrite throws before it waits is thrown here.
  std::shared_ptr<WatchedWrite> startLegWrite(pairing::RelayFrameHeader header, support::Bytes payload,
                                              std::uint64_t legGeneration, std::function<bool()> shouldSubmit,
                                              transports_detail::OnceAction onSendFinished,
                                              const support::Executor& executor);
  // Gives `bytes` of the connection back to the scheduler on its first call only.
  transports_detail::OnceAction releaseRetainOnce(const support::Uuid& connID, std::int64_t bytes);
  // A charged control write job, or none when the charge faulted (`done`
  // then hears `legUnavailable`).
  std::optional<OutboundSendOrder::Job> makeControlWriteJob(pairing::RelayFrameHeader header, support::Bytes payload,
                                                            std::uint64_t legGeneration, WriteDone done);

  // The session's key and next outbound sequence number (advanced, wrapping
  // after 2^32 - 1), under the caller's state-lock section; none while idle,
  // for another generation or a changed git scope. The key is copied into the
  // value itself when it has at most 32 bytes (an AES key's largest size; a
  // frame then takes no heap block for it), and each copy is wiped when it
  // goes.
  class Reserved {
   public:
    Reserved(const SessionKey& key, std::uint32_t seq) : key_(key), seq_(seq) {}

    support::ByteView key() const { return key_.bytes(); }
    std::uint32_t seq() const { return seq_; }

   private:
    SessionKeyCopy key_;
    std::uint32_t seq_ = 0;
  };
  static std::optional<Reserved> reserveOutboundSeq(EngineBox& box, const support::Uuid& connID,
                                                    const support::Uuid& generation,
                                                    const std::optional<GitNoticeScope>& gitScope);
  void logDownlinkSessionGone(const support::Uuid& connID) override;

  // The control re-projection's pieces.
  using ReprojectionKey = std::pair<Ecosystem, std::string>;
  std::vector<ReprojectionKey> controlReprojectionKeys();
  OutboundSendOrder::Job makeControlReprojectionJob(const support::Uuid& connID, const support::Uuid& generation,
                                                    const ReprojectionKey& key);
  support::Task<void> sendControlReprojection(support::Uuid connID, support::Uuid generation, std::string trigger);
  support::Task<void> runControlReplayWork(support::Uuid connID, support::Uuid workID, support::Uuid generation);

  // The leg generation a send without one uses: the request's when it
  // serves one of the same connection, else the current one.
  std::uint64_t resolveLegGeneration(const IngressBinding& binding, const support::Uuid& connID);
  // Appends the connection to the pending resets unless it is there (and,
  // with `onlyWithoutSession`, unless a session came back for it).
  void requeueSessionReset(const support::Uuid& connID, bool onlyWithoutSession);

 private:
  void logHeartbeatTiming(const support::Uuid& connID, std::uint64_t legGeneration, support::Instant enqueuedAt,
                          std::optional<support::Instant> submittedAt, bool succeeded);
  void bumpStat(bool encrypted);
  // Arms the write deadline of one leg write on the shared watch.
  void watchWriteDeadline(support::Instant due, std::shared_ptr<WatchedWrite> write);

  EngineCore& core_;
  CancelFans cancelFans_;
  // What the uplink turns into push events.
  PushTap pushTap_;
  // The write deadlines of the writes on the wire, in due order, watched by
  // one task that sleeps until the earliest (ordered_writes.cpp).
  struct WriteDeadlines;
  std::shared_ptr<WriteDeadlines> writeDeadlines_;

 public:
  struct SendTasks;  // internal (ordered_writes.cpp)

 private:
  // The tasks that run leg sends, kept waiting between them; those waiting
  // end at a leg's retirement (nothing should keep the executor busy after
  // it) and with this.
  std::shared_ptr<SendTasks> sendTasks_;
  void dropIdleSendTasks();
};

}  // namespace varn::connector
