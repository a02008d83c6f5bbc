/*
 * Turns samples of the path state into changes, and copies path events to a set of subscriber
 * streams. The reducer keeps one flag between calls, so samples must reach it in the order they
 * were taken. In the fan-out, the map and the latest event change under the mutex, while events
 * are yielded from local copies after it is released.
 */
#include "connector/transport/relay_path.h"

#include <vector>

namespace varn::connector {

// The samples true, false, false, true answer none, unsatisfied, none, satisfied.
std::optional<RelayPathState> PathEventReducer::reduce(bool satisfied) {
  if (satisfied) {
    if (!unsatisfiedPending) return std::nullopt;
    unsatisfiedPending = false;
    return RelayPathState::satisfied;
  }
  if (unsatisfiedPending) return std::nullopt;
  unsatisfiedPending = true;
  return RelayPathState::unsatisfied;
}

void PathEventFanout::yield(net::TolmNetPathEvent event) {
  std::vector<support::StreamContinuation<net::TolmNetPathEvent>> targets;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    latest_ = event;
    for (const auto& [id, continuation] : subscribers_) targets.push_back(continuation);
  }
  for (const auto& continuation : targets) continuation.yield(event);
}

void PathEventFanout::finish() {
  std::map<std::uint64_t, support::StreamContinuation<net::TolmNetPathEvent>> taken;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    // Emptying the map here brings subscriberCount() to zero before the first stream is ended.
    taken.swap(subscribers_);
  }
  for (const auto& [id, continuation] : taken) continuation.finish();
}

support::AsyncStream<net::TolmNetPathEvent> PathEventFanout::subscribe() {
  auto [stream, continuation] = support::makeAsyncStream<net::TolmNetPathEvent>();
  std::optional<net::TolmNetPathEvent> latest;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (finished_) {
      continuation.finish();
      return std::move(stream);
    }
    id = nextID_++;
    subscribers_.emplace(id, continuation);
    latest = latest_;
  }
  if (latest) continuation.yield(*latest);
  // The pointer is weak because a strong one, kept by a continuation in the map, could hold the
  // fan-out alive through its own subscribers.
  continuation.setOnTermination([weak = weak_from_this(), id](support::StreamTermination) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->subscribers_.erase(id);
    }
  });
  return std::move(stream);
}

std::size_t PathEventFanout::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace varn::connector
