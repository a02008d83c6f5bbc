#pragma once
// Where the user stands: the home list's saved navigation state, each
// conversation's reading position, and a conversation directory page's
// request and reply.
//
// Saved states carry a revision: the store keeps the highest, accepts a
// repeat of the stored revision only with equal contents
// (`revisionConflict` otherwise). A state that may be saved has a revision of
// 0 or more, a finite offset and (home) a loaded count of 0 or more; the
// records themselves accept any values.
//
// JSON (both states): keys are the field names, absent optional fields left
// out; "revision", "scope", "collapsedGroups", "offset" and "loadedCount"
// (home) and "key", "revision", "offset" and "mode" (reading) are required.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "domain/conversation_key.h"
#include "domain/transcript_vocabulary.h"
#include "session/home_identifiers.h"
#include "session/session_records.h"
#include "support/enum_names.h"
#include "support/json_hooks.h"

namespace varn::session {

VARN_ENUM(NavigationStateError, invalidState, revisionConflict, targetUnavailable, directoryIncomplete)

struct HomeNavigationState {
  std::int64_t revision = 0;
  HomeScope scope;
  std::unordered_set<HomeGroupID> collapsedGroups;
  std::optional<std::unordered_set<HomeGroupID>> pinnedGroups;
  std::optional<bool> pinnedSectionCollapsed;
  std::optional<bool> projectsSectionCollapsed;
  std::optional<HomeRowID> anchor;
  std::optional<HomeGroupID> originalGroup;  // the anchor's group when the state was taken
  double offset = 0;
  std::optional<HomeRowID> previousRow;
  std::optional<HomeRowID> nextRow;
  std::int64_t loadedCount = 0;

  HomeNavigationState();
  // An absent `originalGroup` becomes the anchor's group (none for a pinned
  // anchor or no anchor).
  HomeNavigationState(std::int64_t revision, HomeScope scope, std::unordered_set<HomeGroupID> collapsedGroups,
                      std::optional<std::unordered_set<HomeGroupID>> pinnedGroups,
                      std::optional<bool> pinnedSectionCollapsed, std::optional<bool> projectsSectionCollapsed,
                      std::optional<HomeRowID> anchor, std::optional<HomeGroupID> originalGroup, double offset,
                      std::optional<HomeRowID> previousRow, std::optional<HomeRowID> nextRow,
                      std::int64_t loadedCount);
  HomeNavigationState(const HomeNavigationState&);
  HomeNavigationState(HomeNavigationState&&) noexcept;
  HomeNavigationState& operator=(const HomeNavigationState&);
  HomeNavigationState& operator=(HomeNavigationState&&) noexcept;
  ~HomeNavigationState();

  // Revision 0 or more, a finite offset, a loaded count of 0 or more.
  bool isSavable() const;
  friend bool operator==(const HomeNavigationState& a, const HomeNavigationState& b);
  template <class S = HomeNavigationState>
  static auto jsonFields() {
    return support::FieldTable{support::field("revision", &S::revision),
                               support::field("scope", &S::scope),
                               support::field("collapsedGroups", &S::collapsedGroups),
                               support::field("pinnedGroups", &S::pinnedGroups),
                               support::field("pinnedSectionCollapsed", &S::pinnedSectionCollapsed),
                               support::field("projectsSectionCollapsed", &S::projectsSectionCollapsed),
                               support::field("anchor", &S::anchor),
                               support::field("originalGroup", &S::originalGroup),
                               support::field("offset", &S::offset),
                               support::field("previousRow", &S::previousRow),
                               support::field("nextRow", &S::nextRow),
                               support::field("loadedCount", &S::loadedCount)};
  }
};

// What the home list does with a saved state.
namespace restoration {
struct Row {
  HomeRowID row;
  double offset = 0;
  friend bool operator==(const Row&, const Row&) = default;
};
struct NeedsLoad {
  HomeRowID row;
  friend bool operator==(const NeedsLoad&, const NeedsLoad&) = default;
};
struct NeedsDirectory {
  friend bool operator==(const NeedsDirectory&, const NeedsDirectory&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
}  // namespace restoration
using HomeRestoration =
    std::variant<restoration::Row, restoration::NeedsLoad, restoration::NeedsDirectory, restoration::Empty>;

VARN_ENUM(ThreadReadingMode, followTail, history)
// The edge of the message a reading offset is measured from.
VARN_ENUM(ThreadReadingEdge, top, bottom)

struct ThreadReadingState {
  domain::ConversationKey key;
  std::int64_t revision = 0;
  std::optional<std::string> messageID;
  std::optional<std::string> generation;
  std::optional<domain::TranscriptCoordinate> position;
  double offset = 0;
  ThreadReadingMode mode = ThreadReadingMode::followTail;
  // How far the viewport's top lies below this edge of the message is
  // `offset`; absent, its top (as in every state kept before the edge was).
  // A reader who stopped in a message that covers the list, nearer its end
  // than its top, is kept from its bottom: what lies between the top and the
  // viewport is laid out differently each time the list is made.
  std::optional<ThreadReadingEdge> edge = std::nullopt;

  // Revision 0 or more and a finite offset.
  bool isSavable() const;
  friend bool operator==(const ThreadReadingState& a, const ThreadReadingState& b);
  template <class S = ThreadReadingState>
  static auto jsonFields() {
    return support::FieldTable{support::field("key", &S::key),           support::field("revision", &S::revision),
                               support::field("messageID", &S::messageID), support::field("generation", &S::generation),
                               support::field("position", &S::position), support::field("offset", &S::offset),
                               support::field("mode", &S::mode),           support::field("edge", &S::edge)};
  }
};

struct ConversationDirectoryQuery {
  HomeScope scope;
  std::optional<HomeGroupID> group;
  std::int64_t offset = 0;  // 0 or more
  std::int64_t limit = 1;   // 1 or more
  std::optional<std::unordered_set<std::string>> expectedHostIDs;
  std::optional<std::unordered_set<std::string>> completenessHostIDs;
  friend bool operator==(const ConversationDirectoryQuery& a, const ConversationDirectoryQuery& b);
};

struct ConversationDirectoryEntry {
  ConversationOverview overview;
  HomeGroupID group;
  friend bool operator==(const ConversationDirectoryEntry&, const ConversationDirectoryEntry&) = default;
};

namespace availability {
struct DirectoryMore {
  std::int64_t nextOffset = 0;
  friend bool operator==(const DirectoryMore&, const DirectoryMore&) = default;
};
struct DirectoryUnavailable {
  NavigationStateError error = NavigationStateError::directoryIncomplete;
  friend bool operator==(const DirectoryUnavailable&, const DirectoryUnavailable&) = default;
};
struct DirectoryExhausted {
  friend bool operator==(const DirectoryExhausted&, const DirectoryExhausted&) = default;
};
}  // namespace availability
using DirectoryAvailability =
    std::variant<availability::DirectoryMore, availability::DirectoryUnavailable, availability::DirectoryExhausted>;

struct ConversationDirectoryPage {
  std::vector<ConversationDirectoryEntry> entries;
  std::int64_t coveredLower = 0;  // positions [coveredLower, coveredUpper) of the sorted directory
  std::int64_t coveredUpper = 0;
  DirectoryAvailability availability = availability::DirectoryExhausted{};
  std::unordered_set<std::string> completeHostIDs;
  std::unordered_set<domain::ConversationKey> removedKeys;
  friend bool operator==(const ConversationDirectoryPage& a, const ConversationDirectoryPage& b);
};

VARN_DECLARE_JSON(HomeNavigationState)
VARN_DECLARE_JSON(ThreadReadingState)

}  // namespace varn::session
