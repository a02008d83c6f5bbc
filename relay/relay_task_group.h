#pragma once
// A discarding group of child tasks: children run on the group's executor,
// their results (and errors) are dropped as they finish, and the owner can
// cancel them all and wait until none runs. The read pipeline and mailbox
// work run their jobs in one.
//
//   RelayDiscardingTaskGroup group(executor);
//   group.spawn([] () -> Task<void> { ... });   // false once cancelled
//   group.cancelAll();
//   co_await group.waitForAll();
//
// Thread-safety: every member may be called from any thread; one task at a
// time waits in `waitForAll`. The destructor cancels what still runs but does
// not wait: a child must own what it uses.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "support/task.h"
#include "support/task_handle.h"

namespace varn::relay {

class RelayDiscardingTaskGroup {
 public:
  explicit RelayDiscardingTaskGroup(support::Executor executor);
  ~RelayDiscardingTaskGroup();
  RelayDiscardingTaskGroup(const RelayDiscardingTaskGroup&) = delete;
  RelayDiscardingTaskGroup& operator=(const RelayDiscardingTaskGroup&) = delete;

  // Starts `work` as a child; false (and nothing started) once the group is
  // cancelled.
  bool spawn(std::function<support::Task<void>()> work);
  void cancelAll();
  bool isCancelled() const;
  std::size_t running() const;
  // Waits until no child runs (at once when none does).
  support::Task<void> waitForAll();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::relay
