#pragma once
// A one-shot gate: closed when made, opened once by `signal`, open for good.
//
// Waiters park until the gate opens; each resumes on its own executor, never
// inside `signal`. `wait` ends only when the gate opens; `waitCancellable`
// also ends when the waiting task is cancelled and then answers false.
//
// `Go` is a handle: copies share one gate. Thread-safe; the gate's own lock is
// taken only inside these operations and is a leaf (nothing else is locked
// while it is held).

#include <memory>

#include "support/task.h"

namespace varn::support {

class Go {
 public:
  Go();

  // Opens the gate and resumes every waiter; a second call does nothing.
  void signal() const;
  bool isOpen() const;
  // Returns at once when open, else when the gate opens. Not cancellable.
  Task<void> wait() const;
  // True if the gate opened with the calling task still live; false if
  // cancellation ended the wait.
  Task<bool> waitCancellable() const;

  friend bool operator==(const Go& a, const Go& b) { return a.state_ == b.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varn::support
