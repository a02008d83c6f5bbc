#pragma once
// The engine's state record and the records beside it.
//
// Almost all mutable state of the engine lives in one record, `EngineBox`,
// behind the state lock (`EngineCore::withState`): everything that must stay
// consistent across sessions, ecosystems, pairing and push, so that one short
// section can read or change any combination of it. The relay-leg
// bookkeeping of start and stop lives in `LegBox` behind the leg lock
// (`EngineCore::withLegs`). Sections never suspend, never wait for another
// task and never call out to a bridge, a leg, an actor or a callback; results
// leave them as copies, and code outside re-checks identities (a session's
// generation, a registration's id and epoch) before it writes back.
//
// Include this header only where a component reads or changes the record;
// engine_core.h names the records without defining them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/contracts/relay_transport.h"
#include "connector/engine/engine_service.h"
#include "connector/model/caps_debouncer.h"
#include "connector/model/control_replay_work.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/git_notice_scope.h"
#include "connector/model/session.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

class BridgeTunnel;

// One ecosystem's creation collaborators and their currency.
struct CreationRegistration {
  std::uint64_t id = 0;             // raised by every binding; 0 before the first
  std::uint64_t resolverEpoch = 0;  // raised by every binding and resolver replacement
  bool ready = false;               // the binding is settled
  bool optionsReady = false;        // the resolver of the current epoch is settled
  std::shared_ptr<CreationSourcing> source;
  DirectoryGate directoryGate;
  std::shared_ptr<CreationOptionsResolving> resolver;
};

// A copy of a registration taken when its lane is ready.
struct CreationSample {
  bool missing = false;  // no registration at all: every other field is 0 or empty
  std::uint64_t id = 0;
  std::uint64_t resolverEpoch = 0;
  std::shared_ptr<CreationSourcing> source;
  DirectoryGate directoryGate;
  std::shared_ptr<CreationOptionsResolving> resolver;
};

// The resolver of a registration taken for one options epoch.
struct ResolverCapture {
  std::uint64_t id = 0;
  std::shared_ptr<CreationOptionsResolving> resolver;
};

// One ecosystem's directory state as announced to devices. A missing entry
// reads as all fields absent or 0.
struct DirectoryLifecycle {
  std::optional<bool> hostOnline;  // the last host connection state reported
  std::optional<bool> online;      // the directory state last announced
  std::uint64_t revision = 0;
  std::uint64_t lifecycleRevision = 0;
  friend bool operator==(const DirectoryLifecycle&, const DirectoryLifecycle&) = default;
};

// One step of a directory lifecycle, to be published.
struct DirectoryNotice {
  std::optional<bool> online;  // absent for a catalog commit
  bool ready = false;
  std::uint64_t revision = 0;
  std::vector<NoticeTarget> targets;
  std::optional<std::uint64_t> prime;  // the source id whose directory page to warm
  friend bool operator==(const DirectoryNotice&, const DirectoryNotice&) = default;
};

// The state record (only ever accessed inside the state lock).
struct EngineBox {
  EngineBox(double capsDebounceWindow, std::shared_ptr<const support::Clock> clock);
  ~EngineBox();
  EngineBox(const EngineBox&) = delete;
  EngineBox& operator=(const EngineBox&) = delete;

  EngineState state = EngineState::idle;
  bool rejectHellos = false;
  std::map<support::Uuid, Session> sessions;
  std::map<support::Uuid, ControlReplayWork> controlReplayWork;
  std::vector<support::Uuid> sessionResets;  // no duplicates
  std::set<support::Uuid> endedHellos;
  std::set<support::Uuid> tombstonedConnIDs;
  ConnectorStats stats;
  CapsDebouncer debouncer;
  std::map<Ecosystem, bool> userEnabled;
  std::map<Ecosystem, std::optional<bool>> lastHealthy;
  std::map<Ecosystem, CreationRegistration> creationRegistrations;
  std::map<Ecosystem, DirectoryLifecycle> directoryLifecycle;

  // The session of a connection, of that generation when one is given.
  Session* session(const support::Uuid& connID, const std::optional<support::Uuid>& generation = std::nullopt);
  const Session* session(const support::Uuid& connID,
                         const std::optional<support::Uuid>& generation = std::nullopt) const;
};

// A task the engine launched, named for the log of a stop that had to leave it.
struct EngineTask {
  std::string name;
  support::TaskHandle<void> handle;
};

// The relay-leg bookkeeping (only ever accessed inside the leg lock).
struct LegBox {
  bool started = false;         // set once by start; never cleared
  std::uint64_t generation = 0;  // counter of registered connector legs
  std::shared_ptr<RelayLeg> leg;  // the current connector leg
  std::vector<EngineTask> tasks;  // every task launched through spawn
  std::map<Ecosystem, support::TaskHandle<void>> bridgeLoops;
};

// The agent/model lane state (behind a lock of its own).
struct AgentModelLegState {
  std::uint64_t generation = 0;   // lane legs served so far
  std::shared_ptr<RelayLeg> leg;  // the lane leg served for the engine itself
  bool firstAttemptResolved = false;
  std::int64_t reads = 0;
  std::int64_t projectReads = 0;
};

// --- sections over the record ------------------------------------------------------------
// Pure functions of the record, run inside the caller's state-lock section.

// Effective capabilities: all four ecosystems, each true exactly when the
// debounced map holds true and the switch map does not hold false.
std::map<Ecosystem, bool> effectiveCaps(const std::map<Ecosystem, bool>& debounced,
                                        const std::map<Ecosystem, bool>& userEnabled);

// No registration: ready. Otherwise `ready`, and with `options` also `optionsReady`.
bool laneReady(const EngineBox& box, Ecosystem eco, bool options);
// A copy of the registration when its lane is ready (a `missing` sample
// without one); none otherwise.
std::optional<CreationSample> sampleIfLaneReady(const EngineBox& box, Ecosystem eco, bool options);
// The source when the registration has that id, is ready and holds one.
std::shared_ptr<CreationSourcing> readyCreationSource(const EngineBox& box, Ecosystem eco, std::uint64_t id);
// The resolver when the registration's epoch is `epoch`, both flags are set
// and it holds one.
std::optional<ResolverCapture> captureResolver(const EngineBox& box, Ecosystem eco, std::uint64_t epoch);
// The registration has this id and epoch, both flags set and a source.
bool optionsCurrent(const EngineBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch);
// The registration has this id and epoch and both flags set.
bool resolverStill(const EngineBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch);
// The registration has this id, is ready and holds a source.
bool catalogCurrent(const EngineBox& box, Ecosystem eco, std::uint64_t id);
// For the session of that connection and generation: when `order` is above
// its admitted order and the ecosystem's registration has the scope's source
// id, is ready and has a source, stores the scope and the order. Answers
// whether it did.
bool authorizeGitNotice(EngineBox& box, const support::Uuid& connID, const support::Uuid& generation,
                        std::uint64_t order, const GitNoticeScope& scope);

}  // namespace varn::connector
