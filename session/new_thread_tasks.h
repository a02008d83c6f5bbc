#pragma once
// The tasks a new-thread form model runs, at most one of each kind (private
// to the model's sources).

#include <optional>

#include "session/new_thread_model.h"
#include "support/task_handle.h"

namespace varn::session {

struct NewThreadModel::Tasks {
  std::optional<support::TaskHandle<void>> gitObservation;
  std::optional<support::TaskHandle<void>> providerProofExpiry;
  std::optional<support::TaskHandle<void>> pageRevalidation;
  std::optional<support::TaskHandle<void>> catalogRecovery;
};

}  // namespace varn::session
