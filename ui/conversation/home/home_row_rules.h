#pragma once
// The rules of the home list's rows and headers and of the host strip: which
// marks a thread row shows, what a tap on it does, its context menu, the
// running ring's angle, the section chevrons, the project header's
// identifiers and the hosts' presence labels. The owner holds every state
// (pin, read, archive, collapse, selection); these only derive from it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/connection_state.h"
#include "support/date.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

struct HomeThreadRowRules {
  struct Marks {
    // An unpinned row keeps its status column even without a dot, so titles
    // line up; a pinned row draws its dot in the margin left of the title.
    bool leadingColumn = false;
    bool attentionInColumn = false;
    bool attentionInMargin = false;
    bool unreadDot = false;
    // The running slot always keeps its width; the ring shows in it only
    // while no attention dot does.
    bool runningRing = false;
    friend bool operator==(const Marks&, const Marks&) = default;
  };
  static Marks marks(bool isPinned, bool showsAttentionDot, bool showsRunningIndicator, bool isMarkedUnread);

  // A tap while the owner has an archive action revealed only hides it;
  // otherwise the thread opens. Returns whether to open.
  static bool tapOpens(bool* archiveReveal);

  enum class MenuAction { togglePin, rename, toggleUnread, archive };
  struct MenuItem {
    MenuAction action;
    std::string_view textKey;
    std::string_view glyph;
    bool destructive = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
  };
  // Pin, rename, read state (only when the owner offers it), archive.
  static std::vector<MenuItem> menu(bool entryIsPinned, bool entryIsArchived, bool isMarkedUnread,
                                    bool offersToggleUnread);

  // "home.unread" for an unread row, empty otherwise.
  static std::string_view accessibilityValueKey(bool isMarkedUnread);

  // The running ring turns once a period (the theme's, 2.4 s) from the
  // reference date, so all rings on screen stand at one angle; still at -90
  // degrees with reduced motion or during a capture.
  static constexpr double kRingTurnSeconds = tokens::motion::homeActivityRotation;
  static double ringRotationDegrees(support::Date frame, bool still);
};

struct HomeHeaderRules {
  enum class SectionStyle { pinned, projects };
  // The section header's chevron glyph; none for an expanded projects
  // section.
  static std::optional<std::string_view> sectionChevron(SectionStyle style, bool collapsed);
  // "home.collapsed" or "home.expanded".
  static std::string_view collapseValueKey(bool collapsed);
  // `prefix` + "." + index, and `prefix` + "-new-thread." + index.
  static std::string projectToggleIdentifier(std::string_view prefix, int folderIndex);
  static std::string projectNewThreadIdentifier(std::string_view prefix, int folderIndex);
};

struct HostListRules {
  // The key of a host's presence label ("host_state.online", ...); an idle
  // host reads as unknown.
  static std::string_view presenceLabelKey(domain::ConnectionState state);
  // What a host button says after its name. Qt Quick gives an item a name
  // and a description but no value, so the button's value, the presence
  // label of its state (nothing when the owner has no state for the host),
  // leads its description and the hint follows it.
  static std::string buttonDescription(std::optional<domain::ConnectionState> state, std::string_view hint);
  // The palette token of a host's state dot: connecting and degraded both
  // wait; an idle host is as grey as an unselected name.
  static std::string_view dotColorToken(domain::ConnectionState state);
  // The selection capsule sits behind the item whose id is the selection;
  // with no selection, or one naming no item, none.
  template <class ID, class Items>
  static std::optional<std::size_t> selectedIndex(const Items& items, const std::optional<ID>& selection) {
    if (!selection) return std::nullopt;
    std::size_t index = 0;
    for (const auto& item : items) {
      if (item.id == *selection) return index;
      ++index;
    }
    return std::nullopt;
  }
};

}  // namespace varn::ui::conversation
