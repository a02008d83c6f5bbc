#include "domain/connection_action.h"

namespace varn::domain::ConnectionAction {

Step step(Intent intent, const Facts& facts) {
  const bool pull = intent == Intent::pull;
  if (facts.connectInFlight || facts.reconnecting) return pull ? Step::refreshDirectory : Step::none;
  if (!facts.state || *facts.state == ConnectionState::degraded) {
    if (pull) return Step::refreshDirectory;
    return facts.retryableRecord ? Step::reconnectThenRefresh : Step::none;
  }
  switch (*facts.state) {
    case ConnectionState::connecting:
    case ConnectionState::online:
      return pull ? Step::refreshDirectory : Step::none;
    case ConnectionState::idle:
    case ConnectionState::offline:
      if (facts.retryableRecord) return Step::reconnectThenRefresh;
      return pull ? Step::refreshDirectory : Step::none;
    case ConnectionState::degraded:
      break;
  }
  return pull ? Step::refreshDirectory : Step::none;
}

Plan plan(Intent intent, const std::vector<Target>& hosts) {
  Plan result;
  if (hosts.empty()) {
    result.refreshDirectory = intent == Intent::pull;
    return result;
  }
  for (const auto& target : hosts) {
    switch (step(intent, target.facts)) {
      case Step::reconnectThenRefresh:
        result.reconnectHostIDs.push_back(target.id);
        result.refreshDirectory = true;
        break;
      case Step::refreshDirectory:
        result.refreshDirectory = true;
        break;
      case Step::none:
        break;
    }
  }
  return result;
}

}  // namespace varn::domain::ConnectionAction
