// The queue drawer: its motion (detents, rubber band, spring, frame), the
// open and auto-open bookkeeping, the chip's visibility, which drags the
// drawer claims from its three surfaces (the 8-point start, the 0.4 s rest
// on the list, aborts and the stale-claim watchdog on the injected clock),
// the view model that connects the two, and the attention cards' paging.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/attention_presentation.h"
#include "ui/conversation/composer/queue_drawer_controller.h"
#include "ui/conversation/composer/queue_drawer_gestures.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace queue_drawer_test {

using domain::QueuedInput;
using domain::QueueItemState;
using std::chrono::milliseconds;

QueuedInput input(std::string id, QueueItemState state = QueueItemState::waiting) {
  QueuedInput item;
  item.id = std::move(id);
  item.key = domain::ConversationKey{"host-1", "agent-1"};
  item.text = "text of " + item.id;
  item.state = state;
  item.reason = domain::QueueReason::agentBusy;
  return item;
}

// Runs the spring until it rests; how many frames it took.
int settle(QueueDrawerController& drawer, double dt = 1.0 / 60) {
  int frames = 0;
  while (drawer.spring.animating && frames < 10000) {
    drawer.stepSpring(dt);
    ++frames;
  }
  return frames;
}

QueueDrawerController withWaiting(std::int64_t count) {
  QueueDrawerController drawer;
  drawer.onAppear(count);
  return drawer;
}

// --- motion ----------------------------------------------------------------------------

TEST(QueueDrawerMotion, DetentsFromProgressAndReleaseVelocity) {
  struct Case {
    double progress, velocity;
    QueueDrawerDetent expected;
  };
  const Case cases[] = {
      {0.5, 0, QueueDrawerDetent::open},     // exactly half way opens
      {0.49, 0, QueueDrawerDetent::closed},
      {0.3, 2, QueueDrawerDetent::open},     // projected 0.66
      {0.9, -3, QueueDrawerDetent::closed},  // a flick down closes from nearly open
      {0.1, 2.8, QueueDrawerDetent::open},   // a flick up opens from nearly closed
      {0.95, -2.4, QueueDrawerDetent::open},
      {1.2, -2, QueueDrawerDetent::open},    // past an end, the end wins below a flick
      {-0.2, 2, QueueDrawerDetent::closed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueueDrawerMotion::detent(c.progress, c.velocity), c.expected) << c.progress << " " << c.velocity;
  }
  // The platform's predicted end lies 0.2 s ahead; finger up is opening.
  EXPECT_DOUBLE_EQ(QueueDrawerMotion::progressVelocity(-100, -200, 250), 2.0);
  EXPECT_DOUBLE_EQ(QueueDrawerMotion::progressVelocity(0, 10, 0), -50.0);  // a travel below 1 counts as 1
  EXPECT_NEAR(QueueDrawerMotion::rubberExtra(100), 40.2, 0.05);
  EXPECT_EQ(QueueDrawerMotion::rubberExtra(-30), 0);
  EXPECT_LT(QueueDrawerMotion::rubberExtra(1e12), 150);
  EXPECT_EQ(QueueDrawerMotion::rubberExtra(INFINITY), 150);
}

TEST(QueueDrawerMotion, DragFollowsTheFingerAndReleasesToADetent) {
  QueueDrawerController drawer = withWaiting(2);
  drawer.drawerDragBegan();
  drawer.drawerDragChanged(-126);  // half of the 252-point travel, upwards
  EXPECT_TRUE(drawer.tracking);
  EXPECT_DOUBLE_EQ(drawer.displayedProgress(), 0.5);
  drawer.drawerDragEnded(-126, -126);  // no velocity: 0.5 + 0 opens
  EXPECT_FALSE(drawer.tracking);
  EXPECT_TRUE(drawer.session.open);
  EXPECT_EQ(drawer.spring.target, QueueDrawerDetent::open);
  EXPECT_EQ(drawer.spring.velocity, 0);  // the release velocity only chooses the detent
  EXPECT_GT(settle(drawer), 1);
  EXPECT_EQ(drawer.spring.progress, 1.0);  // snapped exactly
  EXPECT_EQ(drawer.spring.velocity, 0.0);
  EXPECT_TRUE(drawer.isFullyOpen());

  // Dragging 100 points beyond fully open stretches by the rubber band.
  drawer.drawerDragBegan();
  drawer.drawerDragChanged(-100);
  EXPECT_NEAR(drawer.rubberExtra, 40.2, 0.05);
  const QueueDrawerFrame stretched = drawer.frame(QueueDrawerRect{0, 600, 400, 100});
  EXPECT_NEAR(stretched.y, 360 - 40.2, 0.05);
  // Closing it by hand while inputs wait marks it collapsed by the user.
  drawer.drawerDragChanged(400);
  drawer.drawerDragEnded(400, 400);
  EXPECT_FALSE(drawer.session.open);
  EXPECT_TRUE(drawer.session.userCollapsed);
  settle(drawer);
  EXPECT_EQ(drawer.spring.progress, 0.0);
}

