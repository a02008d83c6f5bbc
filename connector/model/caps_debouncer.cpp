#include "connector/model/caps_debouncer.h"

#include <utility>

namespace varn::connector {

CapsDebouncer::CapsDebouncer(double window, std::shared_ptr<const support::Clock> clock)
    : window_(window), clock_(std::move(clock)) {}

const CapsDebouncer::Caps& CapsDebouncer::apply(const Caps& raw) {
  const support::Date now = clock_->now();
  for (const Ecosystem eco : allEcosystems) {
    const auto reported = raw.find(eco);
    if (reported == raw.end()) continue;
    const bool value = reported->second;
    const auto known = caps_.find(eco);
    if (known == caps_.end() || known->second == value || value) {
      // First report, no change, or an addition: in force at once.
      caps_[eco] = value;
      withdrawalSince_.erase(eco);
      continue;
    }
    // A withdrawal of a declared ecosystem.
    const auto since = withdrawalSince_.find(eco);
    if (since == withdrawalSince_.end()) {
      withdrawalSince_.emplace(eco, now);
    } else if (now.secondsSince2001 - since->second.secondsSince2001 >= window_) {
      known->second = false;
      withdrawalSince_.erase(since);
    }
  }
  return caps_;
}

void CapsDebouncer::withdrawAtOnce(Ecosystem eco) {
  caps_[eco] = false;
  withdrawalSince_.erase(eco);
}

}  // namespace varn::connector
