/*
 * Connects device pairing to a running engine: `pairingMaker` builds a `DevicePairing` over
 * `CorePairingFaces`, which answers the `PairingEngine` calls from the engine's parts. A new
 * session is checked and put in the table by `installSession`, can then be confirmed once by
 * `finishHello`, and is announced by `sessionReady`. A revocation takes the device's sessions out
 * of the same table through `takeRevokedSessions`, and the remaining calls clean up for each
 * session it returned. Both paths meet in the engine's state box and in the pairing book's auth
 * epoch: a revocation advances the epoch, so a hello begun under the earlier one is turned away.
 */
#include "connector/handlers/pairing_faces.h"

#include <utility>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/lane_reads.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/relay_client.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/response_send.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/pairing/device_pairing.h"
#include "connector/pairing/pairing_book.h"
#include "connector/push/push_desk.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/relay_signal.h"
#include "git/git_operation_registry.h"
#include "net/heartbeat_director.h"

namespace varn::connector {

namespace {

// The refusal of a device's hello: `releaseIdentity` is awaited, then the
// payload is sent as a control frame at priority control on the leg
// generation, in a task of its own whose failure is ignored.
support::Task<void> sendHelloReject(EngineCore& core, support::Uuid connID, support::Bytes payload,
                                    std::uint64_t legGeneration,
                                    std::function<support::Task<void>()> releaseIdentity) {
  // `core` is a reference held across the first await, so the engine has to stay alive until
  // `releaseIdentity` has finished; from then on the launched task holds it weakly.
  const pairing::RelayFrameHeader header = pairing::RelayFrameHeader::control(connID);
  // An empty function is skipped, since calling it would throw. If the release itself throws, the
  // refusal is not launched.
  if (releaseIdentity) co_await releaseIdentity();
  std::weak_ptr<EngineCore> weak = core.weak_from_this();
  core.launch([weak, header, payload = std::move(payload), legGeneration, connID]() -> support::Task<void> {
    // The strong pointer keeps the engine alive for the whole send; an engine already gone ends
    // the task with nothing sent.
    auto engine = weak.lock();
    if (!engine) co_return;
    const std::function<bool()> noSubmitCheck;
    try {
      // A send that throws ends in the log: whoever awaited `sendHelloReject` may have moved on
      // already and learns nothing of it.
      co_await engine->transports().sendOrdered(header, payload, OutboundSendOrder::Priority::control, legGeneration,
                                                connID, noSubmitCheck);
    } catch (...) {
      engine->logCaught("sendHelloReject", std::current_exception());
    }
  });
}

// Owns none of what it is given: the engine, the book and the budget must all outlive the
// `DevicePairing` that holds this object.
class CorePairingFaces final : public PairingEngine {
 public:
  // The read budget is optional: without it no session is sent one.
  CorePairingFaces(EngineCore& core, PairingBook& book, LaneReadBudget* budget)
      : core_(core), book_(book), budget_(budget) {}

  EngineLogging& logging() override { return core_; }
  // Dereferenced without a check, so the engine needs a key store before pairing runs.
  DeviceKeyStoring& keyStore() override { return *core_.keyStore(); }
  PairingBook& book() override { return book_; }
  HelloSerializer& hellos() override { return core_.helloSerializer(); }
  std::shared_ptr<CloudRelayTransporting> cloud() override { return core_.cloudTransport(); }
  support::Task<void> revokeRelayPairing(std::string origin, std::string connectorID, std::string device,
                                         std::string token) override {
    const std::shared_ptr<RelayClientMaking> clients = core_.relayClients();
    // Without relay clients the task fails instead of finishing as if the relay had been told.
    if (!clients) throw std::runtime_error("no relay clients");
    co_await clients->revokeDevicePairing(std::move(origin), std::move(connectorID), std::move(device),
                                          std::move(token));
  }
  support::Uuid httpConsumer() override { return core_.httpConsumer(); }
  void launch(std::function<support::Task<void>()> body) override { core_.launchHeld(std::move(body)); }
  std::shared_ptr<PushCapabilityStoring> pushStore() override { return core_.push().store(); }
  std::optional<std::string> pushHostKey() override { return core_.push().hostKey(); }

