/*
 * Pairs a set for lookup with a queue of arrival times that points into it, so both shrink
 * together from the oldest end.
 */
#include "observability/automation/consumed_keys.h"

namespace varn::observability {

bool ConsumedKeys::contains(const std::string& key, support::Instant now) {
  forget(now);
  return keys_.contains(key);
}

void ConsumedKeys::consume(const std::string& key, support::Instant now) {
  const auto [kept, added] = keys_.insert(key);
  if (added) order_.emplace_back(now, kept);
  forget(now);
}

void ConsumedKeys::forget(support::Instant now) {
  while (!order_.empty() && (order_.size() > capacity_ || now - order_.front().first >= lifetime_)) {
    // The set entry goes first, since the iterator that finds it lives in the queue's front.
    keys_.erase(order_.front().second);
    order_.pop_front();
  }
}

}  // namespace varn::observability
