/*
 * Fans events out to independent streams through a shared map of continuations. `subscribe` adds
 * an entry, the stream's termination handler removes it, and `emit` works on a copy of the
 * entries.
 */
#include "bridges/paseo/bridge/paseo_subscribers.h"

#include <utility>
#include <variant>
#include <vector>

namespace varn::paseo {

using domain::SyncEvent;

PaseoSubscribers::PaseoSubscribers(std::size_t buffer) : buffer_(buffer) {}

support::AsyncStream<SyncEvent> PaseoSubscribers::subscribe() {
  auto [stream, continuation] = support::makeAsyncStream<SyncEvent>(support::StreamBuffering::newest(buffer_));
  const support::Uuid id = support::Uuid::random();
  // The weak pointer lets a stream outlive this object: its handler then finds no state and does
  // nothing.
  continuation.setOnTermination([weak = std::weak_ptr<State>(state_), id](support::StreamTermination) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->subscribers.erase(id);
    }
  });
  {
    std::lock_guard lock(state_->mutex);
    state_->subscribers.emplace(id, continuation);
  }
  return std::move(stream);
}

void PaseoSubscribers::emit(const SyncEvent& event) {
  std::vector<support::StreamContinuation<SyncEvent>> subscribers;
  {
    std::lock_guard lock(state_->mutex);
    subscribers.reserve(state_->subscribers.size());
    // Copied so that yielding happens unlocked; a termination handler run meanwhile locks this
    // same mutex.
    for (const auto& [id, subscriber] : state_->subscribers) subscribers.push_back(subscriber);
  }
  for (auto& subscriber : subscribers) {
    const auto result = subscriber.yield(event);
    if (std::holds_alternative<support::YieldDropped<SyncEvent>>(result)) {
      // The subscriber fell a whole buffer behind and lost its oldest events:
      // it must read the host's state again.
      subscriber.yield(SyncEvent(domain::sync_event::ResyncRequired{}));
    }
  }
}

PaseoSubscribers::Taken PaseoSubscribers::takeAll() {
  Taken taken;
  std::lock_guard lock(state_->mutex);
  // Once the map is emptied, the handlers of streams finished by the caller find no entry to
  // erase, which is harmless.
  taken.swap(state_->subscribers);
  return taken;
}

}  // namespace varn::paseo