  bool refusesHellos() override { return core_.refusesHellos(); }
  // True once the attempt's id is among the ended hellos. `installSession` and `current` repeat
  // this test inside their own state call, because an answer given here can be out of date by the
  // time it is used.
  bool helloEnded(const support::Uuid& attempt) override {
    return core_.withState([&](EngineBox& box) { return box.endedHellos.contains(attempt); });
  }
  void setEngineState(EngineState state) override {
    core_.withState([&](EngineBox& box) { box.state = state; });
  }
  void countBadFrame() override {
    core_.withState([](EngineBox& box) { box.stats.badFrames += 1; });
  }
  void countRevokedDrop() override {
    core_.withState([](EngineBox& box) { box.stats.revokedFrameDrops += 1; });
  }
  SessionAllowances allowances() override {
    return SessionAllowances{core_.providerStatusRouteEnabled(), core_.config().acceptsGitFactsForce};
  }
  // Without a transport the first three fields keep the defaults of `LaneOffer`; whether a leg is
  // held is read in either case.
  LaneOffer laneOffer() override {
    LaneOffer offer;
    if (const std::shared_ptr<RelayTransporting>& transport = core_.transport()) {
      offer.hasTransport = true;
      offer.supportsAgentModelLane = transport->supportsAgentModelLane();
      offer.supportsReadRelayV2 = transport->supportsReadRelayV2();
    }
    offer.holdsAgentModelLeg = core_.withAgentModelLeg([](AgentModelLegState& lane) { return lane.leg != nullptr; });
    return offer;
  }
  // No value means there is no budget at all, which differs from a budget whose figure is 0.
  std::optional<std::uint64_t> agentModelBudget() override {
    if (budget_) return budget_->snapshot().agentModel;
    return std::nullopt;
  }

