// When an item counts as seen, and the frame timer of an item drawn in C++:
// each way of going unseen (hidden itself or above, transparent above,
// clipped away or outside the window, its window hidden or minimised) ends
// `shown` and, undone, brings it back; the ticker runs only while it is
// wanted and its item is seen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <functional>

#include "ui/theme/frame_ticker.h"
#include "ui/theme/shown_watch.h"
#include "ui/theme/tests/qt_test_app.h"

namespace shown_watch_test {

using varn::ui::FrameTicker;
using varn::ui::ShownWatch;

// Lets the window run until `done` holds; false when it never did (the
// bound only catches a hang).
template <class Done>
bool until(Done done) {
  QElapsedTimer bound;
  bound.start();
  while (!done() && bound.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// A 200 x 200 window; in it a clipping item 200 x 100 at its top, holding
// an item that holds the watched 20 x 20 item.
struct Scene {
  QQuickWindow window;
  QQuickItem clipping;
  QQuickItem holder;
  QQuickItem item;
  Scene() {
    window.resize(200, 200);
    clipping.setParentItem(window.contentItem());
    clipping.setSize({200, 100});
    clipping.setClip(true);
    holder.setParentItem(&clipping);
    holder.setSize({200, 100});
    item.setParentItem(&holder);
    item.setSize({20, 20});
    item.setPosition({10, 10});
  }
};

TEST(ShownWatch, EachWayOfGoingUnseenAndBack) {
  varn::ui::testing::guiApp();
  Scene scene;
  ShownWatch watch;
  watch.setItem(&scene.item);
  EXPECT_FALSE(watch.shown());  // its window not shown yet
  scene.window.show();
  ASSERT_TRUE(until([&] { return watch.shown(); }));
  struct Way {
    const char* name;
    std::function<void()> away;
    std::function<void()> back;
  };
  const Way ways[] = {
      {"hidden", [&] { scene.item.setVisible(false); }, [&] { scene.item.setVisible(true); }},
      {"its holder hidden", [&] { scene.holder.setVisible(false); }, [&] { scene.holder.setVisible(true); }},
      {"its holder transparent", [&] { scene.holder.setOpacity(0); }, [&] { scene.holder.setOpacity(1); }},
      // Still in the window, below the clipping item's bottom, as a row a
      // list scrolled away.
      {"clipped away", [&] { scene.holder.setY(120); }, [&] { scene.holder.setY(0); }},
      {"outside the window",
       [&] {
         scene.clipping.setClip(false);
         scene.holder.setX(230);
       },
       [&] {
         scene.holder.setX(0);
         scene.clipping.setClip(true);
       }},
      {"its window hidden", [&] { scene.window.hide(); }, [&] { scene.window.show(); }},
      {"its window minimised", [&] { scene.window.showMinimized(); }, [&] { scene.window.showNormal(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.away();
    EXPECT_TRUE(until([&] { return !watch.shown(); }));
    EXPECT_FALSE(ShownWatch::canBeSeen(scene.item));
    way.back();
    EXPECT_TRUE(until([&] { return watch.shown(); }));
  }
  // Partly in view counts as seen.
  scene.holder.setY(85);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ShownWatch::canBeSeen(scene.item));
  watch.setItem(nullptr);
  EXPECT_FALSE(watch.shown());
}

TEST(FrameTicker, TicksWhileWantedAndSeen) {
  varn::ui::testing::guiApp();
  Scene scene;
  int ticks = 0;
  auto ticker = std::make_unique<FrameTicker>(scene.item, std::chrono::milliseconds(5), [&] { ++ticks; });
  EXPECT_EQ(ticker->parent(), &scene.item);  // found among its item's children
  scene.window.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ticker->ticking());  // nothing to move yet
  ticker->setWanted(true);
  ASSERT_TRUE(until([&] { return ticks >= 2; }));
  EXPECT_TRUE(ticker->ticking());
  scene.item.setVisible(false);
  EXPECT_TRUE(until([&] { return !ticker->ticking(); }));
  const int hidden = ticks;
  scene.item.setVisible(true);
  EXPECT_TRUE(until([&] { return ticker->ticking() && ticks > hidden; }));
  ticker->setWanted(false);
  EXPECT_FALSE(ticker->ticking());
}

}  // namespace shown_watch_test
