/*
 * Counts the leases on each slot, binding its endpoint for the first and closing it after the
 * last. acquire() picks the State under the map's mutex, then works under that State's own lock,
 * which the task spawned by release() takes too. The map refers to States weakly, so leases and
 * running tasks keep them alive.
 */
#include "peer-transport/client_endpoints.h"

#include "support/error.h"

namespace varn::peer_transport {

using support::Task;

struct EndpointLease::State {
  support::Executor executor;  // where releases run
  AsyncMutex lock;             // serialises binding and closing
  std::shared_ptr<PeerEndpoint> endpoint;
  std::shared_ptr<std::atomic<bool>> shared;
  std::size_t leases = 0;
};

support::TaskHandle<void> EndpointLease::release() {
  auto state = std::exchange(state_, nullptr);
  if (!state) return {};
  endpoint_.reset();
  return support::spawn(state->executor, [state]() -> Task<void> {
    auto held = co_await state->lock.lock();
    if (--state->leases == 0 && state->endpoint) {
      auto endpoint = std::exchange(state->endpoint, nullptr);
      state->shared.reset();
      // Closed with the lock still held: an acquire() of the same slot waits, then finds no
      // endpoint and binds anew.
      co_await endpoint->close();
    }
  });
}

Task<std::unique_ptr<EndpointLease>> ClientEndpoints::acquire(support::Bytes secret, RelayUrl relay, PathMode mode) {
  const SecretKey key = parseKey(secret);
  const Key slot{key.endpointId().bytes(), relay.text, mode};
  std::shared_ptr<EndpointLease::State> state;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = slots_.find(slot); found != slots_.end()) state = found->second.lock();
    if (!state) {
      state = std::make_shared<EndpointLease::State>();
      state->executor = context_.executor;
      slots_[slot] = state;
    }
  }
  auto held = co_await state->lock.lock();
  if (state->endpoint) {
    // The flag stays true for this endpoint even when the count falls back to one.
    state->shared->store(true, std::memory_order_release);
  } else {
    const std::optional<RelayUrl> home = mode == PathMode::directOnly ? std::nullopt : std::optional(relay);
    // If this throws, the count is untouched and the slot has no endpoint, so the next caller
    // binds again.
    state->endpoint = co_await PeerEndpoint::bind(context_, std::move(secret), home, mode);
    state->shared = std::make_shared<std::atomic<bool>>(false);
  }
  ++state->leases;
  co_return std::make_unique<EndpointLease>(state->endpoint, state->shared, state);
}

}  // namespace varn::peer_transport
