/*
 * Derives what the home list and host strip show from plain state passed in: marks, menus, angles,
 * localisation keys, glyph names and identifiers. Nothing is kept between calls; the one state
 * written is the caller's archive flag in `tapOpens`. The views returned point at string literals,
 * so they stay valid for the life of the program, while composed texts are returned as owned
 * strings.
 */
#include "ui/conversation/home/home_row_rules.h"

#include <cmath>

#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

HomeThreadRowRules::Marks HomeThreadRowRules::marks(bool isPinned, bool showsAttentionDot,
                                                    bool showsRunningIndicator, bool isMarkedUnread) {
  Marks marks;
  marks.leadingColumn = !isPinned;
  // Pinning picks the place of the attention dot, so at most one of the two attention marks is
  // set.
  marks.attentionInColumn = !isPinned && showsAttentionDot;
  marks.attentionInMargin = isPinned && showsAttentionDot;
  marks.unreadDot = isMarkedUnread;
  marks.runningRing = showsRunningIndicator && !showsAttentionDot;
  return marks;
}

bool HomeThreadRowRules::tapOpens(bool* archiveReveal) {
  // A null pointer counts as nothing revealed. Clearing the flag makes the next tap open the
  // thread.
  if (archiveReveal && *archiveReveal) {
    *archiveReveal = false;
    return false;
  }
  return true;
}

// Labels and glyphs name what choosing the item will do, not the present state: a pinned entry
// offers unpinning. The order of the pushes is the order of the menu.
std::vector<HomeThreadRowRules::MenuItem> HomeThreadRowRules::menu(bool entryIsPinned, bool entryIsArchived,
                                                                   bool isMarkedUnread, bool offersToggleUnread) {
  std::vector<MenuItem> items;
  items.push_back({MenuAction::togglePin, entryIsPinned ? "home.unpin_short" : "home.pin_short",
                   entryIsPinned ? "pin.slash" : "pin", false});
  items.push_back({MenuAction::rename, "home.rename_short", "lucide-pencil", false});
  if (offersToggleUnread) {
    items.push_back({MenuAction::toggleUnread, isMarkedUnread ? "home.mark_read" : "home.mark_unread",
                     isMarkedUnread ? "circle" : "circle.fill", false});
  }
  // Only archiving is flagged destructive; bringing an entry back is not.
  items.push_back({MenuAction::archive, entryIsArchived ? "home.unarchive_short" : "home.archive_short",
                   "archivebox", !entryIsArchived});
  return items;
}

std::string_view HomeThreadRowRules::accessibilityValueKey(bool isMarkedUnread) {
  return isMarkedUnread ? "home.unread" : "";
}

double HomeThreadRowRules::ringRotationDegrees(support::Date frame, bool still) {
  if (still) return -90.0;
  // With a period of 2.4 s, a frame at 3.0 s leaves a phase of 0.6 s, a quarter turn, and so 90 -
  // 90 = 0 degrees.
  double phase = std::fmod(frame.secondsSince2001, kRingTurnSeconds);
  // `fmod` keeps the sign of its dividend, so a time before the reference date needs one turn
  // added: -0.6 s becomes 1.8 s, which gives 180 degrees.
  if (phase < 0) phase += kRingTurnSeconds;
  return phase * 360.0 / kRingTurnSeconds - 90.0;
}

std::optional<std::string_view> HomeHeaderRules::sectionChevron(SectionStyle style, bool collapsed) {
  if (collapsed) return "chevron.right";
  if (style == SectionStyle::pinned) return "chevron.down";
  return std::nullopt;
}

std::string_view HomeHeaderRules::collapseValueKey(bool collapsed) {
  return collapsed ? "home.collapsed" : "home.expanded";
}

std::string HomeHeaderRules::projectToggleIdentifier(std::string_view prefix, int folderIndex) {
  return std::string(prefix) + "." + std::to_string(folderIndex);
}

// Prefix "p" and folder 3 give "p-new-thread.3", which cannot clash with the toggle's "p.3".
std::string HomeHeaderRules::projectNewThreadIdentifier(std::string_view prefix, int folderIndex) {
  return std::string(prefix) + "-new-thread." + std::to_string(folderIndex);
}

std::string HostListRules::buttonDescription(std::optional<domain::ConnectionState> state, std::string_view hint) {
  const std::string value = state ? LocalizedText{std::string(presenceLabelKey(*state)), {}}.resolved() : std::string();
  // The separator is written only between two non-empty parts, so a missing state or hint leaves
  // no stray ". ".
  if (value.empty()) return std::string(hint);
  if (hint.empty()) return value;
  return value + ". " + std::string(hint);
}

std::string_view HostListRules::presenceLabelKey(domain::ConnectionState state) {
  switch (state) {
    case domain::ConnectionState::idle: return "host_state.unknown";
    case domain::ConnectionState::connecting: return "host_state.connecting";
    case domain::ConnectionState::online: return "host_state.online";
    case domain::ConnectionState::degraded: return "host_state.degraded";
    case domain::ConnectionState::offline: return "host_state.offline";
  }
  // Reached only by a value outside the named states, which then reads like an idle host.
  return "host_state.unknown";
}

std::string_view HostListRules::dotColorToken(domain::ConnectionState state) {
  switch (state) {
    case domain::ConnectionState::idle: return "homeScopeSecondary";
    case domain::ConnectionState::connecting: return "waiting";
    case domain::ConnectionState::online: return "homeScopeOnline";
    case domain::ConnectionState::degraded: return "waiting";
    case domain::ConnectionState::offline: return "failure";
  }
  return "homeScopeSecondary";
}

}  // namespace varn::ui::conversation
