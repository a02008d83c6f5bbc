#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "renderer/scroll_state.h"
#include "support/task_handle.h"
#include "timeline/conversation_presentation_context.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/timeline_test_support.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation {
namespace timeline_older_pages_test {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using Presentation = std::function<void()>;

using timeline_testing::turns;

// A list view as the timeline's QML is one, in numbers: rows stacked under
// a header, a viewport over them at `contentY`. Rows inserted at the top
// take the place of the rows that were there (the list leaves its offset
// alone, so the text under the reader moves down), and the rows of older
// turns have heights of their own. It does what
// the view model asks (scroll a row to the top, move by a delta) and reports
// the frames of the rows in view, as the QML does.
struct FakeList {
  static constexpr double kHeader = 60;
  static constexpr double kViewport = 600;
  static constexpr double kWidth = 400;

  explicit FakeList(TimelineViewModel& list) : list(list) {
    QObject::connect(&list, &TimelineViewModel::scrollToTopRequested, [this](const QString& target) {
      if (const std::optional<double> top = rowTop(target.toStdString())) contentY = *top;
      reportFrames();  // measured at once where the row now stands
    });
    QObject::connect(&list, &TimelineViewModel::adjustOffsetRequested, [this](double delta) {
      contentY += delta;
      ++corrections;
    });
  }

  static double height(const std::string& id) {
    const int turn = std::stoi(id.substr(1));
    return turn <= 4 ? 150 : 200;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (int i = 0; i < list.rowCount(); ++i) {
      out.push_back(list.data(list.index(i), TimelineViewModel::MessageIDRole).toString().toStdString());
    }
    return out;
  }
  std::optional<double> rowTop(const std::string& id) const {
    double top = kHeader;
    for (const std::string& row : ids()) {
      if (row == id) return top;
      top += height(row);
    }
    return std::nullopt;
  }
  double contentHeight() const {
    double bottom = kHeader;
    for (const std::string& row : ids()) bottom += height(row);
    return bottom;
  }
  // Where a row's top lies in the viewport.
  std::optional<double> shownAt(const std::string& id) const {
    const std::optional<double> top = rowTop(id);
    return top ? std::optional(*top - contentY) : std::nullopt;
  }
  void reportFrames() {
    QVariantList frames;
    for (const std::string& id : ids()) {
      const double y = *rowTop(id) - contentY;
      if (y + height(id) <= 0 || y >= kViewport) continue;  // not made: outside the viewport
      frames.push_back(QVariantMap{{"id", QString::fromStdString(id)},
                                   {"x", 0.0},
                                   {"y", y},
                                   {"width", kWidth},
                                   {"height", height(id)}});
    }
    list.reportRowFrames(frames, kWidth, kViewport);
  }
  // A reader's scroll to `y`, ended there.
  void scrollTo(double y) {
    list.reportUserScrolling(true);
    contentY = y;
    list.reportContentBottom(contentHeight() - contentY, kViewport);
    reportFrames();
    list.reportUserScrolling(false);
  }

  TimelineViewModel& list;
  double contentY = 0;
  int corrections = 0;
};

// The timeline of turns 5 to 8, whose owner answers its older page (turns
// 1 to 4) when the test lets it.
struct Older {
  explicit Older(const std::function<void(TimelineViewModel::Options&)>& configure = {}) {
    testing::FixtureTimeline opened = testing::openFixtureTimeline(
        {.clock = views.clock, .messages = turns(5, 8), .presented = domain::ConversationKey{"h1", "a1"}, .texts = texts});
    model = opened.model;
    context = opened.context;
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.tasks = views.tasks();
    vm.loadOlder = [this]() -> support::Task<Presentation> { return page.answer(); };
    vm.canLoadOlder = [this] { return more; };
    if (configure) configure(vm);
    list = std::make_unique<TimelineViewModel>(std::move(vm));
  }
  ~Older() { list.reset(); }
  void show(std::vector<ChatMessage> messages) {
    domain::TolmSnapshot snapshot;
    snapshot.messages = std::move(messages);
    model->apply(snapshot, false);
  }
  // Opens the list: the opening loop shows it after its passes.
  void open() {
    list->startOpening();
    for (int i = 0; i < 12 && !list->tailShown(); ++i) views.advance(std::chrono::milliseconds(40));
  }
  // Starts one load through the list's gate, as the banner's retry does.
  void retry() {
    loads.push_back(support::ScopedTask<void>(
        support::spawn(views.ioc.get_executor(), list->older().pages()->retryOlderPage(list->older().loadOlder()))));
    settle();
  }
  // Lets the owner answer the older page and the loading time pass.
  void land() {
    page.release([this] { show(turns(1, 8)); });
    views.advance(std::chrono::milliseconds(460));
    settle();
  }
  // The same with a page of ten rows (turn 0 ahead of turns 1 to 4): it
  // goes in a piece at a time, the first with the page.
  void landLongPage() {
    page.release([this] { show(turns(0, 8)); });
    views.advance(std::chrono::milliseconds(460));
    settle();
  }
  void settle() {
    views.run();
    QCoreApplication::processEvents();
    views.run();
  }

