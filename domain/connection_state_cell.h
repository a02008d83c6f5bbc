#pragma once
// A host connection's current state and the handler told of each change, as
// every host connection keeps them. Thread-safe. The handler runs outside the
// cell's lock, on the thread that changed the state, so it may read the cell
// or install another handler; the cell's lock is taken last (an owner may read
// the state while it holds its own lock) and held over nothing else.

#include <functional>
#include <mutex>
#include <vector>

#include "domain/connection_state.h"

namespace varn::domain {

class ConnectionStateCell {
 public:
  using Handler = std::function<void(ConnectionState)>;

  explicit ConnectionStateCell(ConnectionState initial = ConnectionState::idle) : state_(initial) {}
  ConnectionStateCell(const ConnectionStateCell&) = delete;
  ConnectionStateCell& operator=(const ConnectionStateCell&) = delete;

  ConnectionState get() const;
  Handler handler() const;
  // Installs `handler` (none clears it) and tells it the current state.
  void setHandler(Handler handler);
  // Stores `state` and tells the handler, also when the state stays the same.
  void set(ConnectionState state);
  // Moves the state along the steps `path` answers for the current one (the
  // states passed through, the new state last; none leaves the state as it
  // is) in one section, so that no other change comes between reading and
  // storing; then tells the handler each step in order. Answers the steps.
  // `path` runs under the cell's lock: it computes and calls out to nothing.
  using Path = std::function<std::vector<ConnectionState>(ConnectionState from)>;
  std::vector<ConnectionState> walk(const Path& path);

 private:
  mutable std::mutex mutex_;
  ConnectionState state_;
  Handler handler_;
};

}  // namespace varn::domain
