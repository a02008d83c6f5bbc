/*
 * Tracks running child tasks in a state block that the group and its children share, so a child
 * that outlives the group can still record its end. A child is entered under a fresh number when
 * spawned and removes itself as its last step; the one that empties the table wakes the task in
 * waitForAll.
 */
#include "relay/relay_task_group.h"

#include "net/callback_completion.h"

namespace varn::relay {

using support::Task;

struct RelayDiscardingTaskGroup::State {
  explicit State(support::Executor executor) : executor(std::move(executor)) {}

  const support::Executor executor;
  mutable std::mutex mutex;  // guards everything below
  bool cancelled = false;
  std::uint64_t nextChild = 0;
  std::map<std::uint64_t, support::TaskHandle<void>> children;
  std::shared_ptr<net::CallbackCompletion<std::monostate>> idle;  // the waiter, while one waits

  void childEnded(std::uint64_t id) {
    std::shared_ptr<net::CallbackCompletion<std::monostate>> waiter;
    {
      std::lock_guard lock(mutex);
      children.erase(id);
      // Taking the waiter out under the lock means one child alone wakes it; delivery follows
      // after the unlock.
      if (children.empty()) waiter = std::exchange(idle, nullptr);
    }
    if (waiter) {
      waiter->claim(std::monostate{});
      waiter->deliver();
    }
  }
};

RelayDiscardingTaskGroup::RelayDiscardingTaskGroup(support::Executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

RelayDiscardingTaskGroup::~RelayDiscardingTaskGroup() { cancelAll(); }

bool RelayDiscardingTaskGroup::spawn(std::function<Task<void>()> work) {
  // Held until the handle is stored: a child that ends at once on another thread waits in
  // childEnded, instead of erasing nothing and leaving a stale entry.
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return false;
  const std::uint64_t id = state_->nextChild++;
  auto handle = support::spawn(state_->executor, [state = state_, id, work = std::move(work)]() -> Task<void> {
    try {
      co_await work();
    } catch (...) {
      // A discarding group drops what its children end with.
    }
    state->childEnded(id);
  });
  state_->children.emplace(id, std::move(handle));
  return true;
}

void RelayDiscardingTaskGroup::cancelAll() {
  std::map<std::uint64_t, support::TaskHandle<void>> children;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    // Copied, not moved, so cancelled children still count as running until they end.
    children = state_->children;
  }
  for (auto& [id, handle] : children) handle.cancel();
}

bool RelayDiscardingTaskGroup::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

std::size_t RelayDiscardingTaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->children.size();
}

Task<void> RelayDiscardingTaskGroup::waitForAll() {
  auto waiter = std::make_shared<net::CallbackCompletion<std::monostate>>();
  {
    std::lock_guard lock(state_->mutex);
    // Checked and registered under one lock, so the last child cannot end in between unnoticed.
    if (state_->children.empty()) co_return;
    state_->idle = waiter;
  }
  co_await waiter->wait();
}

}  // namespace varn::relay
