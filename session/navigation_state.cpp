/*
 * Fills in, validates and compares the saved state of the home list and of a thread's reading
 * position, and compares directory queries and pages. The full constructor derives a missing
 * original group from the anchor. `isSavable` only reports whether the numbers are fit to store,
 * so the caller has to ask before saving. JSON conversion is defined for the two saved states.
 */
#include "session/navigation_state.h"

#include <cmath>

#include "support/json_hooks_impl.h"

namespace varn::session {

// Leaves `originalGroup` as the member default gives it; the derivation from the anchor happens
// only in the constructor below.
HomeNavigationState::HomeNavigationState() = default;
HomeNavigationState::HomeNavigationState(std::int64_t revision, HomeScope scope,
                                         std::unordered_set<HomeGroupID> collapsedGroups,
                                         std::optional<std::unordered_set<HomeGroupID>> pinnedGroups,
                                         std::optional<bool> pinnedSectionCollapsed,
                                         std::optional<bool> projectsSectionCollapsed, std::optional<HomeRowID> anchor,
                                         std::optional<HomeGroupID> originalGroup, double offset,
                                         std::optional<HomeRowID> previousRow, std::optional<HomeRowID> nextRow,
                                         std::int64_t loadedCount)
    : revision(revision),
      scope(std::move(scope)),
      collapsedGroups(std::move(collapsedGroups)),
      pinnedGroups(std::move(pinnedGroups)),
      pinnedSectionCollapsed(pinnedSectionCollapsed),
      projectsSectionCollapsed(projectsSectionCollapsed),
      anchor(std::move(anchor)),
      originalGroup(std::move(originalGroup)),
      offset(offset),
      previousRow(std::move(previousRow)),
      nextRow(std::move(nextRow)),
      loadedCount(loadedCount) {
  // `this->` is essential: the parameters hide the members of the same name, and the parameter
  // `anchor` has already been moved from. A given group wins over the anchor's. A `pinned` anchor
  // has no group, so `originalGroup` then stays empty.
  if (!this->originalGroup && this->anchor) this->originalGroup = this->anchor->group();
}
HomeNavigationState::HomeNavigationState(const HomeNavigationState&) = default;
// The standard does not promise that moving a std::unordered_set cannot throw, so with noexcept
// stated here such a throw would end the program.
HomeNavigationState::HomeNavigationState(HomeNavigationState&&) noexcept = default;
HomeNavigationState& HomeNavigationState::operator=(const HomeNavigationState&) = default;
HomeNavigationState& HomeNavigationState::operator=(HomeNavigationState&&) noexcept = default;
HomeNavigationState::~HomeNavigationState() = default;

// Zero is accepted for both counters. `isfinite` refuses NaN and both infinities, which JSON
// numbers cannot express.
bool HomeNavigationState::isSavable() const { return revision >= 0 && std::isfinite(offset) && loadedCount >= 0; }

bool operator==(const HomeNavigationState& a, const HomeNavigationState& b) {
  // The sets compare without regard to order, relying on the hash and equality of HomeGroupID. An
  // absent `pinnedGroups` differs from an empty set. A NaN offset makes a state unequal even to
  // itself.
  return a.revision == b.revision && a.scope == b.scope && a.collapsedGroups == b.collapsedGroups &&
         a.pinnedGroups == b.pinnedGroups && a.pinnedSectionCollapsed == b.pinnedSectionCollapsed &&
         a.projectsSectionCollapsed == b.projectsSectionCollapsed && a.anchor == b.anchor &&
         a.originalGroup == b.originalGroup && a.offset == b.offset && a.previousRow == b.previousRow &&
         a.nextRow == b.nextRow && a.loadedCount == b.loadedCount;
}

// The same rule as for the home state, without a loaded count.
bool ThreadReadingState::isSavable() const { return revision >= 0 && std::isfinite(offset); }

bool operator==(const ThreadReadingState& a, const ThreadReadingState& b) {
  return a.key == b.key && a.revision == b.revision && a.messageID == b.messageID && a.generation == b.generation &&
         a.position == b.position && a.offset == b.offset && a.mode == b.mode && a.edge == b.edge;
}

// Both host id members count separately, so queries for the same range differ when only
// `completenessHostIDs` differs.
bool operator==(const ConversationDirectoryQuery& a, const ConversationDirectoryQuery& b) {
  return a.scope == b.scope && a.group == b.group && a.offset == b.offset && a.limit == b.limit &&
         a.expectedHostIDs == b.expectedHostIDs && a.completenessHostIDs == b.completenessHostIDs;
}

// Equal entries are not enough: pages also differ when their covered bounds, availability,
// complete hosts or removed keys do, so a change in those alone is still seen as a change.
bool operator==(const ConversationDirectoryPage& a, const ConversationDirectoryPage& b) {
  return a.entries == b.entries && a.coveredLower == b.coveredLower && a.coveredUpper == b.coveredUpper &&
         a.availability == b.availability && a.completeHostIDs == b.completeHostIDs && a.removedKeys == b.removedKeys;
}

VARN_DEFINE_FIELDS_JSON(HomeNavigationState)
VARN_DEFINE_FIELDS_JSON(ThreadReadingState)

}  // namespace varn::session
