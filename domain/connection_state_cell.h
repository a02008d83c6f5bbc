#pragma once
// A host connection's current state and the handler told of each change, as
// every host connection keeps them. Thread-safe. The handler runs outside the
// cell's lock, on the thread that changed the state, so it may read the cell
// or install another handler; the cell's lock is taken last (an owner may read
// the state while it holds its own lock) and held over nothing else.

#include <functional>
#include <mutex>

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

 private:
  mutable std::mutex mutex_;
  ConnectionState state_;
  Handler handler_;
};

}  // namespace varn::domain