TEST(QueueDrawerMotion, ReducedMotionJumpsAndNoWaitingInputsAlwaysClose) {
  QueueDrawerController reduced = withWaiting(1);
  reduced.reduceMotion = true;
  reduced.drawerDragBegan();
  reduced.drawerDragChanged(-400);
  EXPECT_EQ(reduced.displayedProgress(), 1.0);
  EXPECT_EQ(reduced.rubberExtra, 0);
  reduced.drawerDragEnded(-400, -800);
  EXPECT_EQ(reduced.spring.progress, 1.0);
  EXPECT_FALSE(reduced.spring.animating);

  QueueDrawerController empty = withWaiting(0);
  empty.drawerDragBegan();
  empty.drawerDragChanged(-252);
  empty.drawerDragEnded(-252, -600);  // a flick up over an empty queue
  EXPECT_EQ(empty.spring.target, QueueDrawerDetent::closed);
  EXPECT_FALSE(empty.session.open);
  EXPECT_FALSE(empty.session.userCollapsed);
  settle(empty);
  EXPECT_EQ(empty.spring.progress, 0.0);
}

TEST(QueueDrawerMotion, SpringNeverLeavesItsDetentsOverAnyFrameGaps) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> gap(0.0, 1.0);
  for (int round = 0; round < 200; ++round) {
    QueueDrawerController drawer = withWaiting(1);
    drawer.drawerDragBegan();
    drawer.drawerDragChanged(-600 + 900 * gap(random));  // anywhere, rubber band included
    drawer.drawerDragEnded(0, 0);
    int frames = 0;
    while (drawer.spring.animating && frames < 1000) {
      drawer.stepSpring(gap(random));
      ASSERT_TRUE(std::isfinite(drawer.spring.progress));
      ASSERT_TRUE(std::isfinite(drawer.spring.velocity));
      ++frames;
    }
    ASSERT_FALSE(drawer.spring.animating);
    ASSERT_TRUE(drawer.spring.progress == 0.0 || drawer.spring.progress == 1.0) << drawer.spring.progress;
  }
  // Odd frame times move nothing or land the spring; none leaves a NaN.
  for (const double dt : std::vector<double>{0.0, -1.0, NAN, INFINITY}) {
    QueueDrawerController drawer = withWaiting(1);
    drawer.chipTapped();
    drawer.stepSpring(dt);
    EXPECT_TRUE(drawer.spring.progress == 0.0 || drawer.spring.progress == 1.0) << dt;
  }
  QueueDrawerController drawer = withWaiting(1);
  drawer.drawerDragBegan();
  drawer.drawerDragChanged(NAN);
  EXPECT_EQ(drawer.displayedProgress(), 0.0);
}

TEST(QueueDrawerGeometry, FrameFromProgress) {
  const QueueDrawerRect composer{0, 600, 400, 100};
  QueueDrawerController drawer;
  EXPECT_EQ(drawer.frame(composer), (QueueDrawerFrame{48, 612, 304, 88, false}));
  drawer.spring.progress = 1;
  EXPECT_EQ(drawer.frame(composer), (QueueDrawerFrame{40, 360, 320, 340, true}));
  EXPECT_EQ(QueueDrawerGeometry::frame(NAN, 0, composer, 240), (QueueDrawerFrame{48, 612, 304, 88, false}));
  EXPECT_DOUBLE_EQ(QueueDrawerGeometry::widthFraction(-1), 0.76);
  EXPECT_DOUBLE_EQ(QueueDrawerGeometry::widthFraction(3), 0.8);
  for (const auto& [progress, open] : std::vector<std::pair<double, bool>>{{0.98, true}, {1.0, true}, {0.979, false}, {-0.5, false}}) {
    drawer.spring.progress = progress;
    EXPECT_EQ(drawer.isFullyOpen(), open) << progress;
  }
  EXPECT_EQ(QueueDrawerLayout::expandedHeight(500, 180), 180);
  EXPECT_EQ(QueueDrawerLayout::expandedHeight(90, 180), 90);
}

