#pragma once
// What device pairing uses of the engine, and nothing more: the one face
// `DevicePairing` is built with (connector/handlers/ fills it over the engine;
// tests may fill it otherwise). Every call is safe from any task; calls that
// touch the engine's state take its lock for one short section and never
// suspend inside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/engine_service.h"
#include "connector/model/engine_values.h"
#include "connector/model/session.h"
#include "observability/log_record.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class CloudRelayTransporting;
class DeviceKeyStoring;
class HelloSerializer;
class PairingBook;
class PushCapabilityStoring;

// A session a revocation ends: its connection, generation and leg.
struct RevokedSession {
  support::Uuid connID;
  support::Uuid generation;
  std::uint64_t legGeneration = 0;
  friend bool operator==(const RevokedSession&, const RevokedSession&) = default;
};

// What the engine allows and holds that decides a hello's agent/model lane.
struct LaneOffer {
  bool hasTransport = false;
  bool supportsAgentModelLane = false;
  bool supportsReadRelayV2 = false;
  bool holdsAgentModelLeg = false;
};

class PairingEngine {
 public:
  virtual ~PairingEngine() = default;

  // --- collaborators ---
  virtual EngineLogging& logging() = 0;
  virtual DeviceKeyStoring& keyStore() = 0;
  virtual PairingBook& book() = 0;
  virtual HelloSerializer& hellos() = 0;
  // The cloud relay transport when the engine uses one.
  virtual std::shared_ptr<CloudRelayTransporting> cloud() = 0;
  // Asks the relay to drop a device's pairing; throws unless it confirmed.
  virtual support::Task<void> revokeRelayPairing(std::string origin, std::string connectorID, std::string device,
                                                 std::string token) = 0;
  // The consumer id of the engine's relay mailboxes.
  virtual support::Uuid httpConsumer() = 0;
  // Runs `body` in a task of its own that holds the engine while it runs.
  virtual void launch(std::function<support::Task<void>()> body) = 0;
  // The push capability store, when one is installed.
  virtual std::shared_ptr<PushCapabilityStoring> pushStore() = 0;
  virtual std::optional<std::string> pushHostKey() = 0;

  // --- the hello's gates (one state-lock section each) ---
  virtual bool refusesHellos() = 0;
  virtual bool helloEnded(const support::Uuid& attempt) = 0;
  virtual void setEngineState(EngineState state) = 0;
  virtual void countBadFrame() = 0;
  virtual void countRevokedDrop() = 0;
  virtual SessionAllowances allowances() = 0;
  virtual LaneOffer laneOffer() = 0;
  // The agent/model read budget now, in milliseconds; none when none is set.
  virtual std::optional<std::uint64_t> agentModelBudget() = 0;

  // --- the session ---
  // Under the state lock, when `authEpoch` is still the book's and the
  // attempt has not ended: stores the session (replacing any of its
  // connection), sets the engine connected and keeps the device's app state
  // (none removes it). `beforeInstall` runs inside the same section first.
  // False when refused.
  virtual bool installSession(Session session, std::optional<std::string> appState, std::uint64_t authEpoch,
                              const std::function<void()>& beforeInstall) = 0;
  // The hello is still current for its session: not expired, the same leg,
  // the same epoch, the attempt not ended, its session installed and not ready.
  virtual bool helloCurrent(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& attempt,
                            std::uint64_t legGeneration, std::uint64_t authEpoch) = 0;
  // `helloCurrent`, then marks the session ready in one section. False when refused.
  virtual bool finishHello(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& attempt,
                           std::uint64_t legGeneration, std::uint64_t authEpoch) = 0;
  virtual void rollbackHello(const support::Uuid& connID, const support::Uuid& generation) = 0;
  // Writes a control frame on the leg at priority control; throws when it
  // cannot (the submit check failing included).
  virtual support::Task<void> sendOnLeg(const support::Uuid& connID, support::Bytes payload, std::uint64_t legGeneration,
                                        std::function<bool()> shouldSubmit) = 0;
  // Refuses a hello: releases the identity, then writes the payload in a task
  // of its own.
  virtual support::Task<void> refuseHello(const support::Uuid& connID, support::Bytes payload,
                                          std::uint64_t legGeneration,
                                          std::function<support::Task<void>()> releaseIdentity) = 0;
  // The "serviceCompleted" record of the hello.
  virtual void completeHello(support::Date started, const support::Uuid& connID, bool ok) = 0;
  // After the session is installed: heartbeats, and work of ended sessions dropped.
  virtual void sessionInstalled(const support::Uuid& connID) = 0;
  // After it is ready: the scheduler told, directory notices and the read
  // budget sent when negotiated, the event published, the control
  // re-projection scheduled.
  virtual void sessionReady(const Session& session) = 0;

  // --- revocation ---
  // In one section: the epoch advanced, the window invalidated, the device
  // revoked, its visibility lease dropped, its sessions removed and their
  // connections tombstoned. Answers them.
  virtual std::vector<RevokedSession> takeRevokedSessions(const std::string& deviceID) = 0;
  // What services keep per device (host setup, git operations) forgotten.
  virtual support::Task<void> forgetDevice(const std::string& deviceID) = 0;
  // Per session before persistence: semantic requests ended, control replay
  // work retired, heartbeats stopped.
  virtual void endRevokedSession(const RevokedSession& session) = 0;
  // Per session after persistence: scheduler work and cancel fans dropped.
  virtual void retireRevokedSession(const RevokedSession& session) = 0;
  // The deviceRevoked signal on the connection (direct legs only); throws on failure.
  virtual support::Task<void> signalRevoked(const RevokedSession& session) = 0;
  virtual void publish(EngineEvent event) = 0;
};

}  // namespace varn::connector
