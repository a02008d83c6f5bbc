// The home rows' and headers' rules: the thread row's marks, tap and menu,
// the running ring's angle, the section chevrons and project identifiers,
// and the host strip's presence labels and selection.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "support/enum_names.h"
#include "ui/conversation/home/home_row_rules.h"
#include "ui/conversation/localized_text.h"
#include "ui/theme/glyphs.h"
#include "ui/theme/resource_bundle.h"

namespace home_rows_test {

using namespace varn::ui::conversation;
using varn::domain::ConnectionState;
using varn::support::Date;
using R = HomeThreadRowRules;
using H = HomeHeaderRules;

// The expected column is the inverse of pinned in each case, and unread passes straight through.
// Attention moves its dot by pinning: into the column for an unpinned row, into the margin for a
// pinned one.
TEST(HomeThreadRow, MarksTable) {
  struct Case {
    bool pinned, attention, running, unread;
    R::Marks marks;  // column, dot in column, dot in margin, unread, ring
  };
  const std::vector<Case> cases = {
      {false, false, false, false, {true, false, false, false, false}},
      {false, true, false, false, {true, true, false, false, false}},
      {true, true, false, false, {false, false, true, false, false}},
      {true, false, false, true, {false, false, false, true, false}},
      {false, false, true, false, {true, false, false, false, true}},
      // Attention wins over the ring; the slot stays.
      {false, true, true, true, {true, true, false, true, false}},
      {true, true, true, false, {false, false, true, false, false}},
  };
  for (const Case& c : cases) {
    // The four flags stream as digits, so a failure printing 0111 points at the unpinned case with
    // attention, running and unread all set.
    EXPECT_EQ(R::marks(c.pinned, c.attention, c.running, c.unread), c.marks)
        << c.pinned << c.attention << c.running << c.unread;
  }
}

// The flag is passed by pointer because the tap both reads and clears it. The first tap finds it
// true, resets it and reports that nothing opens; the second finds it false and opens.
TEST(HomeThreadRow, TapClearsARevealedArchiveBeforeOpening) {
  bool reveal = true;
  EXPECT_FALSE(R::tapOpens(&reveal));
  EXPECT_FALSE(reveal);
  EXPECT_TRUE(R::tapOpens(&reveal));
  EXPECT_FALSE(reveal);
  // A null pointer means there is no reveal to clear, so the tap opens at once.
  EXPECT_TRUE(R::tapOpens(nullptr));
}

// Items are compared as whole vectors, so their order counts as well as their content. The last
// field is true just for archiving; the same action on an archived row carries false.
TEST(HomeThreadRow, MenuTable) {
  using A = R::MenuAction;
  struct Case {
    // With offersUnread false the toggle is left out even when unread is true, as the third case
    // shows: three items instead of four.
    bool pinned, archived, unread, offersUnread;
    std::vector<R::MenuItem> items;
  };
  // Shared by the cases because no flag changes the rename item.
  const R::MenuItem rename{A::rename, "home.rename_short", "lucide-pencil", false};
  const std::vector<Case> cases = {
      {false, false, false, true,
       {{A::togglePin, "home.pin_short", "pin", false},
        rename,
        {A::toggleUnread, "home.mark_unread", "circle.fill", false},
        {A::archive, "home.archive_short", "archivebox", true}}},
      {true, true, true, true,
       {{A::togglePin, "home.unpin_short", "pin.slash", false},
        rename,
        {A::toggleUnread, "home.mark_read", "circle", false},
        {A::archive, "home.unarchive_short", "archivebox", false}}},
      {false, false, true, false,
       {{A::togglePin, "home.pin_short", "pin", false}, rename, {A::archive, "home.archive_short", "archivebox", true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R::menu(c.pinned, c.archived, c.unread, c.offersUnread), c.items)
        << c.pinned << c.archived << c.unread << c.offersUnread;
  }
  // A read row gives an empty key rather than a key of its own.
  EXPECT_EQ(R::accessibilityValueKey(true), "home.unread");
  EXPECT_EQ(R::accessibilityValueKey(false), "");
}

// Every glyph the row's menu names is an image of the bundle, in each state
// of the row (a name without one would draw nothing).
TEST(HomeThreadRow, MenuGlyphsAreBundled) {
  const auto bundle = varn::ui::findResourceBundle();
  for (const bool pinned : {false, true}) {
    for (const bool archived : {false, true}) {
      for (const bool unread : {false, true}) {
        // The last argument is true so that the unread toggle is in the menu and both of its
        // glyphs get looked up.
        for (const R::MenuItem& item : R::menu(pinned, archived, unread, true)) {
          const auto asset = varn::ui::glyphAsset(item.glyph);
          // ASSERT rather than EXPECT: it leaves the test here, before the empty optional would be
          // dereferenced below.
          ASSERT_TRUE(asset) << item.glyph;
          const auto file = varn::ui::glyphFile(bundle, *asset);
          ASSERT_TRUE(file) << item.glyph;
          EXPECT_TRUE(std::filesystem::is_regular_file(*file)) << item.glyph << " " << file->string();
        }
      }
    }
  }
}

// One turn takes 2.4 seconds and starts at -90 degrees, so the angle is -90 + 360 * (seconds mod
// 2.4) / 2.4. For 25.8 seconds the remainder is 1.8, which gives 270 - 90 = 180.
TEST(HomeThreadRow, RingAngleFollowsTheClock) {
  struct Case {
    double seconds;
    bool still;
    double degrees;
  };
  // A full turn must come back as -90, not 270, since the comparison doesn't treat equal
  // directions as equal. A time before zero wraps forward: -0.6 lands where 1.8 does, at 180. The
  // still ring ignores the clock and keeps the start angle.
  const std::vector<Case> cases = {
      {0, false, -90}, {0.6, false, 0}, {1.2, false, 90}, {2.4, false, -90},
      {24.0 + 1.8, false, 180}, {-0.6, false, 180}, {1.2, true, -90},
  };
  for (const Case& c : cases) {
    // The tolerance absorbs rounding in sums such as 24.0 + 1.8, which doubles can't hold exactly.
    EXPECT_NEAR(R::ringRotationDegrees(Date{c.seconds}, c.still), c.degrees, 1e-9) << c.seconds;
  }
}

TEST(HomeHeaders, ChevronsValuesAndIdentifiers) {
  EXPECT_EQ(H::sectionChevron(H::SectionStyle::pinned, true), "chevron.right");
  EXPECT_EQ(H::sectionChevron(H::SectionStyle::pinned, false), "chevron.down");
  EXPECT_EQ(H::sectionChevron(H::SectionStyle::projects, true), "chevron.right");
  // An expanded projects section has no chevron at all, unlike the pinned one, so callers must
  // handle the empty optional.
  EXPECT_EQ(H::sectionChevron(H::SectionStyle::projects, false), std::nullopt);
  EXPECT_EQ(H::collapseValueKey(true), "home.collapsed");
  EXPECT_EQ(H::collapseValueKey(false), "home.expanded");
  EXPECT_EQ(H::projectToggleIdentifier("home.project", 0), "home.project.0");
  // The suffix goes between the prefix and the index, so the index stays last in both kinds of
  // identifier.
  EXPECT_EQ(H::projectNewThreadIdentifier("home.project", 0), "home.project-new-thread.0");
  EXPECT_EQ(H::projectToggleIdentifier("P", 12), "P.12");
  EXPECT_EQ(H::projectNewThreadIdentifier("P", 12), "P-new-thread.12");
}

TEST(HostList, PresenceLabelsAndSelection) {
  // Idle shares no name with its label: it reads as unknown.
  EXPECT_EQ(HostListRules::presenceLabelKey(ConnectionState::idle), "host_state.unknown");
  EXPECT_EQ(HostListRules::presenceLabelKey(ConnectionState::connecting), "host_state.connecting");
  EXPECT_EQ(HostListRules::presenceLabelKey(ConnectionState::online), "host_state.online");
  EXPECT_EQ(HostListRules::presenceLabelKey(ConnectionState::degraded), "host_state.degraded");
  EXPECT_EQ(HostListRules::presenceLabelKey(ConnectionState::offline), "host_state.offline");
  // A degraded host waits like a connecting one; an idle one is grey.
  const std::vector<std::pair<ConnectionState, std::string_view>> dots = {
      {ConnectionState::idle, "homeScopeSecondary"}, {ConnectionState::connecting, "waiting"},
      {ConnectionState::online, "homeScopeOnline"},  {ConnectionState::degraded, "waiting"},
      {ConnectionState::offline, "failure"}};
  for (const auto& [state, token] : dots) EXPECT_EQ(HostListRules::dotColorToken(state), token) << varn::support::rawValue(state);

  // The lookup needs no more than an id member here, so a minimal local type stands in for a host.
  struct Item {
    std::string id;
  };
  const std::vector<Item> items = {{"a"}, {"b"}, {"c"}};
  EXPECT_EQ(HostListRules::selectedIndex<std::string>(items, std::optional<std::string>("c")), 2u);
  // An id that isn't in the list selects nothing; it doesn't fall back to the first item.
  EXPECT_EQ(HostListRules::selectedIndex<std::string>(items, std::optional<std::string>("z")), std::nullopt);
  EXPECT_EQ(HostListRules::selectedIndex<std::string>(items, std::optional<std::string>()), std::nullopt);
}

// A host button reads its presence label after its name, then its hint; a
// host whose state the owner does not know reads only its hint.
TEST(HostList, TheButtonReadsItsPresenceThenItsHint) {
  // Expected texts are resolved from the same keys, so the cases hold whatever the wording of the
  // labels.
  const auto label = [](const char* key) { return LocalizedText{key, {}}.resolved(); };
  struct Case {
    // No state differs from idle: idle still contributes its "unknown" label, while an empty
    // optional contributes nothing.
    std::optional<ConnectionState> state;
    std::string hint;
    std::string description;
  };
  // The ". " separator appears only when label and hint are both present, so neither a lone label
  // nor a lone hint carries stray punctuation.
  const Case cases[] = {
      {ConnectionState::online, "", label("host_state.online")},
      {ConnectionState::idle, "", label("host_state.unknown")},
      {ConnectionState::offline, "Reconnects soon", label("host_state.offline") + ". Reconnects soon"},
      {std::nullopt, "Reconnects soon", "Reconnects soon"},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    // The state is tested before it is dereferenced in the failure message, because two cases have
    // none.
    EXPECT_EQ(HostListRules::buttonDescription(c.state, c.hint), c.description)
        << (c.state ? varn::support::rawValue(*c.state) : "(none)") << " / " << c.hint;
  }
}

}  // namespace home_rows_test