TEST(QueueDrawerDrag, WhoOwnsAVerticalDrag) {
  struct Case {
    QueueDrawerDragSurface surface;
    bool fullyOpen, atTop, down;
    QueueDrawerDragOwner expected;
  };
  using S = QueueDrawerDragSurface;
  using O = QueueDrawerDragOwner;
  const Case cases[] = {
      {S::list, true, true, true, O::drawer},    // pulled down from the list's top
      {S::list, true, true, false, O::list},
      {S::list, true, false, true, O::list},     // scrolled: the list scrolls back
      {S::list, false, false, false, O::drawer}, // not open yet: the drawer moves
      {S::body, true, false, false, O::drawer},  // the grabber and strip always move it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueueDrawerDrag::owner(c.surface, c.fullyOpen, c.atTop, c.down), c.expected);
  }
  EXPECT_TRUE(QueueDrawerChipGesture::shouldOpen(10, -24));
  EXPECT_FALSE(QueueDrawerChipGesture::shouldOpen(30, -25));
  EXPECT_FALSE(QueueDrawerChipGesture::shouldOpen(0, -23));
  EXPECT_TRUE(QueueDrawerController::acceptsHits(false, false, true));
  EXPECT_FALSE(QueueDrawerController::acceptsHits(false, false, false));
  EXPECT_FALSE(QueueDrawerController::showsQueueChip);
}

// --- session and chip --------------------------------------------------------------------

TEST(QueueDrawerSession, OpensByItselfOnceAndNeverAfterTheUserClosedIt) {
  QueueDrawerController first = withWaiting(5);  // a first count only records
  EXPECT_FALSE(first.session.open);
  EXPECT_FALSE(first.spring.animating);

  QueueDrawerController drawer = withWaiting(0);
  drawer.setWaitingCount(2);
  EXPECT_TRUE(drawer.session.open);
  EXPECT_TRUE(drawer.session.didAutoOpen);
  EXPECT_EQ(drawer.spring.target, QueueDrawerDetent::open);
  settle(drawer);
  drawer.setWaitingCount(0);
  EXPECT_FALSE(drawer.session.open);
  settle(drawer);
  drawer.setWaitingCount(3);  // once only
  EXPECT_FALSE(drawer.session.open);
  EXPECT_EQ(drawer.spring.progress, 0.0);

  QueueDrawerController collapsed = withWaiting(0);
  collapsed.session.userDidCollapse();
  collapsed.setWaitingCount(1);
  EXPECT_FALSE(collapsed.session.open);
  collapsed.chipDragEnded(0, -10);  // too short
  EXPECT_FALSE(collapsed.session.open);
  collapsed.chipTapped();
  EXPECT_TRUE(collapsed.session.open);

  QueueDrawerController unevaluated;
  unevaluated.setWaitingCount(4);  // before the first evaluation it is the first
  EXPECT_TRUE(unevaluated.session.evaluatedInitial);
  EXPECT_FALSE(unevaluated.session.open);
  unevaluated.chipTapped();
  EXPECT_TRUE(unevaluated.session.open);
  withWaiting(0).chipTapped();  // nothing to open to

  // The composer's chip opens and closes; what it closed stays closed when
  // more inputs come.
  QueueDrawerController toggled = withWaiting(0);
  toggled.setWaitingCount(1);
  settle(toggled);
  toggled.chipToggled();
  EXPECT_FALSE(toggled.session.open);
  EXPECT_EQ(toggled.spring.target, QueueDrawerDetent::closed);
  settle(toggled);
  EXPECT_EQ(toggled.spring.progress, 0.0);
  toggled.setWaitingCount(0);
  toggled.setWaitingCount(2);
  EXPECT_FALSE(toggled.session.open) << "closed by the user";
  toggled.chipToggled();
  EXPECT_TRUE(toggled.session.open);
  EXPECT_EQ(toggled.spring.target, QueueDrawerDetent::open);
  withWaiting(0).chipToggled();  // nothing to open to
}

TEST(QueueDrawerChip, HidesWhileOpeningAndShowsWhileClosing) {
  struct Case {
    double progress, previous;
    bool visible, expected;
  };
  const Case cases[] = {
      {0.02, 0.0, true, true},    // rising, not past 0.02 yet
      {0.021, 0.0, true, false},  // rising past 0.02
      {0.5, 0.4, false, false},
      {0.15, 0.3, false, true},   // falling below 0.16
      {0.17, 0.3, false, false},
      {0.99, 0.99, true, false},  // resting above 0.98
      {0.5, 0.5, false, false},   // steady in between keeps its state
      {0.01, 0.01, false, true},
      {0.0205, 0.02, true, true}, // within the hysteresis: steady
  };
  for (const Case& c : cases) {
    const QueueDrawerChip chip = QueueDrawerChip::next(c.progress, c.previous, c.visible);
    EXPECT_EQ(chip.visible, c.expected) << c.progress << " from " << c.previous;
    EXPECT_EQ(chip.hitTesting, c.expected);
    EXPECT_EQ(chip.animatesAlpha, c.expected != c.visible);
  }
  QueueDrawerController drawer = withWaiting(1);
  drawer.chipTapped();
  while (drawer.spring.animating && drawer.spring.progress <= 0.02) drawer.stepSpring(1.0 / 240);
  EXPECT_FALSE(drawer.chip.visible);
  drawer.reduceMotion = true;
  drawer.setWaitingCount(0);  // lands closed at once
  EXPECT_EQ(drawer.spring.progress, 0.0);
  EXPECT_TRUE(drawer.chip.visible);
  EXPECT_FALSE(drawer.chip.animatesAlpha);
}

