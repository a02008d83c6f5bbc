#include "connector/engine/control_mirror.h"

#include <mutex>
#include <utility>

#include "domain/tolm_change.h"

namespace varn::connector {

void ControlMirror::record(const domain::TolmChange& change, Ecosystem eco) {
  std::lock_guard guard(lock_);
  if (const auto* connection = change.as<domain::change::ConnectionChanged>()) {
    if (connection->state != domain::ConnectionState::online) controls_.erase(eco);
    return;
  }
  const auto* control = change.as<domain::change::ControlChanged>();
  if (!control) return;
  if (!control->state.activeTurnIDs && !control->state.pendingPermissionIDs) {
    auto mirror = controls_.find(eco);
    if (mirror != controls_.end()) mirror->second.erase(control->agentID);
    return;
  }
  controls_[eco][control->agentID] = control->state;
}

void ControlMirror::set(Ecosystem eco, const std::string& agentID, domain::ThreadControlState state) {
  std::lock_guard guard(lock_);
  controls_[eco][agentID] = std::move(state);
}

void ControlMirror::clear() {
  std::lock_guard guard(lock_);
  controls_.clear();
}

ControlMirror::Controls ControlMirror::snapshot() const {
  std::lock_guard guard(lock_);
  return controls_;
}

std::optional<domain::ThreadControlState> ControlMirror::control(Ecosystem eco, const std::string& agentID) const {
  std::lock_guard guard(lock_);
  auto ecosystem = controls_.find(eco);
  if (ecosystem == controls_.end()) return std::nullopt;
  auto agent = ecosystem->second.find(agentID);
  if (agent == ecosystem->second.end()) return std::nullopt;
  return agent->second;
}

}  // namespace varn::connector
