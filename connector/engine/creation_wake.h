#pragma once
// The rendezvous through which readers wait for an ecosystem's creation lane:
// a reader parks until the lane may have become ready; every creation binding,
// resolver replacement and directory provider change wakes the ecosystem's
// waiters, which then sample the registration again.
//
// Lock order: the wake lock is taken before the state lock (`park` evaluates
// `ready`, which takes the state lock, while it holds the wake lock), so code
// holding the state lock never calls into the wake. Waiters resume on their
// own executors, never inside `wake` or `finish`.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class CreationWake : public std::enable_shared_from_this<CreationWake> {
 public:
  struct Waiter;

  CreationWake() = default;
  CreationWake(const CreationWake&) = delete;
  CreationWake& operator=(const CreationWake&) = delete;

  // Parks the caller on the ecosystem's lane until a wake or finish for it,
  // or until it is cancelled; returns at once when `ready` answers true once
  // the waiter is registered.
  support::Task<void> park(std::string eco, std::function<bool()> ready);
  // Resumes every waiter registered for the ecosystem.
  void wake(const std::string& eco);
  // Finishes one waiter (resuming it when it is parked) and removes it.
  void finish(const std::string& eco, const support::Uuid& id, const std::shared_ptr<Waiter>& waiter);

  // Waiters registered for the ecosystem.
  std::size_t waiting(const std::string& eco) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<support::Uuid, std::shared_ptr<Waiter>>> waiters_;  // guarded by mutex_
};

}  // namespace varn::connector
