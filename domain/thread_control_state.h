#pragma once
// What a thread is busy with: its running turns and its permission requests
// waiting for an answer. An absent set means "not known"; an empty set means
// "known to be none".

#include <optional>
#include <tuple>

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct ThreadControlState {
  std::optional<TextSet> activeTurnIDs;
  std::optional<TextSet> pendingPermissionIDs;

  // Each field from `newer` when it knows it, else this state's.
  ThreadControlState merging(const ThreadControlState& newer) const;
  // Both sets known and empty.
  bool maySend() const;

  friend bool operator==(const ThreadControlState& a, const ThreadControlState& b);
  template <class S = ThreadControlState>
  static auto jsonFields() {
    return support::FieldTable{support::field("activeTurnIDs", &S::activeTurnIDs),
                               support::field("pendingPermissionIDs", &S::pendingPermissionIDs)};
  }
};

VARN_DECLARE_JSON(ThreadControlState)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ThreadControlState)
