/*
 * Drives CapsDebouncer on a manual clock, so time moves only when a test moves it. The tests pin
 * down one asymmetry: a capability reported true counts at once, while taking one back needs a
 * later false report at least a window after the first. They also cover what cancels, preserves or
 * delays a pending withdrawal.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "connector/model/caps_debouncer.h"
#include "support/clock.h"

namespace varn::connector {
namespace caps_debouncer_test {

using Caps = CapsDebouncer::Caps;
using namespace std::chrono_literals;

struct Debounce : ::testing::Test {
  // Declared before the debouncer because members are initialised in order and the debouncer takes
  // the clock.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  CapsDebouncer debouncer{CapsDebouncer::defaultWindow, clock};

  // Seconds count from the fixture's start at 1000 and are absolute, so at(-100) sets the clock to
  // 900.
  void at(double seconds) { clock->setNow(support::Date{1000 + seconds}); }
  bool paseo() const { return debouncer.current().at(Ecosystem::paseo); }
};

TEST_F(Debounce, FirstReportsCountAtOnce) {
  EXPECT_EQ(debouncer.apply({{Ecosystem::paseo, true}, {Ecosystem::herdr, false}}),
            (Caps{{Ecosystem::paseo, true}, {Ecosystem::herdr, false}}));
  EXPECT_EQ(debouncer.window(), 10.0);
  // An empty map changes nothing.
  EXPECT_EQ(debouncer.apply({}), (Caps{{Ecosystem::paseo, true}, {Ecosystem::herdr, false}}));
  // An addition counts at once.
  EXPECT_TRUE(debouncer.apply({{Ecosystem::herdr, true}}).at(Ecosystem::herdr));
}

TEST_F(Debounce, WithdrawalWaitsForTheWindow) {
  debouncer.apply({{Ecosystem::paseo, true}});
  // Each row continues from the state the previous one left, so rows cannot be reordered.
  const struct {
    double at;
    std::optional<bool> report;
    bool declared;
  } steps[] = {
      {0, false, true},      // recorded
      {9.9, false, true},    // still inside the window
      {10, false, false},    // at the window: withdrawn (the comparison includes equality)
      {11, true, true},      // withdrawn → declared at once
      {12, false, true},     // a new withdrawal starts here
      {15, true, true},      // cancelled by a true report
      {16, false, true},     // and starts again
      {25.9, false, true},   // measured from 16, not from 12
      {26, false, false},
  };
  for (const auto& step : steps) {
    at(step.at);
    debouncer.apply(step.report ? Caps{{Ecosystem::paseo, *step.report}} : Caps{});
    EXPECT_EQ(paseo(), step.declared) << "at " << step.at;
  }
}

TEST_F(Debounce, OmittedEcosystemsKeepAgeing) {
  debouncer.apply({{Ecosystem::paseo, true}, {Ecosystem::happy, true}});
  debouncer.apply({{Ecosystem::paseo, false}});
  at(500);
  // The report at 500 s is far past the window, yet paseo stays declared because it is not
  // mentioned. The next line withdraws it at the same instant: its age kept running from the first
  // false report.
  EXPECT_TRUE(debouncer.apply({{Ecosystem::happy, true}}).at(Ecosystem::paseo));  // omitted: unchanged
  EXPECT_FALSE(debouncer.apply({{Ecosystem::paseo, false}}).at(Ecosystem::paseo));
}

TEST_F(Debounce, ABackwardsClockHoldsTheWithdrawal) {
  debouncer.apply({{Ecosystem::paseo, true}});
  debouncer.apply({{Ecosystem::paseo, false}});
  // The elapsed time is now -100 s, which is less than the window.
  at(-100);
  debouncer.apply({{Ecosystem::paseo, false}});
  EXPECT_TRUE(paseo());
}

TEST(CapsDebouncer, AZeroWindowStillNeedsTwoReports) {
  auto clock = std::make_shared<support::ManualClock>();
  CapsDebouncer debouncer(0, clock);
  debouncer.apply({{Ecosystem::opencode, true}});
  // Zero seconds already meets a zero window, but the first false report only starts the
  // withdrawal.
  EXPECT_TRUE(debouncer.apply({{Ecosystem::opencode, false}}).at(Ecosystem::opencode));
  EXPECT_FALSE(debouncer.apply({{Ecosystem::opencode, false}}).at(Ecosystem::opencode));
}

// Capabilities flapping around the window on the manual clock's own time.
TEST(CapsDebouncer, FlappingOnTheManualClock) {
  auto clock = std::make_shared<support::ManualClock>(support::Date{0});
  CapsDebouncer debouncer(CapsDebouncer::defaultWindow, clock);
  debouncer.apply({{Ecosystem::happy, true}});
  for (int flap = 0; flap < 5; ++flap) {
    debouncer.apply({{Ecosystem::happy, false}});
    clock->advance(9s);
    EXPECT_TRUE(debouncer.apply({{Ecosystem::happy, false}}).at(Ecosystem::happy));
    // This true report cancels the withdrawal. Without it the second round's check would see 18 s
    // since the first false report and withdraw.
    debouncer.apply({{Ecosystem::happy, true}});
  }
  debouncer.apply({{Ecosystem::happy, false}});
  clock->advance(10s);
  EXPECT_FALSE(debouncer.apply({{Ecosystem::happy, false}}).at(Ecosystem::happy));
}

}  // namespace caps_debouncer_test
}  // namespace varn::connector
