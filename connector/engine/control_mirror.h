#pragma once
// The latest thread control of each agent, per ecosystem, mirrored from the
// bridge changes the engine forwards, for the control re-projection of a
// session that starts or asks to resync. Behind its own ranked mutex
// (`engineConcern`: it may be taken inside the engine's state lock, never
// with another owner's); safe on any thread.

#include <map>
#include <optional>
#include <string>

#include "connector/model/ecosystem.h"
#include "domain/thread_control_state.h"
#include "support/ranked_mutex.h"

namespace varn::domain {
struct TolmChange;
}

namespace varn::connector {

class ControlMirror {
 public:
  using Controls = std::map<Ecosystem, std::map<std::string, domain::ThreadControlState>>;

  // From a bridge change: an ecosystem going other than online loses its
  // mirror; a control with both sets absent removes the agent; any other
  // control is kept.
  void record(const domain::TolmChange& change, Ecosystem eco);
  // Keeps `state` for the agent as it is.
  void set(Ecosystem eco, const std::string& agentID, domain::ThreadControlState state);
  void clear();
  Controls snapshot() const;
  std::optional<domain::ThreadControlState> control(Ecosystem eco, const std::string& agentID) const;

 private:
  mutable support::RankedMutex lock_{support::LockRank::engineConcern, "ControlMirror"};
  Controls controls_;  // guarded by lock_
};

}  // namespace varn::connector
