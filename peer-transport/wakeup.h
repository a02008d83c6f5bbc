#pragma once
// Wake-ups for tasks: a version counter that tasks wait on.
//
// `Wakeup` is the one primitive behind every "wait until something changed" of
// this library: a stream that received bytes, a flag that was set, a relay
// link whose status moved. The party that changes the state calls `notify()`;
// a task reads `version()`, checks the state, and if it has to wait, awaits
// `changed(version)`, which returns as soon as the version differs, so a
// notification between the check and the wait is never lost.
//
// Waits are cancellation-safe: a cancelled waiter is removed and throws the
// cancellation error; nothing else is lost, because the state lives with its
// owner, not in the waiter. A waiter resumes on its own executor, never inside
// notify().
//
// `Flag` is a boolean that is only ever set, with a wait for it.
//
// Thread-safety: every member is thread-safe.

#include <cstdint>
#include <memory>

#include "support/task.h"

namespace varn::peer_transport {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  std::uint64_t version() const;
  // Moves the version on and wakes every waiter.
  void notify();
  // Returns once the version differs from `seen` (at once when it does).
  support::Task<void> changed(std::uint64_t seen);
  // The same without the exception: true once the version differs, false
  // when the wait was cancelled first (for a wait that routinely loses a
  // race).
  support::Task<bool> changedQuietly(std::uint64_t seen);
  // The number of tasks waiting; for tests.
  std::size_t waiters() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class Flag {
 public:
  bool isSet() const;
  // Sets the flag (once; later calls change nothing) and wakes the waiters.
  void set();
  // Returns once the flag is set (at once when it is).
  support::Task<void> waitSet();
  // True once the flag is set, false when the wait was cancelled first (no
  // exception).
  support::Task<bool> waitSetQuietly();

 private:
  Wakeup wakeup_;
};

}  // namespace varn::peer_transport
