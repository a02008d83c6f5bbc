#pragma once
// What the engine needs of its two holders of HTTPS action tasks (actions,
// capacity 4; uploads, capacity 2): it makes them with the maker it is given,
// hands them to the HTTPS relay operations it builds, and its lifecycle stops
// both when the engine stops. Filled by connector/mailbox/'s
// `HTTPActionTasks`; the engine's tests give it a recording stand-in.

#include <memory>

#include "support/task.h"

namespace varn::connector {

class HTTPActionTaskStopping {
 public:
  virtual ~HTTPActionTaskStopping() = default;
  // For good: cancels every running work and refuses every later start.
  virtual support::Task<void> stop() = 0;
};

// The two holders, as the engine hands them on.
struct HTTPActionPools {
  std::shared_ptr<HTTPActionTaskStopping> actions;  // capacity 4
  std::shared_ptr<HTTPActionTaskStopping> uploads;  // capacity 2
};

}  // namespace varn::connector
