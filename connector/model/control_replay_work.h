#pragma once
// A session's pending control re-projection. The engine's state record keeps
// it under the session's connection id while one is asked for or under way;
// its task acts only as long as the stored item keeps its `id` and the
// session keeps the item's `generation`.
//
// Requests, under the engine lock (`request`): one for the item's own session
// generation merges into it; one for another generation replaces it with a new
// item whose task the caller starts, after which the caller cancels the
// replaced item's task outside the lock. The task takes a pending request
// (`take`) and re-projects with the trigger and catalog flag it got; the
// section in which it finds none also removes the item, so no request can
// merge into an item whose task has stopped looking.

#include <optional>
#include <string>

#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

struct ControlReplayWork {
  support::Uuid id;          // identity of this work item
  support::Uuid generation;  // the session generation it belongs to
  bool pending = false;      // requested and not yet taken by the task
  bool includeCatalog = false;
  std::string trigger;  // "seqGap", "resyncRequest", "periodic", ...
  std::optional<support::TaskHandle<void>> task;

  // A new pending item for a session generation, with a fresh id and no task.
  static ControlReplayWork make(const support::Uuid& generation, bool includeCatalog, std::string trigger);

  // Merges a request of the same generation: pending, the catalog flag kept
  // when either asks for it, the newest trigger.
  void merge(bool includeCatalogRequested, std::string newTrigger);

  struct Taken {
    std::string trigger;
    bool includeCatalog = false;
  };
  // The pending request, clearing `pending` and `includeCatalog`; nothing
  // when none is pending.
  std::optional<Taken> take();
};

}  // namespace varn::connector
