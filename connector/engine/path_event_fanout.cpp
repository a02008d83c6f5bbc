/*
 * Copies each network path event to the current subscribers and remembers the latest one for those
 * who come later. All state sits behind one mutex, while calls on continuations happen after it is
 * released, because ending a stream can run the termination handler, which takes the same mutex.
 * The object must be owned by a `shared_ptr`, or that handler cannot find it to remove its entry.
 */
#include "connector/engine/path_event_fanout.h"

#include <vector>

namespace varn::connector {

void PathEventFanout::yield(net::TolmNetPathEvent event) {
  std::vector<support::StreamContinuation<net::TolmNetPathEvent>> targets;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    latest_ = event;
    targets.reserve(continuations_.size());
    for (const auto& [id, continuation] : continuations_) targets.push_back(continuation);
  }
  for (const auto& target : targets) target.yield(event);
}

// Swapping the map out leaves it empty, so termination handlers that run during the loop find no
// entry and return. The flag makes a second call do nothing.
void PathEventFanout::finish() {
  std::map<support::Uuid, support::StreamContinuation<net::TolmNetPathEvent>> taken;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    taken.swap(continuations_);
  }
  for (const auto& [id, continuation] : taken) continuation.finish();
}

support::AsyncStream<net::TolmNetPathEvent> PathEventFanout::subscribe() {
  auto [stream, continuation] = support::makeAsyncStream<net::TolmNetPathEvent>();
  const support::Uuid id = support::Uuid::random();
  std::optional<net::TolmNetPathEvent> replay;
  bool ended = false;
  {
    // Registering and reading the latest event share one section, so an event from a concurrent
    // `yield` is either in the replay or delivered through the new entry, not lost between them.
    std::lock_guard lock(mutex_);
    if (finished_) {
      ended = true;
    } else {
      continuations_.emplace(id, continuation);
      replay = latest_;
    }
  }
  if (ended) {
    continuation.finish();
    return std::move(stream);
  }
  if (replay) continuation.yield(*replay);
  // The map holds the continuation and the continuation holds this handler, so a strong capture
  // would form a cycle that keeps the fan-out alive.
  continuation.setOnTermination([weak = weak_from_this(), id](support::StreamTermination) {
    auto self = weak.lock();
    if (!self) return;
    // Taken out under the lock, destroyed after it: the last copy finishing
    // its stream must not run inside this mutex.
    std::optional<support::StreamContinuation<net::TolmNetPathEvent>> removed;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->continuations_.find(id);
      if (it == self->continuations_.end()) return;
      removed.emplace(std::move(it->second));
      self->continuations_.erase(it);
    }
  });
  return std::move(stream);
}

// Still answers the last event after `finish`, although new subscribers then get no replay.
std::optional<net::TolmNetPathEvent> PathEventFanout::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

bool PathEventFanout::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::size_t PathEventFanout::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return continuations_.size();
}

}  // namespace varn::connector
