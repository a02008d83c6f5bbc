#pragma once
// What the engine needs of its two holders of HTTPS action tasks (actions,
// capacity 4; uploads, capacity 2): it makes them with the maker it is given
// and stops both when its HTTPS loop ends. Filled by connector/mailbox/'s
// `HTTPActionTasks`; the engine's tests give it a recording stand-in.

#include "support/task.h"

namespace varn::connector {

class HTTPActionTaskStopping {
 public:
  virtual ~HTTPActionTaskStopping() = default;
  // For good: cancels every running work and refuses every later start.
  virtual support::Task<void> stop() = 0;
};

}  // namespace varn::connector