  conversation_testing::Views views;
  timeline::TextLookup texts = [](std::string_view key, const std::vector<timeline::TextArgument>&) {
    return std::string(key);
  };
  testing::AnswerGate<Presentation> page;
  bool more = true;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> list;
  std::vector<support::ScopedTask<void>> loads;
};

// The reader left the tail and looks at a row; an older page lands above
// it, pushing the text down in a list that keeps its offset, with rows
// taller than estimated: the row the reader looked at comes back to the
// very place it was, by the row's own measured frame. A reader still
// following the tail is pinned there instead and no row is brought back.
TEST(TimelineOlderPages, AnOlderPageKeepsTheRowTheReaderLookedAt) {
  struct Case {
    const char* name;
    double scrolledTo;          // the reader's offset before the page
    const char* anchor;         // the row whose place is kept
    bool follows;               // the reader never left the tail
  } cases[] = {
      {"at the very top, the header shown", 0, "u5", false},
      {"the first row out of view", 300, "a5", false},
      {"further down", 700, "a6", false},
      {"following the tail", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Older o;
    o.open();
    ASSERT_TRUE(o.list->tailShown());
    FakeList view(*o.list);
    if (c.follows) {
      view.contentY = view.contentHeight() - FakeList::kViewport;
      o.list->reportContentBottom(FakeList::kViewport, FakeList::kViewport);
      view.reportFrames();
    } else {
      view.scrollTo(c.scrolledTo);
      ASSERT_TRUE(o.list->browsing());
    }
    std::vector<QString> broughtBack;
    QObject::connect(o.list.get(), &TimelineViewModel::scrollToTopRequested,
                     [&](const QString& target) { broughtBack.push_back(target); });
    const std::optional<double> before = c.follows ? std::nullopt : view.shownAt(c.anchor);

    o.retry();
    EXPECT_TRUE(o.list->showsOlderLoading());
    o.land();
    EXPECT_FALSE(o.list->showsOlderLoading());
    ASSERT_EQ(o.list->rowCount(), 16);
    EXPECT_EQ(view.ids().front(), "u1");
    view.reportFrames();  // the layout pass after the correction
    if (c.follows) {
      EXPECT_TRUE(broughtBack.empty());
      EXPECT_EQ(view.corrections, 0);
      continue;
    }
    ASSERT_EQ(broughtBack.size(), 1u);
    EXPECT_EQ(broughtBack[0], QString::fromUtf8(c.anchor));
    ASSERT_TRUE(before);
    EXPECT_NEAR(*view.shownAt(c.anchor), *before, 0.5);
    EXPECT_EQ(view.corrections, 1);
    // Further layout passes over the same geometry correct nothing more.
    view.reportFrames();
    EXPECT_EQ(view.corrections, 1);
    EXPECT_NEAR(*view.shownAt(c.anchor), *before, 0.5);
  }
}

// A reader of the opened list, 300 points down, where row a5 shows.
struct Reading {
  Reading() {
    older.open();
    view = std::make_unique<FakeList>(*older.list);
    view->scrollTo(300);
    before = view->shownAt("a5");
  }
  Older older;
  std::unique_ptr<FakeList> view;
  std::optional<double> before;
};

// A page longer than a few rows goes in a few rows a frame, the row next to
// the reader's with the page, then a row, then a row more each piece while
// the pieces fit their budget (on the clock of these tests they cost
// nothing); the row the reader looked at stays where it was after every
// piece. Output that
// comes below meanwhile shows at once, with the next piece; a list that
// leaves the screen with rows held drops them.
TEST(TimelineOlderPages, ALongPageGoesInAFewRowsAFrameKeepingTheReadersRow) {
  Older o;
  o.open();
  ASSERT_TRUE(o.list->tailShown());
  FakeList view(*o.list);
  view.scrollTo(300);
  const std::optional<double> before = view.shownAt("a5");
  ASSERT_TRUE(before);
  o.retry();
  o.landLongPage();  // ten rows above
  EXPECT_EQ(o.model->messageIDs().size(), 18u);
  EXPECT_EQ(o.list->rowCount(), 9) << "the row next to the reader's, not all of the page";
  EXPECT_EQ(o.list->shownRows().held(), 9u);
  view.reportFrames();
  EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5);
  o.views.advance(std::chrono::milliseconds(16));
  o.settle();
  view.reportFrames();
  EXPECT_EQ(o.list->rowCount(), 10) << "a row, then a row more each piece";
  EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5);

