#include "renderer/viewport_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace viewport_rows_test {

using varn::renderer::ViewportRows;
using Window = ViewportRows::Window;

// Ten rows of 100 points estimated, 10 apart.
ViewportRows tenRows() {
  ViewportRows rows;
  rows.insert(0, 10);
  for (std::size_t i = 0; i < 10; ++i) {
    rows.setEstimate(i, 100);
    rows.setGap(i, 10);
  }
  return rows;
}

TEST(ViewportRows, OffsetsFollowMeasuredHeightsAndEveryChange) {
  ViewportRows rows = tenRows();
  EXPECT_EQ(rows.top(0), 0);  // the first row's gap is not counted
  EXPECT_EQ(rows.top(3), 330);
  EXPECT_EQ(rows.total(), 1090);

  // A measured height replaces the estimate, which comes back when it is
  // forgotten; a later estimate waits behind a measured height.
  rows.setMeasured(1, 40);
  EXPECT_EQ(rows.top(3), 270);
  rows.setEstimate(1, 80);
  EXPECT_EQ(rows.top(3), 270);
  rows.forget(1);
  EXPECT_EQ(rows.top(3), 310);
  EXPECT_FALSE(rows.measured(1));

  // Rows come and go anywhere; everything below moves with them.
  rows.insert(0, 2);
  rows.setEstimate(0, 50);
  EXPECT_EQ(rows.top(1), 50);
  EXPECT_EQ(rows.top(2), 60);  // the old first row brings its gap along
  EXPECT_EQ(rows.top(5), 60 + 100 + 10 + 80 + 10 + 100 + 10);
  rows.erase(0, 2);
  EXPECT_EQ(rows.top(3), 310);
  rows.erase(8, 5);  // past the end: only what is there
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.total(), rows.bottom(7));
  rows.clear();
  EXPECT_EQ(rows.total(), 0);
  EXPECT_TRUE(rows.meeting(0, 100).empty());
}

TEST(ViewportRows, TheRowsMeetingAViewport) {
  const ViewportRows rows = tenRows();  // row i spans [110 i, 110 i + 100)
  struct Case {
    double from;
    double to;
    Window expected;
  };
  const std::vector<Case> cases = {
      {0, 50, {0, 1}},       // inside the first row
      {95, 115, {0, 2}},     // across a gap
      {100, 110, {1, 1}},    // the gap alone
      {100, 111, {1, 2}},
      {-500, 2000, {0, 10}},
      {2000, 3000, {10, 10}},  // below the stack
      {-300, -100, {0, 0}},    // above it
      {545, 546, {5, 5}},      // between two rows
      {555, 556, {5, 6}},
  };
  for (const Case& c : cases) {
    const Window window = rows.meeting(c.from, c.to);
    EXPECT_EQ(window.empty() ? Window{} : window, c.expected.empty() ? Window{} : c.expected)
        << c.from << " to " << c.to;
  }
}

TEST(ViewportRows, TheChosenWindowReachesTheMarginAndKeepsWhatStaysNear) {
  const ViewportRows rows = tenRows();
  // The viewport [440, 550) with a margin of 100: rows meeting [340, 650).
  const Window need = rows.chosen({}, 440, 550, 100);
  EXPECT_EQ(need, (Window{3, 6}));
  // A small scroll down keeps the rows above within twice the margin.
  EXPECT_EQ(rows.chosen(need, 500, 610, 100), (Window{3, 7}));
  // Rows farther than twice the margin go.
  EXPECT_EQ(rows.chosen(Window{0, 6}, 440, 550, 100), (Window{2, 6}));
  // A jump far away takes only what it needs.
  EXPECT_EQ(rows.chosen(need, 0, 50, 100), (Window{0, 2}));
  // Nothing near: nothing made.
  EXPECT_TRUE(rows.chosen(need, 5000, 5100, 100).empty());
}

}  // namespace viewport_rows_test
