#include "domain/thread_control_state.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

ThreadControlState ThreadControlState::merging(const ThreadControlState& newer) const {
  return {newer.activeTurnIDs ? newer.activeTurnIDs : activeTurnIDs,
          newer.pendingPermissionIDs ? newer.pendingPermissionIDs : pendingPermissionIDs};
}

bool ThreadControlState::maySend() const {
  return activeTurnIDs && pendingPermissionIDs && activeTurnIDs->empty() && pendingPermissionIDs->empty();
}

VARN_DEFINE_FIELDS_JSON(ThreadControlState)

}  // namespace varn::domain