  // New output below while rows are held shows at once, the next piece
  // with it.
  o.show(turns(0, 9));
  o.settle();
  view.reportFrames();
  EXPECT_EQ(view.ids().back(), "a9");
  EXPECT_EQ(o.list->rowCount(), 14);
  EXPECT_TRUE(o.list->shownRows().insertsHeld());
  EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5);
  for (const int rows : {16, 19, 20}) {
    o.views.advance(std::chrono::milliseconds(16));
    o.settle();
    view.reportFrames();  // the layout pass after the piece
    EXPECT_EQ(o.list->rowCount(), rows);
    EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5);
  }
  EXPECT_EQ(o.list->shownRows().held(), 0u);
  EXPECT_FALSE(o.list->shownRows().insertsHeld());
  EXPECT_EQ(view.ids().front(), "u0");
  EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5);

  // Pieces with no layout pass between them (the list drew no frame) keep
  // the row as well: each brings the row back to the top and measures it
  // there as the piece before did, and each is corrected.
  Older quick;
  quick.open();
  FakeList fast(*quick.list);
  fast.scrollTo(300);
  quick.retry();
  quick.landLongPage();
  for (int frame = 0; frame < 10 && quick.list->shownRows().held() > 0; ++frame) {
    EXPECT_NEAR(*fast.shownAt("a5"), *before, 0.5) << "with " << quick.list->rowCount() << " rows";
    quick.views.advance(std::chrono::milliseconds(16));
    quick.settle();
  }
  EXPECT_EQ(quick.list->shownRows().held(), 0u);
  EXPECT_NEAR(*fast.shownAt("a5"), *before, 0.5);

  // Under the reader's hand, where no place is kept, no piece goes in; the
  // rest go on once the list rests.
  Older touched;
  touched.open();
  FakeList held(*touched.list);
  held.scrollTo(300);
  touched.retry();
  touched.landLongPage();
  ASSERT_EQ(touched.list->shownRows().held(), 9u);
  touched.list->reportUserScrolling(true);
  touched.views.advance(std::chrono::milliseconds(48));
  touched.settle();
  EXPECT_EQ(touched.list->shownRows().held(), 9u) << "a piece went in under the reader's hand";
  touched.list->reportUserScrolling(false);
  touched.views.advance(std::chrono::milliseconds(16));
  touched.settle();
  EXPECT_EQ(touched.list->shownRows().held(), 8u);

  Older left;
  left.open();
  left.retry();
  left.landLongPage();
  ASSERT_EQ(left.list->shownRows().held(), 9u);
  left.list.reset();
  left.views.advance(std::chrono::milliseconds(100));  // no piece goes in after the list went
  left.settle();
}

