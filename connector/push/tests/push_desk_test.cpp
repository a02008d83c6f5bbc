// The push desk's own rules: one extractor wins, the missing-prerequisite
// record is written once until cleared, app states follow their sessions.

#include "connector/push/push_desk.h"

#include <gtest/gtest.h>

namespace push_desk_test {

using namespace varn;
using namespace varn::connector;

TEST(PushDesk, TheFirstExtractorWinsTheMissingMarkIsOnceAndAppStatesFollowSessions) {
  auto clock = std::make_shared<support::ManualClock>();
  PushDesk desk(clock);
  auto first = std::make_shared<PushEventExtractor>(PushPrivacy::showDetails, 300, clock);
  auto second = std::make_shared<PushEventExtractor>(PushPrivacy::hideDetails, 300, clock);
  // `installExtractor` returns the extractor in force, not necessarily the one passed in, so the
  // second call still yields `first`. Only after the slot is emptied with a null replacement does
  // `second` get in.
  EXPECT_EQ(desk.installExtractor(first), first);
  EXPECT_EQ(desk.installExtractor(second), first);
  desk.replaceExtractor(nullptr);
  EXPECT_EQ(desk.installExtractor(second), second);

  EXPECT_TRUE(desk.markMissingOnce());
  EXPECT_FALSE(desk.markMissingOnce());
  desk.clearMissing();
  EXPECT_TRUE(desk.markMissingOnce());

  const support::Uuid a = support::Uuid::random(), b = support::Uuid::random();
  desk.setAppState(a, "background");
  // With one session in the background and one in the foreground the device counts as foreground.
  // Once `b` is forgotten, `a` still reports "background", yet the answer is "unknown" rather than
  // "background".
  desk.setAppState(b, "foreground");
  EXPECT_EQ(desk.currentDeviceAppState(), "foreground");
  desk.forgetAppState(b);
  EXPECT_EQ(desk.currentDeviceAppState(), "unknown");
  desk.forgetAppStates();
  EXPECT_TRUE(desk.appStates().empty());
}

}  // namespace push_desk_test
