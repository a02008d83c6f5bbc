#pragma once
// Keyed work on a discarding group. Jobs sharing a key run one at a time, in
// the order they were queued; jobs of different keys, and jobs with no key,
// run side by side. No job is dropped or merged.
//
//   RelayMailboxWork<std::string> work;
//   work.enqueue(std::string("device-1"), group, [] () -> Task<void> { ... });
//
// A keyed job waits for nothing but the job queued just before it under its
// key (or for its own cancellation, which skips its work). Every queued job
// finishes its tail, so no successor waits for ever. The
// table of tails holds an entry for a key exactly while the latest job added
// under it has not finished. A job the group refuses (it is cancelled) is not
// run, and `enqueue` answers false.
//
// Thread-safety: `enqueue` is called by the task that owns the group; jobs run
// on the group's executor. The table is guarded by a mutex held for one update
// at a time, never across a suspension.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "net/callback_completion.h"
#include "relay/relay_task_group.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {

template <class Key>
class RelayMailboxWork : public std::enable_shared_from_this<RelayMailboxWork<Key>> {
 public:
  using Run = std::function<support::Task<void>()>;

  static std::shared_ptr<RelayMailboxWork> make() { return std::make_shared<RelayMailboxWork>(); }

  bool enqueue(std::optional<Key> key, RelayDiscardingTaskGroup& group, Run run) {
    if (!key) return group.spawn(std::move(run));
    auto finished = std::make_shared<Finished>();
    const support::Uuid id = support::Uuid::random();
    std::shared_ptr<Finished> predecessor;
    {
      std::lock_guard lock(mutex_);
      auto& tail = tails_[*key];
      predecessor = tail.finished;
      tail = Tail{id, finished};
    }
    auto self = this->shared_from_this();
    const bool added = group.spawn([self, key = *key, id, finished, predecessor, run = std::move(run)]() -> support::Task<void> {
      bool skip = false;
      if (predecessor) {
        try {
          co_await predecessor->wait();
        } catch (...) {
          skip = true;  // cancelled while waiting
        }
      }
      if (!skip) {
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (!cancelled) {
          try {
            co_await run();
          } catch (...) {
            // The job's errors are its own business.
          }
        }
      }
      self->finish(key, id, finished);
    });
    if (!added) finish(*key, id, finished);
    return added;
  }

  // Keys with a job queued or running.
  std::size_t pendingKeys() const {
    std::lock_guard lock(mutex_);
    return tails_.size();
  }

 private:
  using Finished = net::CallbackCompletion<std::monostate>;
  struct Tail {
    support::Uuid id;
    std::shared_ptr<Finished> finished;
  };

  void finish(const Key& key, const support::Uuid& id, const std::shared_ptr<Finished>& finished) {
    finished->claim(std::monostate{});
    finished->deliver();
    std::lock_guard lock(mutex_);
    const auto it = tails_.find(key);
    if (it != tails_.end() && it->second.id == id) tails_.erase(it);
  }

  mutable std::mutex mutex_;
  std::unordered_map<Key, Tail> tails_;  // guarded by mutex_
};

}  // namespace varn::relay