// Each held piece takes a row more than the last one while the pieces fit
// their share of a frame, and half as many (at least a row) after one that
// did not. The cost is the clock's time while the piece went in (here, the
// list's layout as it brought the reader's row back).
TEST(TimelineOlderPages, EachHeldPieceIsSizedByWhetherTheLastOneFittedItsBudget) {
  Reading reading;
  ASSERT_TRUE(reading.before);
  Older& o = reading.older;
  support::Duration layout{};
  QObject::connect(o.list.get(), &TimelineViewModel::scrollToTopRequested, [&] { o.views.clock->advance(layout); });
  o.retry();
  o.landLongPage();
  ASSERT_EQ(o.list->shownRows().held(), 9u);
  struct Piece {
    int layoutMs;      // what the list's layout of this piece takes
    std::size_t held;  // the rows held after it
  };
  const Piece pieces[] = {
      {0, 8},  // the first held piece is a row; it fitted: two next
      {6, 6},  // two that fitted, just: three next
      {9, 3},  // three over the budget: one next
      {2, 2},  // one that fitted: two next
      {0, 0},
  };
  for (const Piece& piece : pieces) {
    layout = std::chrono::milliseconds(piece.layoutMs);
    o.views.advance(std::chrono::milliseconds(16));
    o.settle();
    reading.view->reportFrames();
    EXPECT_EQ(o.list->shownRows().held(), piece.held) << "after a piece whose layout took " << piece.layoutMs << " ms";
    EXPECT_NEAR(*reading.view->shownAt("a5"), *reading.before, 0.5);
  }
}

// A page prepended while rows of the one before are still held goes in
// above them: the held rows and the page's go on a piece a frame, the
// reader's row kept, until every row is in.
TEST(TimelineOlderPages, APagePrependedWhileRowsAreHeldGoesInAboveThem) {
  Older o;
  o.open();
  FakeList view(*o.list);
  view.scrollTo(300);
  const std::optional<double> before = view.shownAt("a5");
  ASSERT_TRUE(before);
  o.retry();
  o.landLongPage();
  ASSERT_EQ(o.list->shownRows().held(), 9u);
  o.model->prepend(turns(-5, -1));
  o.settle();
  view.reportFrames();
  EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5);
  for (int frame = 0; frame < 20 && o.list->shownRows().held() > 0; ++frame) {
    o.views.advance(std::chrono::milliseconds(16));
    o.settle();
    view.reportFrames();
    EXPECT_NEAR(*view.shownAt("a5"), *before, 0.5) << "with " << o.list->rowCount() << " rows";
  }
  EXPECT_EQ(o.list->shownRows().held(), 0u);
  std::vector<std::string> expected;
  for (const domain::ChatMessage& m : turns(-5, 8)) expected.push_back(m.id);
  EXPECT_EQ(view.ids(), expected);
}

// While the reader's hand moves the list no place is kept or corrected:
// rows that change above the reader's meanwhile bring no row back and move
// nothing under the hand. Once the list rests the place is taken where it
// stands, and the layout passes after correct nothing.
TEST(TimelineOlderPages, NoPlaceIsKeptOrCorrectedUnderTheReadersHand) {
  Older o;
  o.open();
  FakeList view(*o.list);
  view.scrollTo(300);
  std::vector<QString> broughtBack;
  QObject::connect(o.list.get(), &TimelineViewModel::scrollToTopRequested,
                   [&](const QString& target) { broughtBack.push_back(target); });
  o.list->reportUserScrolling(true);
  o.show(turns(1, 8));  // eight rows above, in at once
  o.settle();
  view.reportFrames();
  ASSERT_EQ(o.list->rowCount(), 16);
  EXPECT_TRUE(broughtBack.empty()) << "a row was brought back under the reader's hand";
  EXPECT_EQ(view.corrections, 0) << "the list was corrected under the reader's hand";

  const std::optional<double> rested = view.shownAt("a5");
  ASSERT_TRUE(rested);
  o.list->reportUserScrolling(false);
  o.settle();
  view.reportFrames();
  view.reportFrames();
  EXPECT_EQ(view.corrections, 0);
  EXPECT_NEAR(*view.shownAt("a5"), *rested, 0.5);
}