// --- the drawer's claims --------------------------------------------------------------------

struct Claims {
  std::vector<std::string> calls;
  QueueDrawerDragOwner answer = QueueDrawerDragOwner::drawer;
  QueueDrawerGestures gestures{QueueDrawerGestures::Callbacks{
      [this](QueueDrawerDragSurface surface, bool down) {
        calls.push_back(std::string("owner ") + (surface == QueueDrawerDragSurface::list ? "list" : "body") +
                        (down ? " down" : " up"));
        return answer;
      },
      [this] { calls.push_back("began"); },
      [this](const QueueDrawerDragValue& v) { calls.push_back("changed " + std::to_string(int(v.translationY))); },
      [this](const QueueDrawerDragValue& v) { calls.push_back("ended " + std::to_string(int(v.translationY))); }}};
  support::Instant t0{std::chrono::seconds(100)};

  QueueDrawerDragValue at(double dx, double dy, milliseconds after) {
    return QueueDrawerDragValue{dx, dy, dx, dy, t0 + after};
  }
};

TEST(QueueDrawerClaims, StartAfterEightPointsAndClaimOnlyVerticalMoves) {
  Claims c;
  c.gestures.dragChanged(QueueDrawerSurface::grabber, c.at(0, -7.9, milliseconds(0)));
  EXPECT_TRUE(c.calls.empty());  // not a drag yet
  c.gestures.dragChanged(QueueDrawerSurface::grabber, c.at(12, -5, milliseconds(10)));
  EXPECT_TRUE(c.calls.empty());  // more horizontal: not claimed, a later change may
  c.gestures.dragChanged(QueueDrawerSurface::grabber, c.at(12, -20, milliseconds(20)));
  EXPECT_EQ(c.calls, (std::vector<std::string>{"owner body up", "began", "changed -20"}));
  // While the grabber's drag is claimed, the other surfaces are ignored.
  c.gestures.dragChanged(QueueDrawerSurface::list, c.at(0, 30, milliseconds(30)));
  c.gestures.dragChanged(QueueDrawerSurface::body, c.at(0, 30, milliseconds(30)));
  c.gestures.dragEnded(QueueDrawerSurface::list, c.at(0, 30, milliseconds(40)));
  c.gestures.dragChanged(QueueDrawerSurface::grabber, c.at(12, -40, milliseconds(40)));
  c.gestures.dragEnded(QueueDrawerSurface::grabber, c.at(12, -45, milliseconds(50)));
  EXPECT_EQ(c.calls, (std::vector<std::string>{"owner body up", "began", "changed -20", "changed -40", "ended -45"}));
  EXPECT_FALSE(c.gestures.activeDrag());

  // A purely horizontal swipe on a row never reaches the owner.
  Claims swipe;
  for (int x = 10; x <= 200; x += 10) swipe.gestures.dragChanged(QueueDrawerSurface::list, swipe.at(x, 2, milliseconds(x)));
  swipe.gestures.dragEnded(QueueDrawerSurface::list, swipe.at(200, 2, milliseconds(210)));
  EXPECT_TRUE(swipe.calls.empty());
}

TEST(QueueDrawerClaims, AFingerThatRestedOnTheListKeepsTheList) {
  struct Case {
    milliseconds rest;
    bool claimed;
  };
  for (const Case& k : {Case{milliseconds(399), true}, Case{milliseconds(400), false}, Case{milliseconds(900), false}}) {
    Claims c;
    c.gestures.listTouchBegan(c.t0);
    c.gestures.dragChanged(QueueDrawerSurface::list, c.at(0, 20, k.rest));
    EXPECT_EQ(c.gestures.activeDrag().has_value(), k.claimed) << k.rest.count();
  }
  // The rest counts from the touch of this drag, not an earlier one.
  Claims c;
  c.gestures.listTouchBegan(c.t0);
  c.gestures.listTouchEnded();
  c.gestures.listTouchBegan(c.t0 + milliseconds(800));
  c.gestures.dragChanged(QueueDrawerSurface::list, c.at(0, 20, milliseconds(900)));
  EXPECT_EQ(c.gestures.activeDrag(), QueueDrawerSurface::list);
  // The owner may give the drag to the list.
  Claims scroll;
  scroll.answer = QueueDrawerDragOwner::list;
  scroll.gestures.dragChanged(QueueDrawerSurface::list, scroll.at(0, -20, milliseconds(0)));
  EXPECT_EQ(scroll.calls, (std::vector<std::string>{"owner list up"}));
  EXPECT_FALSE(scroll.gestures.activeDrag());
}

