#pragma once
// What the engine holds of the git services beyond git/: the holders of
// running HTTPS action and upload tasks (built with the HTTPS relay
// operations), which stop() stops. The git operation registry is git/'s own
// `GitOperationRegistry`.

#include "support/task.h"

namespace varn::connector {

class HTTPActionTasks {
 public:
  virtual ~HTTPActionTasks() = default;
  // Marks the holder stopped and cancels every running task.
  virtual support::Task<void> stop() = 0;
};

}  // namespace varn::connector
