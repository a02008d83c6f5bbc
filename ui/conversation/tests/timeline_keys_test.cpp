// Where a key moves the conversation's list: a page of the room less the
// lines kept in view, a line to the nearest row's top within a third of
// the room, the first row and the tail; which keys are the list's from a
// control of its rows and which from the screen's others (the composer).
#include "ui/conversation/timeline/timeline_keys.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <string>
#include <utility>

#include "ui/conversation/timeline/timeline_keys_object.h"

namespace varn::ui::conversation {
namespace timeline_keys_test {

using Kind = TimelineKeyScroll::Kind;

// A list 600 points tall whose foot 200 points the dock and the fade cover
// (a room of 400), at 1000 of the offsets 0 to 3000, a line of 20 points.
TimelineKeyGeometry geometry(double contentY, std::vector<double> rowTops = {-300, -60, 10, 90, 350, 700}) {
  return {contentY, {0, 3000}, ScrollRoom::of(600, 0, 200), std::move(rowTops), 20};
}

TEST(TimelineKeys, WhereAKeyMovesTheList) {
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool inList;
    TimelineKeyGeometry at;
    TimelineKeyScroll scroll;
  } cases[] = {
      {"Page Up: the room less two lines", Qt::Key_PageUp, none, true, geometry(1000), {Kind::offset, 640}},
      {"Page Down the same way", Qt::Key_PageDown, none, true, geometry(1000), {Kind::offset, 1360}},
      {"Page Up from the composer too", Qt::Key_PageUp, none, false, geometry(1000), {Kind::offset, 640}},
      {"the keypad's Page Up", Qt::Key_PageUp, Qt::KeypadModifier, true, geometry(1000), {Kind::offset, 640}},
      {"Control+Page Up is not the list's", Qt::Key_PageUp, Qt::ControlModifier, true, geometry(1000), {}},
      {"Page Up near the top: to it", Qt::Key_PageUp, none, true, geometry(100), {Kind::offset, 0}},
      {"Page Up at the top: the reader's still", Qt::Key_PageUp, none, true, geometry(0), {Kind::offset, 0}},
      {"Page Down at the end: not the list's", Qt::Key_PageDown, none, true, geometry(3000), {}},
      {"Up: the row above the room's top to it", Qt::Key_Up, none, true, geometry(1000), {Kind::offset, 940}},
      {"Down: the next row's top, past one half a line off", Qt::Key_Down, none, true, geometry(1000),
       {Kind::offset, 1090}},
      {"Up through a tall row: a third of the room", Qt::Key_Up, none, true, geometry(1000, {-500, 800}),
       {Kind::offset, 1000 - 400.0 / 3}},
      {"Down through it", Qt::Key_Down, none, true, geometry(1000, {-500, 800}), {Kind::offset, 1000 + 400.0 / 3}},
      {"Down with no row laid out", Qt::Key_Down, none, true, geometry(1000, {}), {Kind::offset, 1000 + 400.0 / 3}},
      {"the arrows stay the composer's", Qt::Key_Up, none, false, geometry(1000), {}},
      {"Shift+Down selects", Qt::Key_Down, Qt::ShiftModifier, true, geometry(1000), {}},
      {"Home: the first row", Qt::Key_Home, none, true, geometry(1000), {Kind::top, 0}},
      {"Control+Home too", Qt::Key_Home, Qt::ControlModifier, true, geometry(1000), {Kind::top, 0}},
      {"Home stays the composer's", Qt::Key_Home, none, false, geometry(1000), {}},
      {"Control+Home from the composer", Qt::Key_Home, Qt::ControlModifier, false, geometry(1000), {Kind::top, 0}},
      {"End: the tail", Qt::Key_End, none, true, geometry(1000), {Kind::tail, 3000}},
      {"Control+End from the composer", Qt::Key_End, Qt::ControlModifier, false, geometry(1000), {Kind::tail, 3000}},
      {"Alt+End is not the list's", Qt::Key_End, Qt::AltModifier, true, geometry(1000), {}},
      {"a letter is not the list's", Qt::Key_A, none, true, geometry(1000), {}},
  };
  for (const auto& c : cases) {
    const TimelineKeyScroll scroll = timelineKeyScroll(c.key, c.modifiers, c.inList, c.at);
    EXPECT_EQ(scroll.kind, c.scroll.kind) << c.name;
    EXPECT_NEAR(scroll.contentY, c.scroll.contentY, 1e-9) << c.name;
  }
}

// A room shorter than a line pages by a line; a room of no height, no line
// and unknown numbers move no further than that, nor past the ends.
TEST(TimelineKeys, AShortOrUnmeasuredListStillMovesByALine) {
  TimelineKeyGeometry tiny = geometry(1000);
  tiny.room = ScrollRoom::of(600, 0, 595);
  EXPECT_EQ(timelineKeyScroll(Qt::Key_PageUp, Qt::NoModifier, true, tiny), (TimelineKeyScroll{Kind::offset, 980}));
  TimelineKeyGeometry unknown = geometry(std::nan(""), {std::nan("")});
  unknown.lineHeight = std::nan("");
  unknown.room = ScrollRoom::of(std::nan(""), 0, 0);
  EXPECT_EQ(timelineKeyScroll(Qt::Key_PageDown, Qt::NoModifier, true, unknown), (TimelineKeyScroll{Kind::offset, 1}));
  EXPECT_EQ(timelineKeyScroll(Qt::Key_Down, Qt::NoModifier, true, unknown), (TimelineKeyScroll{Kind::offset, 1}));
}

// What the list measures becomes the key's geometry: its offsets from its
// top margin above the content's origin to its end, its room above what
// covers its foot for a focused row; the tail while the reader browses is
// the jump button's way there.
TEST(TimelineKeys, TheListsMeasuresBecomeTheKeysGeometry) {
  const TimelineKeysObject keys;
  const QVariantMap measured{{"contentY", 50},      {"originY", -100}, {"contentHeight", 5000},
                             {"topMargin", 10},     {"bottomMargin", 0}, {"height", 600},
                             {"revealBottom", 200}, {"rowTops", QVariantList{}}, {"lineHeight", 20}};
  const auto moved = [&](int key, int modifiers, bool inList, bool browsing) {
    const QVariantMap scroll = keys.scroll(key, modifiers, inList, browsing, measured);
    std::string kind = !scroll.value("taken").toBool() ? "none"
                       : scroll.value("toTop").toBool() ? "top"
                       : scroll.value("toTail").toBool() ? "tail"
                       : scroll.value("jump").toBool() ? "jump"
                                                       : "offset";
    if (scroll.value("far").toBool()) kind += " far";
    return std::pair{kind, scroll.value("contentY").toDouble()};
  };
  using Moved = std::pair<std::string, double>;
  EXPECT_EQ(moved(Qt::Key_PageUp, Qt::NoModifier, false, false), (Moved{"offset", -110}));
  EXPECT_EQ(moved(Qt::Key_PageDown, Qt::NoModifier, true, false), (Moved{"offset", 410}));
  EXPECT_EQ(moved(Qt::Key_Home, Qt::NoModifier, true, false), (Moved{"top far", -110}));
  EXPECT_EQ(moved(Qt::Key_End, Qt::ControlModifier, false, false), (Moved{"tail far", 4300}));
  EXPECT_EQ(moved(Qt::Key_Down, Qt::NoModifier, false, false).first, "none");
  EXPECT_EQ(moved(Qt::Key_End, Qt::NoModifier, true, true), (Moved{"jump far", 4300}));
  // Nothing measured: the list's key still, at the top.
  EXPECT_EQ(keys.scroll(Qt::Key_PageUp, Qt::NoModifier, true, false, {}).value("taken").toBool(), true);
  EXPECT_FALSE(keys.olderRowsComing(nullptr));
  EXPECT_FALSE(keys.olderRowsComing(const_cast<TimelineKeysObject*>(&keys)));
}

}  // namespace timeline_keys_test
}  // namespace varn::ui::conversation