TEST(QueueDrawerClaims, AClaimedListDragEndsWhenTheWaitingInputsChangeOrGoStale) {
  Claims c;
  c.gestures.waitingIDsChanged({"a", "b"});  // the initial value is no change
  c.gestures.dragChanged(QueueDrawerSurface::list, c.at(0, 20, milliseconds(0)));
  c.gestures.dragChanged(QueueDrawerSurface::list, c.at(0, 35, milliseconds(10)));
  c.gestures.waitingIDsChanged({"a", "b"});
  EXPECT_TRUE(c.gestures.watchdogActive());
  c.gestures.waitingIDsChanged({"b"});
  EXPECT_EQ(c.calls.back(), "ended 35");  // at once, with the last list value
  EXPECT_FALSE(c.gestures.watchdogActive());

  Claims stale;
  stale.gestures.dragChanged(QueueDrawerSurface::list, stale.at(0, 20, milliseconds(0)));
  stale.gestures.watchdogCheck(stale.t0 + milliseconds(700));  // not more than 0.7 s yet
  EXPECT_TRUE(stale.gestures.watchdogActive());
  stale.gestures.watchdogCheck(stale.t0 + milliseconds(701));
  EXPECT_EQ(stale.calls.back(), "ended 20");
  // A grabber drag is never ended by the watchdog.
  Claims grabber;
  grabber.gestures.dragChanged(QueueDrawerSurface::grabber, grabber.at(0, 20, milliseconds(0)));
  grabber.gestures.watchdogCheck(grabber.t0 + std::chrono::seconds(5));
  EXPECT_EQ(grabber.gestures.activeDrag(), QueueDrawerSurface::grabber);
}

// --- the view model -------------------------------------------------------------------------

struct QueueDrawerFlows : ::testing::Test {
  conversation_testing::Views views;  // the application and English texts
  testing::ViewExecutors run;

  std::unique_ptr<QueueDrawerModel> model(std::vector<QueuedInput> items) {
    auto m = std::make_unique<QueueDrawerModel>(std::move(items), std::nullopt, std::set<std::string>{}, false,
                                                run.tasks());
    m->setComposerRect(0, 600, 400, 100);
    return m;
  }
  // Frames of 16 ms on the manual clock until the spring rests.
  int animate(QueueDrawerModel& m) {
    int frames = 0;
    while (m.controller().spring.animating && frames < 1000) {
      run.clock.advance(milliseconds(16));
      m.frameTick();
      ++frames;
    }
    return frames;
  }
};

TEST_F(QueueDrawerFlows, ListsAndCountsOnlyTheWaitingInputs) {
  auto drawer = model({input("a"), input("b", QueueItemState::dispatching), input("c"), input("d"),
                       input("e", QueueItemState::failed)});
  drawer->appeared();
  EXPECT_EQ(drawer->waitingCount(), 3);
  EXPECT_EQ(drawer->accessibilityLabel(), "3 queued messages");
  EXPECT_EQ(drawer->queueModel()->accessibilityLabel(), "3 queued messages");
  EXPECT_EQ(drawer->queueModel()->rows().size(), 3);
  EXPECT_FALSE(drawer->queueModel()->state().editingID());
  EXPECT_FALSE(drawer->queueModel()->state().revealedActions());
  EXPECT_EQ(drawer->progress(), 0.0);  // starts closed with inputs waiting
  EXPECT_EQ(drawer->frameY(), 612);
}

TEST_F(QueueDrawerFlows, OpensOnTheClockAndDragsThroughTheGestures) {
  auto drawer = model({});
  drawer->appeared();
  drawer->update({input("a"), input("b")}, std::nullopt, {});
  EXPECT_TRUE(drawer->controller().session.open);
  const int frames = animate(*drawer);
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 1000);
  EXPECT_EQ(drawer->progress(), 1.0);
  EXPECT_EQ(drawer->frameY(), 360);
  EXPECT_TRUE(drawer->scrollEnabled());

  // Fully open with the list scrolled down: the list keeps a drag down.
  // The report tells no change: the list makes it while its height follows
  // the drawer's frame, which a change would evaluate again meanwhile.
  int told = 0;
  QObject::connect(drawer.get(), &QueueDrawerModel::changed, [&] { ++told; });
  drawer->setListAtTop(false);
  EXPECT_EQ(told, 0);
  drawer->dragChanged("list", 0, 30, 0, 0);
  EXPECT_FALSE(drawer->dragging());
  drawer->dragEnded("list", 0, 30, 0, 0);
  // At the top, a drag down closes the drawer; a fast one flicks it shut.
  drawer->setListAtTop(true);
  drawer->dragChanged("list", 0, 20, 0, 0);
  EXPECT_TRUE(drawer->dragging());
  EXPECT_NEAR(drawer->progress(), 1 - 20.0 / 252, 1e-9);
  drawer->dragEnded("list", 0, 40, 0, 1000);
  EXPECT_FALSE(drawer->controller().session.open);
  EXPECT_TRUE(drawer->controller().session.userCollapsed);
  animate(*drawer);
  EXPECT_EQ(drawer->progress(), 0.0);
  drawer->dragChanged("sideways", 0, -100, 0, 0);  // no such surface: nothing
  EXPECT_FALSE(drawer->dragging());
}

