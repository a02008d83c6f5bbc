// The reading place a restart brings back, held until the reader scrolls:
// what each measure of its row asks of the timeline, and when the
// restoration is settled.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/timeline/restored_place.h"

namespace restored_place_test {

using varn::ui::conversation::RestoredPlace;
using Step = RestoredPlace::Step;
using Measure = RestoredPlace::Measure;

// A row's measures one after another, each with the step it asks for and
// whether the restoration is settled after it.
struct Report {
  std::optional<Measure> measure;
  bool inRows = true;
  Step step = Step::none;
  bool settled = false;
};

TEST(RestoredPlace, EachMeasureOfTheAnchorsRowSaysWhatToDoAndWhetherItIsSettled) {
  // The row agent-prose-m5 at 1280 wide: estimated 574.75, real 767.6.
  const Measure estimate{574.75, true};
  const Measure real{767.6, false};
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"measured at once at its own height", {{real, true, Step::none, true}, {real, true, Step::none, true}}},
      {"not made, then made at its own height",
       {{std::nullopt, true, Step::showAgain, false}, {real, true, Step::none, true}}},
      {"made without a size", {{Measure{0, false}, true, Step::showAgain, false}}},
      {"at its estimate, then its real height: shown again, settled once it stands",
       {{estimate, true, Step::none, false},
        {estimate, true, Step::none, false},
        {Measure{767.6, false}, true, Step::showAgain, false},
        {real, true, Step::none, true}}},
      {"its own height, then another (a part laid out late)",
       {{real, true, Step::none, true}, {Measure{780, false}, true, Step::showAgain, false},
        {Measure{780, false}, true, Step::none, true}}},
      {"a layout's rounding is the same height",
       {{real, true, Step::none, true}, {Measure{767.8, false}, true, Step::none, true}}},
      {"gone from the rows", {{std::nullopt, false, Step::none, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoredPlace place;
    place.restored("agent-prose-m5");
    EXPECT_TRUE(place.held());
    EXPECT_FALSE(place.settled()) << "nothing measured yet";
    for (std::size_t at = 0; at < c.reports.size(); ++at) {
      SCOPED_TRACE(at);
      const Report& report = c.reports[at];
      EXPECT_EQ(place.measured(report.measure, report.inRows), report.step);
      EXPECT_EQ(place.settled(), report.settled);
    }
  }
}

// No place held asks for nothing and is settled: before a restore, once
// the reader scrolled, and for a restore to the tail.
TEST(RestoredPlace, APlaceNotHeldAsksForNothing) {
  RestoredPlace place;
  EXPECT_TRUE(place.settled());
  EXPECT_EQ(place.measured(std::nullopt, true), Step::none);
  place.restored("m5");
  EXPECT_EQ(place.measured(Measure{574.75, true}, true), Step::none);
  place.released();
  EXPECT_FALSE(place.held());
  EXPECT_TRUE(place.settled());
  EXPECT_EQ(place.measured(Measure{767.6, false}, true), Step::none);
  place.restored(std::nullopt);
  EXPECT_TRUE(place.settled());
}

// The row the place is measured from changes (rows regrouped under another
// owner): its height is measured anew, no step asked for the change.
TEST(RestoredPlace, AnotherRowForThePlaceIsMeasuredAnew) {
  RestoredPlace place;
  place.restored("m5");
  EXPECT_EQ(place.measured(Measure{767.6, false}, true), Step::none);
  place.rowIs("m5");
  EXPECT_TRUE(place.settled());
  place.rowIs("group-m4");
  EXPECT_EQ(place.row(), "group-m4");
  EXPECT_FALSE(place.settled());
  EXPECT_EQ(place.measured(Measure{1200, false}, true), Step::none);
  EXPECT_TRUE(place.settled());
}

}  // namespace restored_place_test
