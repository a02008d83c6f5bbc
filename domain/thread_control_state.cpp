#include "domain/thread_control_state.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

ThreadControlState ThreadControlState::merging(const ThreadControlState& newer) const {
  return {newer.activeTurnIDs ? newer.activeTurnIDs : activeTurnIDs,
          newer.pendingPermissionIDs ? newer.pendingPermissionIDs : pendingPermissionIDs};
}

bool ThreadControlState::maySend() const {
  return activeTurnIDs && pendingPermissionIDs && activeTurnIDs->empty() && pendingPermissionIDs->empty();
}

VARN_DEFINE_FIELDS_JSON(ThreadControlState)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ThreadControlState)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ThreadControlState)
