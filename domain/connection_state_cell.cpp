#include "domain/connection_state_cell.h"

#include <utility>

namespace varn::domain {

ConnectionState ConnectionStateCell::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

ConnectionStateCell::Handler ConnectionStateCell::handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

void ConnectionStateCell::setHandler(Handler handler) {
  ConnectionState current;
  {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    current = state_;
  }
  if (handler) handler(current);
}

void ConnectionStateCell::set(ConnectionState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    handler = handler_;
  }
  if (handler) handler(state);
}

std::vector<ConnectionState> ConnectionStateCell::walk(const Path& path) {
  std::vector<ConnectionState> steps;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    steps = path(state_);
    if (steps.empty()) return steps;
    state_ = steps.back();
    handler = handler_;
  }
  if (handler) {
    for (const ConnectionState step : steps) handler(step);
  }
  return steps;
}

}  // namespace varn::domain