// The open drawer rises by what it measured of itself: its grabber and its
// list, the list no taller than its first rows nor than the owner's room;
// a room that cannot hold its first row (60 here) whole lets it rise not at
// all; until it is told, by the default travel. A measure that is no
// length counts as none.
TEST_F(QueueDrawerFlows, TheOpenDrawerRisesByItsGrabberAndItsRows) {
  auto drawer = model({});
  drawer->appeared();
  drawer->update({input("a"), input("b")}, std::nullopt, {});
  animate(*drawer);
  ASSERT_EQ(drawer->progress(), 1.0);
  EXPECT_EQ(drawer->frameY(), 600 - QueueDrawerGeometry::openTravel) << "not measured yet";
  const double unbounded = std::numeric_limits<double>::infinity();
  struct Case {
    double grabber, content, rows, room, rise;
    bool rises = true;
  };
  const Case cases[] = {
      {20, 140, 140, unbounded, 160},  // two rows: all of the list
      {20, 260, 200, unbounded, 220},  // four rows: the first three's room, the fourth scrolls
      {20, 90, 140, unbounded, 110},   // a budget over the content takes the content
      {20, 260, 200, 150, 150},        // the owner's room: the list scrolls
      {20, 260, 200, 80, 80},          // a room for the first row whole, the next one scrolls
      {20, 260, 200, 40, 0, false},    // a room under one row: the drawer does not rise
      {20, 30, 200, 50, 50},           // a list shorter than its row's measure fits whole
      {std::nan(""), 140, 140, unbounded, 140},
      {20, -5, 140, unbounded, 20},
      {20, 140, unbounded, unbounded, 20},
      {20, 140, 140, std::nan(""), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.grabber << " " << c.content << " " << c.rows << " " << c.room);
    drawer->setListMeasure(c.grabber, c.content, c.rows, c.room, 60);
    EXPECT_EQ(drawer->openTravel(), c.rise);
    EXPECT_EQ(drawer->rises(), c.rises);
    EXPECT_EQ(drawer->frameY(), 600 - c.rise) << "the top above the composer's";
    EXPECT_EQ(drawer->frameY() + drawer->frameHeight(), 700) << "down behind the composer to its foot";
  }
  drawer->setListMeasure(20, 140, 140, unbounded, 60);
  drawer->chipToggled();
  animate(*drawer);
  EXPECT_EQ(drawer->frameY(), 612) << "closed, it is tucked under the composer's top whatever it lists";
  // Open in a room that holds no row whole, it shows closed: the chip's
  // toggle keeps it open for its room to come rather than closing it; risen,
  // the toggle closes it.
  drawer->chipToggled();
  animate(*drawer);
  drawer->setListMeasure(20, 140, 140, 40, 60);
  ASSERT_FALSE(drawer->rises());
  drawer->chipToggled();
  animate(*drawer);
  EXPECT_EQ(drawer->progress(), 1.0);
  EXPECT_TRUE(drawer->controller().session.open);
  drawer->setListMeasure(20, 140, 140, unbounded, 60);
  drawer->chipToggled();
  animate(*drawer);
  EXPECT_EQ(drawer->progress(), 0.0);
}

TEST_F(QueueDrawerFlows, TheWatchdogEndsAStaleListClaimOnTheClock) {
  auto drawer = model({input("a")});
  drawer->appeared();
  drawer->chipTapped();
  animate(*drawer);
  drawer->dragChanged("list", 0, 20, 0, 0);  // claimed: pulled down from the top
  ASSERT_TRUE(drawer->dragging());
  run.settle();
  run.clock.advance(milliseconds(100));
  run.settle();
  drawer->dragChanged("list", 0, 25, 0, 0);  // the last change
  // Ended between 0.7 and 0.95 s after the last change, never before.
  milliseconds since(0);
  while (drawer->dragging() && since < milliseconds(2000)) {
    run.clock.advance(milliseconds(10));
    since += milliseconds(10);
    run.settle();
  }
  EXPECT_FALSE(drawer->dragging());
  EXPECT_GT(since, milliseconds(700));
  EXPECT_LE(since, milliseconds(950));
  // The abort released the drawer: it settles to a detent.
  EXPECT_FALSE(drawer->controller().tracking);
  animate(*drawer);
  EXPECT_TRUE(drawer->progress() == 0.0 || drawer->progress() == 1.0);
}

