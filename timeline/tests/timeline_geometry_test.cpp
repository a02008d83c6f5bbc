/*
 * Checks the plain arithmetic behind the timeline's layout, with no view or model involved: how
 * rectangles meet, how values reported by several rows are combined into one, and how tall the tap
 * area of a turn header is. Every case is fixed numbers put through one function or a short run of
 * reduce calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "timeline/timeline_frame_preferences.h"
#include "timeline/timeline_geometry.h"

namespace varn::timeline {
namespace timeline_geometry_test {

Rect r(double x, double y, double w, double h) { return Rect{x, y, w, h, false}; }

TEST(TimelineGeometry, RectanglesMeetInAnAreaNotAlongAnEdge) {
  struct Case {
    const char* name;
    Rect a;
    Rect b;
    bool meets;
    bool nullIntersection;
  };
  // A null intersection differs from an empty one. Rectangles that touch at y = 10 share an edge,
  // so the result is empty but not null; with a gap from 10 to 20 it is null. Only a result with
  // area counts as meeting.
  const Case cases[] = {
      {"overlapping", r(0, 0, 10, 10), r(5, 5, 10, 10), true, false},
      {"touching along an edge", r(0, 0, 10, 10), r(0, 10, 10, 10), false, false},
      {"apart", r(0, 0, 10, 10), r(0, 20, 10, 10), false, true},
      {"one of zero height", r(0, 5, 10, 0), r(0, 0, 10, 10), false, false},
      {"the null rectangle", Rect::null(), r(0, 0, 10, 10), false, true},
      {"a negative height counts upward", r(0, 10, 10, -10), r(0, 2, 10, 2), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.meets(c.b), c.meets);
    EXPECT_EQ(c.a.intersection(c.b).isNull, c.nullIntersection);
    EXPECT_EQ(c.a.intersection(c.b).isEmpty(), !c.meets);
  }
}

TEST(TimelineFramePreferences, EachReportCombinesRowsByItsOwnRule) {
  TimelineMessageFrames::Value frames = TimelineMessageFrames::defaultValue();
  TimelineMessageFrames::reduce(frames, {{"m", r(0, 0, 10, 10)}});
  TimelineMessageFrames::reduce(frames, {{"m", r(0, 50, 10, 10)}});
  EXPECT_EQ(frames, (TimelineMessageFrames::Value{{"m", r(0, 50, 10, 10)}}));  // the later row's

  TimelineReadableFrames::Value readable = TimelineReadableFrames::defaultValue();
  TimelineReadableFrames::reduce(readable, {{"m", {r(0, 0, 10, 10)}}});
  // The second row's rectangle is appended after the first, whereas the message frames above keep
  // just the later one.
  TimelineReadableFrames::reduce(readable, {{"m", {r(0, 50, 10, 10)}}});
  EXPECT_EQ(readable, (TimelineReadableFrames::Value{{"m", {r(0, 0, 10, 10), r(0, 50, 10, 10)}}}));

  EXPECT_TRUE(TimelineMessageFrames::defaultValue().empty());
  EXPECT_TRUE(TimelineReadableFrames::defaultValue().empty());
  // Both orders must give 120, which shows that the larger height wins and not the last one
  // reported.
  for (const auto& [first, second] : {std::pair{120.0, 80.0}, std::pair{80.0, 120.0}}) {
    double height = TimelineRevealedContentHeight::defaultValue();
    EXPECT_EQ(height, 0.0);
    TimelineRevealedContentHeight::reduce(height, first);
    TimelineRevealedContentHeight::reduce(height, second);
    EXPECT_EQ(height, 120.0);
  }
}

// The result is the header plus the gap, capped at the target but never below the header itself: 5
// + 34 = 39, 10 + 34 = 44, and 50 stays 50. A negative or NaN header counts as zero, which leaves
// the gap of 34.
TEST(TimelineGeometry, ATurnHeaderTakesTapsOverAtLeastFortyFourPointsGrowingUpward) {
  const struct {
    double header;
    double hit;
  } cases[] = {{10, 44}, {5, 39}, {44, 44}, {50, 50}, {0, 34}, {-3, 34}, {std::nan(""), 34}};
  for (const auto& c : cases) EXPECT_EQ(turnHeaderHitHeight(c.header, 44, 34), c.hit) << c.header;
  // The target and the gap are the caller's: neither is a number of its own.
  EXPECT_EQ(turnHeaderHitHeight(10, 48, 30), 40);
  // 20 + 30 = 50 is cut to the target of 48.
  EXPECT_EQ(turnHeaderHitHeight(20, 48, 30), 48);
  EXPECT_EQ(turnHeaderHitHeight(46, 48, 30), 48);
  EXPECT_EQ(turnHeaderHitHeight(46, 44, 34), 46);
}

}  // namespace timeline_geometry_test
}  // namespace varn::timeline
