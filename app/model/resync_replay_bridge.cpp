/*
 * Guards a bridge handle with a one-way stop flag and joins two change sources for each
 * subscriber. Calls read the flag under the mutex, release it, and only then go to the handle. In
 * changes(), two spawned tasks copy from separate unbounded streams into one output, and the
 * output's termination handler takes both down and removes the replay entry.
 */
#include "app/model/resync_replay_bridge.h"

#include "store/tolm_store.h"
#include "support/task_handle.h"

namespace varn::app {

ResyncReplayBridge::ResyncReplayBridge(support::Executor executor, std::shared_ptr<BridgeHandle> bridge)
    : executor_(std::move(executor)), bridge_(std::move(bridge)) {}

ResyncReplayBridge::~ResyncReplayBridge() = default;

std::shared_ptr<store::TolmStore> ResyncReplayBridge::timelineStore() const {
  {
    // The inner scope releases the lock before the handle is called, so the mutex is not held
    // while foreign code runs.
    std::lock_guard lock(mutex_);
    if (stopped_) return nullptr;
  }
  return bridge_->bridging()->timelineStore();
}

support::Task<domain::CommandReceipt> ResyncReplayBridge::handle(domain::DomainCommand command) {
  // The coroutine frame holds this pointer until the command has finished. The stop flag is not
  // read here, so commands still pass after stop().
  auto bridging = bridge_->bridging();
  co_return co_await bridging->handle(std::move(command));
}

support::Task<domain::CommandReceipt> ResyncReplayBridge::handleInterrupt(std::string agentID,
                                                                         std::string expectedTurnID) {
  // Checked once, before forwarding: an interrupt already handed on is not recalled by a later
  // stop().
  if (stopped()) support::raise(store::TolmError::controlUnavailable, "the bridge of this ecosystem was detached");
  auto bridging = bridge_->bridging();
  co_return co_await bridging->handleInterrupt(std::move(agentID), std::move(expectedTurnID));
}

std::shared_ptr<connector::BridgeTunnel> ResyncReplayBridge::paseoPlanModeTunnel() {
  if (stopped()) return nullptr;
  return bridge_->tunnel();
}

void ResyncReplayBridge::stop() {
  std::lock_guard lock(mutex_);
  // Open changes() streams are left running; only the flag changes.
  stopped_ = true;
}

bool ResyncReplayBridge::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::size_t ResyncReplayBridge::replayContinuationCount() const {
  std::lock_guard lock(mutex_);
  return replayContinuations_.size();
}

support::AsyncStream<domain::TolmChange> ResyncReplayBridge::changes() {
  using support::StreamBuffering;
  auto [output, outputInput] = support::makeAsyncStream<domain::TolmChange>(StreamBuffering::unbounded());
  // Opened here rather than in the task, so the subscription exists before changes() returns.
  auto source = bridge_->bridging()->changes();
  // Task A: the tunnel's changes, in order; its end ends the output.
  auto forward = support::spawn(
      executor_, [source = std::make_shared<support::AsyncStream<domain::TolmChange>>(std::move(source)),
                  outputInput = outputInput]() mutable -> support::Task<void> {
        while (true) {
          auto change = co_await source->next();
          if (!change) break;
          outputInput.yield(std::move(*change));
        }
        outputInput.finish();
      });
  auto [replay, replayInput] = support::makeAsyncStream<domain::TolmChange>(StreamBuffering::unbounded());
  const support::Uuid id = support::Uuid::random();
  {
    // Registered before the termination handler is set, so the handler finds the entry to erase.
    std::lock_guard lock(mutex_);
    replayContinuations_.emplace(id, replayInput);
  }
  // Weak, so a subscriber does not keep the wrapper alive.
  std::weak_ptr<ResyncReplayBridge> weak = weak_from_this();
  // The output's own end is already under way here; holding its input in
  // the handler would keep the stream alive through itself.
  outputInput.setOnTermination([weak, id, forward, replayInput = replayInput](support::StreamTermination) {
    // Cancelling ends task A; finishing the replay input makes task B's next() return empty and
    // leave its loop.
    forward.cancel();
    replayInput.finish();
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->replayContinuations_.erase(id);
    }
  });
  // Task B: replayed changes; its end leaves the output open.
  support::spawn(executor_, [replay = std::make_shared<support::AsyncStream<domain::TolmChange>>(std::move(replay)),
                             outputInput = outputInput]() mutable -> support::Task<void> {
    while (true) {
      auto change = co_await replay->next();
      if (!change) break;
      outputInput.yield(std::move(*change));
    }
  });
  return std::move(output);
}

}  // namespace varn::app
