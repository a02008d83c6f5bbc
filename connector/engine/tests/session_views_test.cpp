// Push suppression and the devices' app state on the manual clock.

#include <gtest/gtest.h>

#include "connector/push/push_desk.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/tests/engine_fakes.h"

namespace session_views_test {

using namespace engine_fakes;
using namespace varn;
using Visibility = pairing::PushControlWire::Visibility;

// A new window takes effect only if it ends later than the current one. The end itself is outside
// the window: suppression holds at 4.9 s and is over at exactly 5.0 s.
TEST(SessionViews, ASuppressionWindowOnlyGrows) {
  Harness h;
  EXPECT_FALSE(h.engine->isPushSuppressionActive());
  h.engine->beginPushSuppression(5);
  h.engine->beginPushSuppression(1);  // keeps the 5-second end
  h.advance(std::chrono::milliseconds(4900));
  EXPECT_TRUE(h.engine->isPushSuppressionActive());
  h.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(h.engine->isPushSuppressionActive());
}

TEST(SessionViews, TheAppStateOverTheTable) {
  struct Case {
    const char* name;
    std::optional<Visibility> visibility;
    // Read only when visibility is set.
    std::int64_t observedMsAgo;
    std::optional<std::string> sessionState;
    std::string expected;
  };
  // A foreground update counts for less than 55,000 ms, so the two rows one millisecond apart fall
  // on either side of the limit. A session in the foreground still answers "foreground" when the
  // update has expired. Background is never reported as such, from either source; it comes out as
  // "unknown".
  const std::vector<Case> cases = {
      {"nothing known", std::nullopt, 0, std::nullopt, "unknown"},
      {"foreground 54,999 ms ago", Visibility::foreground, 54'999, std::nullopt, "foreground"},
      {"foreground 55,000 ms ago", Visibility::foreground, 55'000, std::nullopt, "unknown"},
      {"background now", Visibility::background, 0, std::nullopt, "unknown"},
      {"an expired update but a foreground session", Visibility::foreground, 60'000, "foreground", "foreground"},
      {"a background session", std::nullopt, 0, "background", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The clock is manual and stands still until the query, so the ages in the table hold to the
    // millisecond.
    const auto nowMs = static_cast<std::int64_t>(h.core().now().unixSeconds() * 1000);
    if (c.visibility) h.core().push().noteVisibility("device-1", {*c.visibility, nowMs - c.observedMsAgo});
    // The id belongs to no session added here, so the answer rests on what the push desk was told.
    if (c.sessionState) h.core().push().setAppState(support::Uuid::random(), *c.sessionState);
    EXPECT_EQ(h.engine->currentDeviceAppState(), c.expected);
  }
}

TEST(SessionViews, NoPushStoreMeansNoSlotAndNoBridgesNoCursors) {
  Harness h;
  EXPECT_EQ(h.run(h.core().push().slotSummary()), std::nullopt);
  EXPECT_FALSE(h.core().push().isDispatchingWired());
  EXPECT_TRUE(h.core().queries().sessionSummaries().empty());
  // Every ecosystem has an entry even without cursors: the answer is false, not a missing key, and
  // the map comparison would fail on a missing one.
  const auto cursors = h.run(h.core().queries().syncCursorPresence());
  EXPECT_EQ(cursors, (std::map<Ecosystem, bool>{{Ecosystem::happy, false},
                                                 {Ecosystem::paseo, false},
                                                 {Ecosystem::herdr, false},
                                                 {Ecosystem::opencode, false}}));
}

}  // namespace session_views_test
