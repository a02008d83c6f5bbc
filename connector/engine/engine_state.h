#pragma once
// The engine's session core and the records beside it.
//
// The state of the device sessions lives in one record, `EngineBox`, behind
// the state lock (`EngineCore::withState`): the engine's state, the sessions
// with their replay work, resets, ended hellos and tombstones, the counters,
// and the capabilities the hellos announce. Every other concern keeps its own
// state with its owner behind a lock ranked after this one (the push desk,
// the control mirror, the creation bindings, the services). The relay-leg
// bookkeeping of start and stop lives in `LegBox` behind the leg lock
// (`EngineCore::withLegs`). Sections never suspend, never wait for another
// task and never call out to a bridge, a leg, an actor or a callback; results
// leave them as copies, and code outside re-checks identities (a session's
// generation, a registration's id and epoch) before it writes back.
//
// Included only by the engine (engine/) and the composition (handlers/);
// code above the engine works on one session at a time through
// `EngineSessionSections` (engine_service.h). engine_core.h names the
// records without defining them.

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

}  // namespace varn::connector
