/*
 * Keeps, per id, a grant value with a revision, plus a set of ids that have a change in progress.
 * A change starts with beginMutation or beginRevocation and ends with finishMutation or
 * abandonMutation, which frees the id. Readers take a snapshot, look the grant up, then offer it
 * to cache, where the revision exposes a change made meanwhile.
 */
#include "peer-listener/kiv_authorization_state.h"

namespace varn::peer_listener {

using support::Task;

std::optional<std::string> KivAuthorizationState::grantOf(const std::optional<std::string>& value) {
  if (!value || *value == revokedMarker) return std::nullopt;
  return value;
}

// An unknown id reads as a default Snapshot and is not inserted.
KivAuthorizationState::Snapshot KivAuthorizationState::entry(const std::string& id) const {
  const auto found = grants_.find(id);
  return found == grants_.end() ? Snapshot{} : found->second;
}

Task<KivAuthorizationState::Snapshot> KivAuthorizationState::snapshot(std::string id) {
  return onStrandSync([this, id = std::move(id)] { return entry(id); });
}

Task<bool> KivAuthorizationState::beginMutation(std::string id) {
  return onStrandSync([this, id = std::move(id)] {
    if (entry(id).value == std::optional<std::string>(revokedMarker)) return false;
    // False when the id is already being changed, so one caller at a time holds it.
    return updating_.insert(id).second;
  });
}

Task<std::optional<KivAuthorizationState::Snapshot>> KivAuthorizationState::beginRevocation(std::string id) {
  return onStrandSync([this, id = std::move(id)]() -> std::optional<Snapshot> {
    if (updating_.count(id) > 0) return std::nullopt;
    updating_.insert(id);
    const Snapshot before = entry(id);
    // The marker goes in before the revocation's outcome is known, so grantOf hides the grant at
    // once. Going from revision 4 to 5 also makes cache reject a lookup begun at 4.
    grants_[id] = Snapshot{std::string(revokedMarker), before.revision + 1};
    return before;
  });
}

Task<std::optional<std::string>> KivAuthorizationState::cache(std::optional<std::string> value, std::string id,
                                                              Snapshot from) {
  return onStrandSync([this, value = std::move(value), id = std::move(id), from]() -> std::optional<std::string> {
    const Snapshot current = entry(id);
    // A moved revision or a value already present wins over the offered one, and the caller gets
    // the current grant instead.
    if (current.revision != from.revision || current.value) return grantOf(current.value);
    if (!value) return std::nullopt;
    // Filling the cache keeps the revision, since the grant itself did not change.
    grants_[id] = Snapshot{value, from.revision};
    return grantOf(value);
  });
}

Task<void> KivAuthorizationState::finishMutation(std::optional<std::string> value, std::string id) {
  return onStrandSync([this, value = std::move(value), id = std::move(id)] {
    const Snapshot current = entry(id);
    // Even a null value is stored with a new revision, so an older lookup cannot bring the
    // previous grant back.
    grants_[id] = Snapshot{value, current.revision + 1};
    updating_.erase(id);
  });
}

Task<void> KivAuthorizationState::abandonMutation(std::string id) {
  // Only the hold is released: after beginRevocation the revoked marker stays.
  return onStrandSync([this, id = std::move(id)] { updating_.erase(id); });
}

}  // namespace varn::peer_listener
