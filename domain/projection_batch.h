#pragma once
// A numbered unit the conversation store hands out for persistence: one
// application step's changes, and the feed position to resume from once they
// are stored. To acknowledge a stored batch, or report it failed, a consumer
// gives the same value back to the store. In memory only: no JSON form.

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/sync_cursor.h"
#include "domain/tolm_change.h"
#include "domain/value_semantics.h"
#include "support/uuid.h"

namespace varn::domain {

struct ProjectionBatch {
  support::Uuid generation;   // the store's persistence generation when the batch was made
  std::uint64_t ordinal = 0;  // 1 for the store's first batch, then one more for each
  std::vector<TolmChange> changes;
  // Absent for steps that were not records or that raised a sync issue.
  std::optional<SyncCursor> checkpoint;

  friend bool operator==(const ProjectionBatch& a, const ProjectionBatch& b);
  template <class Self = ProjectionBatch>
  static auto valueFields() {
    return support::FieldTable{support::field("generation", &Self::generation),
                               support::field("ordinal", &Self::ordinal),
                               support::field("changes", &Self::changes),
                               support::field("checkpoint", &Self::checkpoint)};
  }
};

}  // namespace varn::domain
