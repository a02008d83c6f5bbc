/*
 * Checks the frame timer against a real Qt event loop, and the timeline's text lookup both
 * directly and through the step summaries built from it. The timer test waits by spinning short
 * nested loops, because its callback is counted only while events are processed.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "timeline/step_presentation.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/timeline_services.h"

namespace timeline_services_test {

using varn::ui::conversation::QtFrameTimerSource;
using varn::ui::conversation::timelineTexts;

// Runs the event loop until `done` holds; the bound only catches a hang.
template <class F>
bool spinUntil(F done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 20000) return false;
    // Each pass runs the loop for about 5 ms, then checks `done` again.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

TEST(QtFrameTimer, FiresRepeatedlyUntilItsHandleGoes) {
  conversation_testing::Views views;
  QtFrameTimerSource source;
  int fired = 0;
  auto timer = source.startRepeating(std::chrono::nanoseconds(16'666'667), [&] { ++fired; });
  ASSERT_TRUE(spinUntil([&] { return fired >= 3; }));
  timer.reset();
  // Read after the handle is released; the 100 ms wait below spans about six periods of 16.7 ms.
  const int stopped = fired;
  // Anything still due would have come within a frame or two.
  QEventLoop loop;
  QTimer::singleShot(100, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(fired, stopped);
}

TEST(TimelineTexts, StepSummariesComeFromTheTables) {
  conversation_testing::Views views;
  const varn::timeline::TextLookup texts = timelineTexts();
  EXPECT_EQ(texts("timeline.back_to_latest", {}), "Back to latest");
  // Three differently spelled shell tools fall under one summary, counted as 3 calls.
  EXPECT_EQ(varn::timeline::TimelineStepPresentation::toolSummary({"Bash", "bash", "shell"}, texts),
            "Ran commands \xC2\xB7 3 calls");
  EXPECT_EQ(varn::timeline::TimelineStepPresentation::toolSummary({"Read"}, texts), "Read files \xC2\xB7 1 call");
  EXPECT_EQ(texts("tool.prefix.edited", {}), "Edited");
}

}  // namespace timeline_services_test