TEST_F(QueueDrawerFlows, AnInputJoiningDuringAListDragEndsIt) {
  auto drawer = model({input("a")});
  drawer->appeared();
  drawer->chipTapped();
  animate(*drawer);
  drawer->dragChanged("list", 0, 30, 0, 0);
  ASSERT_TRUE(drawer->dragging());
  drawer->update({input("a"), input("b")}, std::nullopt, {});
  EXPECT_FALSE(drawer->dragging());
  EXPECT_FALSE(drawer->controller().tracking);
  EXPECT_EQ(drawer->queueModel()->rows().size(), 2);
}

// --- attention cards --------------------------------------------------------------------------

domain::ConversationKey key(const char* agent) { return domain::ConversationKey{"host", agent}; }

std::vector<domain::ConversationKey> keys(std::initializer_list<const char*> agents) {
  std::vector<domain::ConversationKey> out;
  for (const char* agent : agents) out.push_back(key(agent));
  return out;
}

TEST(AttentionPresentation, PagesStayStableWhileAttentionComesAndGoes) {
  AttentionPresentation p(keys({"a", "b", "c"}));
  EXPECT_EQ(p.currentKey, key("a"));
  p.reconcile(keys({"c", "d"}));
  EXPECT_EQ(p.keys, keys({"a", "c", "d"}));  // the card looked at stays
  EXPECT_EQ(p.currentKey, key("a"));
  EXPECT_TRUE(p.select(key("c")));
  EXPECT_EQ(p.keys, keys({"c", "d"}));  // left behind and no longer qualifying
  EXPECT_FALSE(p.select(key("c")));  // already shown
  EXPECT_FALSE(p.select(key("x")));  // not on offer
  p.reconcile(keys({"c", "d", "d", "e"}));
  EXPECT_EQ(p.keys, keys({"c", "d", "e"}));  // given twice, appended once
  p.reconcile(keys({"c", "e"}));
  EXPECT_EQ(p.keys, keys({"c", "e"}));
  EXPECT_EQ(p.neighbor(false), std::nullopt);
  EXPECT_EQ(p.neighbor(true), key("e"));
  EXPECT_TRUE(p.select(key("e")));
  EXPECT_EQ(p.neighbor(true), std::nullopt);
  EXPECT_EQ(AttentionPresentation(keys({})).currentKey, std::nullopt);
}

TEST(AttentionPresentation, LeavingForTheFullScreenAndComingBack) {
  AttentionPresentation p(keys({"a", "b", "c"}));
  ASSERT_TRUE(p.select(key("b")));
  p.reconcile(keys({"a", "c"}));
  const auto bookmark = p.leaveForFull();
  ASSERT_TRUE(bookmark);
  EXPECT_EQ(*bookmark, (AttentionPresentation::Bookmark{key("b"), keys({"a", "b", "c"})}));
  EXPECT_EQ(p.keys, keys({"a", "c"}));
  EXPECT_EQ(p.currentKey, std::nullopt);
  EXPECT_EQ(p.leaveForFull(), std::nullopt);
  p.restoreFromFull(*bookmark);
  EXPECT_EQ(p.keys, keys({"a", "b", "c"}));
  EXPECT_EQ(p.currentKey, key("b"));
  EXPECT_EQ(p.currentIndex(), 1u);

  AttentionPresentation alone(keys({"a"}));
  alone.reconcile(keys({}));
  alone.restoreFromFull(AttentionPresentation::Bookmark{key("q"), keys({"x", "q", "y"})});
  EXPECT_EQ(alone.keys, keys({"q", "a"}));  // no old neighbour left: at the front
  EXPECT_EQ(alone.currentKey, key("q"));
  AttentionPresentation moved(keys({"a", "b", "c"}));
  moved.restoreFromFull(AttentionPresentation::Bookmark{key("c"), keys({"c", "a", "b"})});
  EXPECT_EQ(moved.keys, keys({"c", "a", "b"}));  // moved before its next anchor, not duplicated
  EXPECT_EQ(moved.currentKey, key("c"));
}

TEST(AttentionPresentation, PageWindow) {
  std::vector<domain::ConversationKey> ten;
  for (const char* a : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) ten.push_back(key(a));
  AttentionPresentation p(ten);
  using Window = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(p.pageWindow(5), (Window{0, 5}));
  ASSERT_TRUE(p.select(key("5")));
  EXPECT_EQ(p.pageWindow(5), (Window{3, 8}));
  ASSERT_TRUE(p.select(key("9")));
  EXPECT_EQ(p.pageWindow(5), (Window{5, 10}));
  EXPECT_EQ(p.pageWindow(0).second - p.pageWindow(0).first, 0u);
  EXPECT_EQ(p.pageWindow(-3).second - p.pageWindow(-3).first, 0u);
  EXPECT_EQ(p.pageWindow(40), (Window{0, 10}));
}