// Under the reader's hand a page and its held pieces go in only where the
// reader stands a screen or more below the list's top (the list keeps the
// rows it shows as rows go in above them, and the drag never reaches that
// top): there they go in at once while the hand moves the list, bringing
// no row back and correcting nothing; nearer the top they wait until it
// rests.
TEST(TimelineOlderPages, UnderTheReadersHandRowsGoInAboveOnlyAScreenFromTheTop) {
  struct Case {
    const char* name;
    double distanceToTop;
    bool goesIn;
  };
  const Case cases[] = {
      {"a screen below the top", FakeList::kViewport, true},
      {"further down", 3 * FakeList::kViewport, true},
      {"within a screen of it", FakeList::kViewport - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto underTheHand = [&c](Older& o, FakeList& view) {
      o.list->reportUserScrolling(true);
      o.list->reportContentTop(c.distanceToTop, FakeList::kViewport);
      view.reportFrames();
    };
    int broughtBack = 0;
    const auto count = [&broughtBack](TimelineViewModel& list) {
      QObject::connect(&list, &TimelineViewModel::scrollToTopRequested, [&broughtBack] { ++broughtBack; });
      QObject::connect(&list, &TimelineViewModel::scrollToEndRequested, [&broughtBack] { ++broughtBack; });
    };

    // A page held in pieces: they go in a frame at a time under the hand.
    Older pieces;
    pieces.open();
    FakeList piecesView(*pieces.list);
    piecesView.scrollTo(300);
    pieces.retry();
    pieces.landLongPage();
    ASSERT_EQ(pieces.list->shownRows().held(), 9u);
    count(*pieces.list);
    const int piecesCorrected = piecesView.corrections;
    underTheHand(pieces, piecesView);
    for (int frame = 0; frame < 3; ++frame) {
      pieces.views.advance(std::chrono::milliseconds(16));
      pieces.settle();
    }
    EXPECT_EQ(pieces.list->shownRows().held(), c.goesIn ? 0u : 9u) << "the held rows go in at once there";
    EXPECT_EQ(piecesView.corrections, piecesCorrected) << "the list was corrected under the hand";
    pieces.list->reportUserScrolling(false);
    for (int frame = 0; frame < 10 && pieces.list->shownRows().held() > 0; ++frame) {
      pieces.views.advance(std::chrono::milliseconds(16));
      pieces.settle();
    }
    EXPECT_EQ(pieces.list->shownRows().held(), 0u) << "the pieces go on once the list rests";

    // A page fetched while the hand moves the list.
    Older page;
    page.open();
    FakeList pageView(*page.list);
    pageView.scrollTo(300);
    page.retry();
    const int pageCorrected = pageView.corrections;
    underTheHand(page, pageView);
    count(*page.list);
    page.land();
    EXPECT_EQ(page.list->rowCount(), c.goesIn ? 16 : 8);
    EXPECT_EQ(pageView.corrections, pageCorrected) << "the list was corrected under the hand";
    page.list->reportUserScrolling(false);
    page.settle();
    EXPECT_EQ(page.list->rowCount(), 16) << "the page goes in once the list rests";
    if (c.goesIn) {
      EXPECT_EQ(broughtBack, 0) << "a row was brought back under the hand";
    }
  }
}

// Under the hand rows go in above only where the reader's place was
// measured a screen or more below the top; a place not measured yet (no
// report, a viewport without height, a distance that is no number) counts
// as near the top. A list at rest takes them anywhere.
TEST(TimelineOlderPages, UnderTheHandAPlaceNotMeasuredCountsAsNearTheTop) {
  constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    bool scrolling;
    std::optional<std::pair<double, double>> top;  // distance to the top, viewport height
    bool mayGoIn;
  };
  const Case cases[] = {
      {"at rest, not measured", false, std::nullopt, true},
      {"at rest, at the top", false, std::pair{0.0, FakeList::kViewport}, true},
      {"under the hand, not measured", true, std::nullopt, false},
      {"under the hand, a screen below the top", true, std::pair{FakeList::kViewport, FakeList::kViewport}, true},
      {"under the hand, within a screen of it", true, std::pair{FakeList::kViewport - 1, FakeList::kViewport}, false},
      {"under the hand, a viewport without height", true, std::pair{5000.0, 0.0}, false},
      {"under the hand, a distance that is no number", true, std::pair{kNoNumber, FakeList::kViewport}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Older o;
    o.open();
    if (c.top) o.list->reportContentTop(c.top->first, c.top->second);
    o.list->reportUserScrolling(c.scrolling);
    EXPECT_EQ(o.list->older().rowsMayGoInAbove(), c.mayGoIn);
  }
}

// The indicator above the rows: while rows are shown and more may come, or
// while a page loads; never over an empty list, nor without the owner's
// older pages. The refresh is admitted once at a time, and the list that
// leaves the screen drops the page it was loading.
TEST(TimelineOlderPages, TheIndicatorShowsWhileMoreMayComeAndOneLoadRunsAtATime) {
  struct Case {
    const char* name;
    bool offered;
    bool rows;
    bool more;
    bool shows;
  } cases[] = {
      {"more may come", true, true, true, true},
      {"the start was reached", true, true, false, false},
      {"no rows", true, false, true, false},
      {"no older pages offered", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Older o([&](TimelineViewModel::Options& options) {
      if (!c.offered) options.loadOlder = nullptr;
    });
    o.more = c.more;
    if (!c.rows) o.show({});
    o.list->older().availabilityChanged();
    o.settle();
    EXPECT_EQ(o.list->showsOlderIndicator(), c.shows);
    EXPECT_EQ(o.list->older().offersOlderPages(), c.offered);
  }

  Older o;
  int changes = 0;
  QObject::connect(o.list.get(), &TimelineViewModel::olderChanged, [&] { ++changes; });
  o.retry();
  o.retry();  // a second tap while the first loads
  EXPECT_EQ(o.page.calls, 1);
  EXPECT_TRUE(o.list->showsOlderLoading());
  EXPECT_GT(changes, 0);
  // The page brings the start of the conversation: nothing more to load.
  o.more = false;
  o.land();
  EXPECT_FALSE(o.list->showsOlderLoading());
  EXPECT_FALSE(o.list->showsOlderIndicator());
  EXPECT_EQ(o.list->rowCount(), 16);
  o.retry();  // nothing more may come: refused
  EXPECT_EQ(o.page.calls, 1);

  Older left;
  left.retry();
  ASSERT_EQ(left.page.calls, 1);
  left.list.reset();
  left.land();
  EXPECT_EQ(left.model->messageIDs().size(), 8u);  // dropped unpresented

  // Older pages run on the list's tasks.
  testing::FixtureTimeline bare = testing::openFixtureTimeline({.clock = o.views.clock, .texts = o.texts});
  TimelineViewModel::Options vm = std::move(bare.view);
  vm.loadOlder = []() -> support::Task<Presentation> { co_return Presentation{}; };
  EXPECT_THROW(TimelineViewModel{std::move(vm)}, std::invalid_argument);
}

// The reader near the list's top: the list asks its owner for the next
// older page (one at a time, not before it has opened, not far from the
// top), and for the page after while the reader stays near the top. A page
// that brought nothing is asked for again only after the reader's next
// drag, and a page fetched while the reader scrolls lands once they let go.
TEST(TimelineOlderPages, ComingNearTheTopLoadsTheNextPageOneAtATime) {
  Older o;
  const auto pageOf = [&](int from) {
    return [&o, from] { o.show(turns(from, 8)); };
  };
  const auto answer = [&](int from) {
    o.page.release(pageOf(from));
    o.views.advance(std::chrono::milliseconds(460));
    o.settle();
  };
  o.list->reportContentTop(3 * FakeList::kViewport + 300, FakeList::kViewport);
  o.open();
  ASSERT_TRUE(o.list->tailShown());
  EXPECT_EQ(o.page.calls, 0) << "asked far from the top";
  o.list->reportContentTop(400, FakeList::kViewport);
  o.list->reportContentTop(300, FakeList::kViewport);
  o.settle();
  EXPECT_EQ(o.page.calls, 1);
  EXPECT_TRUE(o.list->showsOlderLoading());

  answer(3);
  EXPECT_EQ(o.list->rowCount(), 12);
  EXPECT_EQ(o.page.calls, 2) << "the reader is still near the top: the next page comes";
  answer(3);  // nothing older this time
  EXPECT_EQ(o.list->rowCount(), 12);
  o.list->reportContentTop(100, FakeList::kViewport);
  o.settle();
  EXPECT_EQ(o.page.calls, 2) << "an empty page asked for again before the reader moved";

  o.list->reportUserScrolling(true);  // a new drag
  o.list->reportContentTop(100, FakeList::kViewport);
  o.settle();
  ASSERT_EQ(o.page.calls, 3);
  answer(1);
  EXPECT_EQ(o.list->rowCount(), 12) << "a page landed under the reader's moving hand";
  EXPECT_TRUE(o.list->showsOlderLoading());
  o.list->reportUserScrolling(false);
  o.settle();
  EXPECT_EQ(o.list->rowCount(), 16);
  EXPECT_EQ(o.page.calls, 4) << "and the next page comes";

  // A list that opens within a screen of its top asks at once.
  Older near;
  near.list->reportContentTop(200, FakeList::kViewport);
  near.settle();
  EXPECT_EQ(near.page.calls, 0) << "asked while the list opens";
  near.open();
  near.settle();
  EXPECT_EQ(near.page.calls, 1);
}

// What the list tells its host: it waits for its opening anchor until its
// tail has settled, and its content's height counts only once it is shown.
TEST(TimelineOlderPages, TheListPublishesItsOpeningAndItsRevealedHeight) {
  Older o;
  std::vector<double> published;
  QObject::connect(o.list.get(), &TimelineViewModel::revealedContentHeightChanged,
                   [&] { published.push_back(o.list->revealedContentHeight()); });
  EXPECT_TRUE(o.list->awaitingInitialAnchor());
  o.list->reportContentHeight(900);
  EXPECT_EQ(o.list->revealedContentHeight(), 0.0);
  EXPECT_TRUE(published.empty());
  o.open();
  ASSERT_TRUE(o.list->tailShown());
  EXPECT_FALSE(o.list->awaitingInitialAnchor());
  EXPECT_EQ(o.list->revealedContentHeight(), 900.0);
  o.list->reportContentHeight(1250);
  o.list->reportContentHeight(1250);
  o.list->reportContentHeight(std::numeric_limits<double>::quiet_NaN());  // not a height: kept
  EXPECT_EQ(published, (std::vector<double>{900, 1250}));
}

// A host gathers what its timelines report: it waits while any of them waits
// for its opening anchor (one opening at its tail until the tail settled,
// one not made yet), never for one opened browsing at a message, which is
// visible from its first frame.
TEST(TimelineOlderPages, TheHostWaitsWhileAnyOfItsTimelinesAwaitsItsOpeningAnchor) {
  Older opening;
  Older anchored([](TimelineViewModel::Options& vm) {
    vm.model->modifyScroll([](renderer::ScrollState& s) { s.mode = renderer::ScrollState::Anchored{"a6"}; });
  });
  const TimelineViewModel* waits = opening.list.get();
  const TimelineViewModel* shown = anchored.list.get();
  ASSERT_TRUE(anchored.list->tailShown());
  EXPECT_FALSE(anyAwaitingInitialAnchor({}));
  EXPECT_FALSE(anyAwaitingInitialAnchor({shown}));
  EXPECT_TRUE(anyAwaitingInitialAnchor({waits}));
  EXPECT_TRUE(anyAwaitingInitialAnchor({shown, waits}));
  EXPECT_TRUE(anyAwaitingInitialAnchor({shown, nullptr}));  // not made yet
  EXPECT_EQ(opening.list->awaitingInitialAnchor(), !opening.list->tailShown());
  opening.open();
  ASSERT_TRUE(opening.list->tailShown());
  EXPECT_FALSE(anyAwaitingInitialAnchor({shown, waits}));
}

}  // namespace timeline_older_pages_test
}  // namespace varn::ui::conversation