  // Puts a session in the table only if its hello is still valid, and answers whether it did. With
  // an `authEpoch` of, say, 4 taken when the hello began and a book that has since moved to 5, the
  // answer is false and neither the table nor the push desk changes.
  bool installSession(Session session, std::optional<std::string> appState, std::uint64_t authEpoch,
                      const std::function<void()>& beforeInstall) override {
    // Copied out first, because the session is moved into the table below while its id is still
    // needed as the key and for the push desk.
    const support::Uuid connID = session.connID;
    PairingBook& pairing = book();
    // The checks and the insertion share one state call, as do the epoch's advance and the removal
    // in `takeRevokedSessions`. A revocation therefore either comes first and fails the epoch
    // check, or comes later and finds the session in the table.
    const bool installed = core_.withState([&](EngineBox& box) {
      if (pairing.authEpoch() != authEpoch) return false;
      // A session that carries no attempt id skips this check.
      if (session.helloAttempt && box.endedHellos.contains(*session.helloAttempt)) return false;
      // Runs once both checks have passed and before the session can be seen; if it throws,
      // nothing is installed.
      if (beforeInstall) beforeInstall();
      // A later hello on the same connection replaces the session there, so calls that still carry
      // the old generation no longer match.
      box.sessions.insert_or_assign(connID, std::move(session));
      box.state = EngineState::connected;
      return true;
    });
    if (!installed) return false;
    if (appState) {
      core_.push().setAppState(connID, *appState);
    } else {
      // Drops a state left by an earlier session on this connection, which would otherwise be
      // taken for the new one's.
      core_.push().forgetAppState(connID);
    }
    return true;
  }
  // Asks without changing anything whether the hello may go on; `finishHello` makes the same
  // checks and also marks the session ready.
  bool helloCurrent(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& attempt,
                    std::uint64_t legGeneration, std::uint64_t authEpoch) override {
    return current(connID, generation, attempt, legGeneration, authEpoch, false);
  }
  bool finishHello(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& attempt,
                   std::uint64_t legGeneration, std::uint64_t authEpoch) override {
    return current(connID, generation, attempt, legGeneration, authEpoch, true);
  }
  void rollbackHello(const support::Uuid& connID, const support::Uuid& generation) override {
    core_.transports().rollbackHello(connID, generation);
  }
  support::Task<void> sendOnLeg(const support::Uuid& connID, support::Bytes payload, std::uint64_t legGeneration,
                                std::function<bool()> shouldSubmit) override {
    const pairing::RelayFrameHeader header = pairing::RelayFrameHeader::control(connID);
    IngressBinding noBinding;
    std::optional<std::uint64_t> leg = legGeneration;
    co_await core_.transports().sendOnLeg(std::move(noBinding), header, std::move(payload), leg,
                                          std::move(shouldSubmit));
  }
  // Finishes when the identity is released and the refusal launched, not when the refusal has been
  // sent.
  support::Task<void> refuseHello(const support::Uuid& connID, support::Bytes payload, std::uint64_t legGeneration,
                                  std::function<support::Task<void>()> releaseIdentity) override {
    co_await sendHelloReject(core_, connID, std::move(payload), legGeneration, std::move(releaseIdentity));
  }
  void completeHello(support::Date started, const support::Uuid& connID, bool ok) override {
    completeService(core_, ServiceCompletion{"hello", ok ? "ok" : "rejected", started, std::nullopt, std::nullopt,
                                             std::nullopt, connID,
                                             ok ? observability::LogLevel::info : observability::LogLevel::warning});
  }
  // The heartbeat entry added here is taken away again by `endRevokedSession`.
  void sessionInstalled(const support::Uuid& connID) override {
    core_.heartbeatDirector()->addSession(connID);
    core_.tellServicesSessionsEnded();
  }
  // Marks the session ready in the scheduler before launching anything that sends to it; the
  // directory notices and the read budget go out only if the session asks for them.
  void sessionReady(const Session& session) override {
    const support::Uuid connID = session.connID;
    core_.scheduler().markReady(connID, session.generation);
    if (session.directoryNotice) {
      struct Entry {
        Ecosystem eco;
        bool online;
        std::uint64_t revision;
      };
      // Copied out within the creation box's call, so that the notices can be sent later without
      // holding on to the box.
      std::vector<Entry> entries = core_.creation().with([](const CreationBox& box) {
        std::vector<Entry> out;
        for (const auto& [eco, lifecycle] : box.directoryLifecycle) {
          // Only an unset `online` is skipped. An ecosystem known to be offline has the value
          // false and is still reported.
          if (lifecycle.online) out.push_back({eco, *lifecycle.online, lifecycle.lifecycleRevision});
        }
        return out;
      });
      if (!entries.empty()) {
        // The generation ties the notices to this session, not to a later one on the same
        // connection.
        const NoticeTarget target{connID, session.generation};
        std::weak_ptr<EngineCore> weak = core_.weak_from_this();
        core_.launchHeld([weak, entries = std::move(entries), target]() -> support::Task<void> {
          for (const Entry& entry : entries) {
            // Locked anew for each entry, so the engine may go away between two notices and the
            // rest are then dropped.
            const std::shared_ptr<EngineCore> core = weak.lock();
            if (!core) co_return;
            std::vector<NoticeTarget> targets{target};
            EngineNotices::IsCurrent noCommit;
            co_await core->notices().sendDirectoryNotice(entry.eco, entry.online, entry.revision, std::move(targets),
                                                         std::move(noCommit));
          }
        });
      }
    }
    if (session.readBudget) {
      if (LaneReadBudget* budget = budget_) {
        // Captures the plain pointer, so the budget has to live until this task ends.
        core_.launchHeld([budget, connID]() -> support::Task<void> { co_await budget->sendCurrent(connID); });
      }
    }
    core_.publish(engine_event::SessionEstablished{connID, session.deviceID});
    core_.transports().scheduleControlReprojection(connID, "sessionEstablished", true);
  }