// The deck lays the card out by its budget and pages it by its
// presentation: the card's room follows what the owner measured, the page
// control shows while several conversations need the user, and leaving for
// a conversation's full screen comes back to the same page.
TEST(AttentionDeck, TheCardTakesItsBudgetAndPagesByItsPresentation) {
  conversation_testing::Views views;
  AttentionDeckModel deck;
  int told = 0;
  QObject::connect(&deck, &AttentionDeckModel::changed, [&] { ++told; });
  deck.setQualified(keys({"a"}));
  deck.measured(400, 600, 40, 100, 20);
  // One page: 600 less the 32 of margin; the composer's input at its
  // default 44 of the 100.
  EXPECT_EQ(deck.cardWidth(), 368);
  EXPECT_EQ(deck.cardHeight(), 568);
  EXPECT_EQ(deck.bodyHeight(), 428);
  EXPECT_TRUE(deck.showsHeader());
  EXPECT_FALSE(deck.showsPagination());
  EXPECT_EQ(deck.maximumLines(), 6);

  deck.setQualified(keys({"a", "b", "c"}));
  EXPECT_TRUE(deck.showsPagination());
  EXPECT_EQ(deck.cardHeight(), 516) << "the page control takes its 52";
  EXPECT_EQ(deck.paginationWidth(), 148);
  ASSERT_EQ(deck.pages().size(), 3);
  EXPECT_TRUE(deck.pages()[0].toMap().value("current").toBool());
  EXPECT_EQ(deck.current().value("agentID").toString(), "a");
  EXPECT_FALSE(deck.hasPrevious());
  EXPECT_TRUE(deck.showNext());
  EXPECT_EQ(deck.current().value("agentID").toString(), "b");

  // The input grew beyond the room of a short deck: the card expands and
  // the input may take the lines that still fit.
  deck.measured(400, 260, 40, 100, 20);
  deck.setInputMetrics(QVariantMap{{"naturalHeight", 286.0}, {"visibleHeight", 44.0}, {"lineHeight", 22.0},
                                   {"measuredLineCount", 12}});
  EXPECT_TRUE(deck.budget().layout.expanded);
  EXPECT_EQ(deck.cardHeight(), 208);
  // (260 - 52 - 40 - 56 - 20) / 22, less the 22 of padding the input
  // shows with its lines.
  EXPECT_EQ(deck.maximumLines(), 3);

  // Away on b's full screen and back: b again, between a and c.
  deck.leaveForFull();
  EXPECT_TRUE(deck.current().isEmpty());
  deck.setQualified(keys({"a", "c"}));
  EXPECT_TRUE(deck.current().isEmpty()) << "nothing is shown while the user is away";
  deck.restoreFromFull();
  EXPECT_EQ(deck.current().value("agentID").toString(), "b");
  EXPECT_EQ(deck.presentation().keys, keys({"a", "b", "c"}));
  EXPECT_FALSE(deck.select("host", "x"));
  const int before = told;
  deck.measured(400, 260, 40, 100, 20);
  EXPECT_EQ(told, before) << "the same measures tell nobody";
}

// A room too short for the card's header, one body line, the composer and
// the page control collapses the card rather than drawing it past its
// height: the header goes, the page control stays (there are more pages),
// the card takes the room it leaves, the composer one line, and the body
// what is left (none when not even one line is). A header of 36, a
// composer of 98 (its input 44), a body line of 20.
TEST(AttentionDeck, AShortRoomCollapsesTheCardRatherThanOverflowingIt) {
  conversation_testing::Views views;
  const struct {
    const char* name;
    double room;
    int pages;
    double card, body;
    bool header, pagination, inputOnly;
    int lines;
  } cases[] = {
      {"tall: capped, whole", 400, 2, 316, 182, true, true, false, 6},
      {"short: expanded, its lines fit", 230, 2, 178, 44, true, true, false, 3},
      {"short, one page: expanded", 177, 1, 177, 43, true, false, false, 3},
      {"shorter: collapsed, one body line", 177, 2, 125, 27, false, true, false, 1},
      {"shortest: collapsed to the input", 150, 2, 98, 0, false, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttentionDeckModel deck;
    deck.setQualified(c.pages > 1 ? keys({"a", "b"}) : keys({"a"}));
    deck.measured(400, c.room, 36, 98, 20);
    EXPECT_EQ(deck.cardHeight(), c.card);
    EXPECT_EQ(deck.bodyHeight(), c.body);
    EXPECT_EQ(deck.showsHeader(), c.header);
    EXPECT_EQ(deck.showsPagination(), c.pagination);
    EXPECT_EQ(deck.inputOnly(), c.inputOnly);
    EXPECT_EQ(deck.maximumLines(), c.lines);
    // What it draws stays inside the room: the header, the body and the
    // composer inside the card, the page control under it.
    EXPECT_LE((c.header ? 36 : 0) + (c.inputOnly ? 0 : c.body) + 98, c.card);
    EXPECT_LE(c.card + (c.pagination ? 52 : 0), c.room);
  }
}

}  // namespace queue_drawer_test
}  // namespace varn::ui::conversation
