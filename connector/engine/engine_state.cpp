/*
 * Looks up sessions in the state record and answers what a `SessionSection` may ask of it; nothing
 * here takes a lock, so callers must already be inside a state-lock section.
 */
#include "connector/engine/engine_state.h"

#include <functional>

#include "domain/host_protocols.h"

namespace varn::connector {

EngineBox::EngineBox(double capsDebounceWindow, std::shared_ptr<const support::Clock> clock)
    : debouncer(capsDebounceWindow, std::move(clock)) {}

EngineBox::~EngineBox() = default;

// The pointer leads into the `sessions` map, so it must not leave the section. A session of
// another generation answers null, just like a missing one.
Session* EngineBox::session(const support::Uuid& connID, const std::optional<support::Uuid>& generation) {
  auto it = sessions.find(connID);
  if (it == sessions.end() || (generation && it->second.generation != *generation)) return nullptr;
  return &it->second;
}

const Session* EngineBox::session(const support::Uuid& connID, const std::optional<support::Uuid>& generation) const {
  auto it = sessions.find(connID);
  if (it == sessions.end() || (generation && it->second.generation != *generation)) return nullptr;
  return &it->second;
}

ConnectorStats& SessionSection::stats() const { return box_.stats; }

// The null test comes first because a section on no connection has no id to dereference.
bool SessionSection::tombstoned() const { return connID_ && box_.tombstonedConnIDs.contains(*connID_); }

bool SessionSection::refusesHellos() const { return box_.rejectHellos; }

bool SessionSection::switchedOn(Ecosystem eco) const {
  const auto it = box_.userEnabled.find(eco);
  return it == box_.userEnabled.end() || it->second;
}

std::map<Ecosystem, bool> effectiveCaps(const std::map<Ecosystem, bool>& debounced,
                                        const std::map<Ecosystem, bool>& userEnabled) {
  std::map<Ecosystem, bool> out;
  for (Ecosystem eco : allEcosystems) {
    const auto caps = debounced.find(eco);
    const auto user = userEnabled.find(eco);
    // An absent entry means opposite things in the two maps: no debounced value counts as false,
    // no switch as on. Debounced true without a switch gives true; a switch set to true without a
    // debounced value gives false.
    const bool declared = caps != debounced.end() && caps->second;
    const bool switchedOff = user != userEnabled.end() && !user->second;
    out[eco] = declared && !switchedOff;
  }
  return out;
}

}  // namespace varn::connector