  // Cuts a device off and returns what the later clean-up needs. With connections A and C of this
  // device and B of another, A and C are returned and tombstoned, and only B stays in the table. A
  // device with no open session gives an empty list but is revoked all the same.
  std::vector<RevokedSession> takeRevokedSessions(const std::string& deviceID) override {
    PairingBook& pairing = book();
    std::vector<RevokedSession> sessions = core_.withState([&](EngineBox& box) {
      pairing.advanceAuthEpoch();
      pairing.invalidatePairingWindow();
      pairing.revoke(deviceID);
      std::vector<RevokedSession> out;
      for (const auto& [connID, session] : box.sessions) {
        // Collected first and erased in a second loop, because erasing here would invalidate the
        // iterator of the running loop. The generations are saved too, since the sessions cannot
        // be looked up afterwards.
        if (session.deviceID == deviceID) out.push_back({connID, session.generation, session.legGeneration});
      }
      for (const RevokedSession& session : out) {
        box.tombstonedConnIDs.insert(session.connID);
        box.sessions.erase(session.connID);
      }
      return out;
    });
    core_.push().revokeVisibility(deviceID);
    for (const RevokedSession& session : sessions) core_.push().forgetAppState(session.connID);
    return sessions;
  }
  support::Task<void> forgetDevice(const std::string& deviceID) override {
    // The coroutine keeps its own copy, as the caller's string may be gone after the first
    // suspension.
    std::string device = deviceID;
    co_await core_.hostSetup()->revoke(device);
    co_await core_.laneReads().gitOperations()->revoke(device);
    core_.tellServicesSessionsEnded();
  }
  void endRevokedSession(const RevokedSession& session) override {
    // There may be no replay work for the connection, and then only the heartbeat entry is
    // removed.
    if (std::optional<support::TaskHandle<void>> work = core_.transports().retireControlReplayWork(session.connID)) {
      work->cancel();
    }
    core_.heartbeatDirector()->removeSession(session.connID);
  }
  void retireRevokedSession(const RevokedSession& session) override {
    core_.transports().retireSchedulerSession(session.connID, session.generation);
  }
  support::Task<void> signalRevoked(const RevokedSession& session) override {
    // Read now and not taken from `session.legGeneration`, so the signal is sent for the leg in
    // use at this moment even if it was replaced after the session was installed.
    const std::uint64_t leg = core_.withLegs([](LegBox& legs) { return legs.generation; });
    const pairing::RelayFrameHeader header = pairing::RelayFrameHeader::control(session.connID);
    const std::function<bool()> noSubmitCheck;
    support::Bytes payload = RelaySignal::deviceRevokedPayload();
    co_await core_.transports().sendOrdered(header, std::move(payload), OutboundSendOrder::Priority::control, leg,
                                            session.connID, noSubmitCheck);
  }
  void publish(EngineEvent event) override { core_.publish(std::move(event)); }

 private:
  // The shared test behind `helloCurrent` and `finishHello`: the attempt has not expired or ended,
  // the leg and the auth epoch are those the hello began with, and the session in the table is
  // still the one it installed.
  bool current(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& attempt,
               std::uint64_t legGeneration, std::uint64_t authEpoch, bool finish) {
    if (core_.scheduler().helloExpired(attempt)) return false;
    const std::uint64_t leg = core_.withLegs([](LegBox& legs) { return legs.generation; });
    if (leg != legGeneration) return false;
    PairingBook& pairing = book();
    return core_.withState([&](EngineBox& box) {
      if (pairing.authEpoch() != authEpoch || box.endedHellos.contains(attempt)) return false;
      Session* session = box.session(connID, generation);
      // A session already marked ready fails as well, so a second `finishHello` for the same hello
      // returns false, and so does `helloCurrent` after the first.
      if (!session || session->helloAttempt != attempt || session->handshakeReady) return false;
      if (finish) session->handshakeReady = true;
      return true;
    });
  }

  EngineCore& core_;
  PairingBook& book_;
  LaneReadBudget* budget_;
};

}  // namespace

// The services are captured by value, but the pairing book is dereferenced only when the maker
// runs, so its slot can be filled in between. A missing read budget becomes a null pointer, which
// the face accepts.
EngineParts::Make<EnginePairing> pairingMaker(HandlerServices services) {
  return [services = std::move(services)](EngineCore& core) -> std::unique_ptr<EnginePairing> {
    return std::make_unique<DevicePairing>(
        std::make_unique<CorePairingFaces>(core, *services.pairing, services.readBudget.get()));
  };
}

}  // namespace varn::connector
