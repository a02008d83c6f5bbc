/*
 * Drives the loading of older conversation pages and the sync banner's retry on a manual clock and
 * an io_context that the tests run by hand. A test spawns a load, polls until it waits, then
 * advances the clock and polls again, so each deadline can be checked to the millisecond. The page
 * loader reads the fixture's flags through callbacks, keeps its progress and outcome in the gate,
 * and inserts rows into the model by calling the function the fetch returned. The presentation
 * context supplies the reader's position, which the gate keeps as an anchor across the insertion.
 * The banner tests check which issue is shown and whether a retry runs the sync or the older load.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <limits>

#include "domain/tolm_snapshot.h"
#include "support/task_handle.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/older_pages.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace older_pages_test {

using namespace test_support;
using Result = TimelineOlderRefreshGate::Result;
using domain::SynchronizationIssue;
using domain::TranscriptSyncError;
using std::chrono::milliseconds;

// Corrections under half a point are not applied.
constexpr double ReadingAnchorTolerance = ConversationPresentationContext::kMinimumCorrection;

// A conversation whose first rows are `first`, older pages that insert rows
// above when presented, and the reading geometry of a 600-point viewport.
struct Paged {
  // The rows are loaded before the first layout because layout builds its frames from the model's
  // ids. The callbacks below capture this, so a Paged must stay where it was constructed.
  explicit Paged(bool withContext = true) {
    load({"u5", "a5", "u6", "a6"});
    gate = TimelineOlderRefreshGate::make(ioc.get_executor());
    if (withContext) {
      context = ConversationPresentationContext::make(domain::ConversationKey{"h1", "a1"}, f.clock);
      context->setActive(true);
      layout(0);
    }
    TimelineOlderPages::Options options;
    options.model = f.model.get();
    options.context = context;
    options.gate = gate;
    options.clock = f.clock;
    // Read at each call rather than copied, so a test can start a load while this is true and
    // change the answer before the load ends. The scrolling flag works the same way.
    options.canLoadOlder = [this] { return canLoadOlder; };
    options.firstRowID = [this]() -> std::optional<std::string> {
      if (f.model->messageIDs().empty()) return std::nullopt;
      return f.model->messageIDs().front();
    };
    options.displayOwners = [] { return std::map<std::string, std::string>{}; };
    options.readerScrolls = [this] { return scrolling; };
    options.isShownRow = [this](const std::string& id) {
      const auto& ids = f.model->messageIDs();
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    pages = TimelineOlderPages::make(std::move(options));
  }
  void load(std::vector<std::string> ids) {
    domain::TolmSnapshot snapshot;
    for (const std::string& id : ids) {
      // An id is 'u' or 'a' followed by a number, and both messages of a number share a turn: "u5"
      // and "a5" belong to "t5".
      snapshot.messages.push_back(id[0] == 'u' ? userMessage(id, "q", "t" + id.substr(1))
                                               : agentMessage(id, {text("reply")}, "t" + id.substr(1)));
      // Doubling the number leaves room for the reply right after its prompt: "u5" gets 10, "a5"
      // gets 11 and "u6" gets 12. Older pages with lower numbers therefore sort in front.
      snapshot.messages.back().position = domain::TranscriptCoordinate{"s", std::stoll(id.substr(1)) * 2 + (id[0] == 'a')};
    }
    f.model->apply(snapshot, false);
  }
  // Every row 100 points tall, the list scrolled by `offset`.
  void layout(double offset) {
    // Needs a context, so it must not be called on a Paged built without one. With an offset of
    // 250 the four initial rows get the tops -250, -150, -50 and 50, which makes "u6" the first
    // row that reaches into the viewport.
    std::map<std::string, Rect> frames;
    double y = -offset;
    for (const std::string& id : f.model->messageIDs()) {
      frames[id] = Rect{0, y, 320, 100, false};
      y += 100;
    }
    context->update(frames, {}, Rect{0, 0, 320, 600, false}, true);
  }
  // A fetch that takes `takes` and whose page inserts `older` above.
  TimelineOlderPages::LoadOlder fetch(milliseconds takes, std::vector<std::string> older) {
    // The coroutine reads its captures through the closure object after the sleep, so the
    // LoadOlder has to stay alive until the fetch has finished.
    return [this, takes, older]() -> support::Task<std::function<void()>> {
      ++fetches;
      co_await f.clock->sleep(takes);
      // An empty function stands for a page that brought nothing; presented is not counted then.
      if (older.empty()) co_return std::function<void()>{};
      co_return [this, older] {
        // The current ids are read when the page is presented, not when it was fetched, so rows
        // that changed in between are kept below the older ones.
        std::vector<std::string> all = older;
        for (const std::string& id : f.model->messageIDs()) all.push_back(id);
        load(all);
        ++presented;
      };
    };
  }
  support::TaskHandle<void> retry(TimelineOlderPages::LoadOlder load) {
    return support::spawn(ioc.get_executor(), [this, load]() { return pages->retryOlderPage(load); });
  }
  void poll() {
    // An io_context that ran out of work is stopped, and a later poll would return at once without
    // running anything; restart clears that state.
    ioc.restart();
    ioc.poll();
  }
  void pass(milliseconds by) {
    // The clock moves first so that sleeps which are now due can resume in this poll. One large
    // step is enough for a fetch that ends inside it.
    f.clock->advance(by);
    poll();
  }

  // Declared first and so destroyed last: the pages hold a raw pointer to its model, and their
  // callbacks read it as well.
  ModelFixture f;
  boost::asio::io_context ioc;
  std::shared_ptr<ConversationPresentationContext> context;
  std::shared_ptr<TimelineOlderRefreshGate> gate;
  std::shared_ptr<TimelineOlderPages> pages;
  bool canLoadOlder = true;
  bool scrolling = false;  // the reader's hand moves the list
  int fetches = 0;
  int presented = 0;
};

TEST(TimelineOlderPages, TheLoadingStateLastsAtLeastItsMinimum) {
  struct Case {
    milliseconds fetch;
    milliseconds shownUntil;
  };
  // The state lasts for the longer of the fetch and 450 ms: a fetch of 100 ms is stretched to 450,
  // while one of 1000 ms gets nothing added.
  for (const Case& c : {Case{milliseconds(100), milliseconds(450)}, Case{milliseconds(1000), milliseconds(1000)}}) {
    SCOPED_TRACE(c.fetch.count());
    Paged p;
    auto task = p.retry(p.fetch(c.fetch, {"u3", "a3"}));
    p.poll();
    EXPECT_TRUE(p.pages->showsOlderLoading());
    EXPECT_TRUE(p.gate->inFlight);
    p.pass(c.shownUntil - milliseconds(1));
    EXPECT_TRUE(p.pages->showsOlderLoading());
    // In the first case the fetch is over by now, at 449 ms, so this shows that the page itself is
    // held back together with the loading state.
    EXPECT_EQ(p.presented, 0);
    p.pass(milliseconds(1));
    EXPECT_FALSE(p.pages->showsOlderLoading());
    EXPECT_EQ(p.presented, 1);
    EXPECT_FALSE(p.gate->inFlight);
    EXPECT_EQ(p.pages->lastResult(), Result::loaded);
  }
}

TEST(TimelineOlderPages, ARefreshIsClassifiedByTheFirstRow) {
  struct Case {
    const char* name;
    std::vector<std::string> older;
    bool canLoadOlder;
    Result result;
    bool retryOnNextGesture;
  };
  const Case cases[] = {
      {"rows above", {"u3", "a3"}, true, Result::loaded, false},
      {"nothing, more may come", {}, true, Result::retry, true},
      {"nothing, and no more", {}, false, Result::exhausted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paged p;
    // The load must be admitted first, so more pages may come at the start. The case's own value
    // is set while the fetch sleeps and is what tells retry from exhausted when no row was added.
    p.canLoadOlder = true;
    auto task = p.retry(p.fetch(milliseconds(500), c.older));
    p.poll();
    p.canLoadOlder = c.canLoadOlder;
    p.pass(milliseconds(500));
    EXPECT_EQ(p.pages->lastResult(), c.result);
    EXPECT_TRUE(p.gate->consumed);
    EXPECT_EQ(p.gate->retryOnNextGesture, c.retryOnNextGesture);
  }
  Paged none;
  none.canLoadOlder = false;
  auto refused = none.retry(none.fetch(milliseconds(10), {"u3"}));
  none.pass(milliseconds(10));
  EXPECT_EQ(none.fetches, 0);  // nothing older may exist
}

TEST(TimelineOlderPages, OneLoadAtATimeAndACancelledOneDropsItsPage) {
  Paged p;
  auto first = p.retry(p.fetch(milliseconds(300), {"u3", "a3"}));
  auto second = p.retry(p.fetch(milliseconds(300), {"u1", "a1"}));
  p.poll();
  EXPECT_EQ(p.fetches, 1);  // the second was refused
  p.pass(milliseconds(100));
  p.pages->cancel();
  // The clock reaches 500 ms, past both the 300 ms fetch and the minimum loading time, so the page
  // would have been presented by now had the load not been cancelled.
  p.pass(milliseconds(400));
  EXPECT_EQ(p.presented, 0);
  EXPECT_FALSE(p.gate->inFlight);
  EXPECT_TRUE(p.gate->consumed);
  EXPECT_TRUE(p.gate->retryOnNextGesture);
  EXPECT_FALSE(p.pages->showsOlderLoading());
  EXPECT_EQ(p.f.model->messageIDs().front(), "u5");
}

// The scripted older-page load goes through the sync banner's retry: the
// message the reader looked at is kept as the page's reading anchor.
TEST(TimelineOlderPages, TheBannersRetryLoadsTheOlderPageAndKeepsTheReadingAnchor) {
  Paged p;
  p.layout(250);  // "a5" (0..100) is scrolled away; "u6" starts 50 points below the top
  TimelineSyncIssueBanner::Retry retry(
      {[]() -> support::Task<void> { co_return; }, p.fetch(milliseconds(50), {"u3", "a3", "u4", "a4"}),
       [] { return true; }, p.pages});
  // The spawned work uses retry by reference. The task is declared after it and is therefore
  // destroyed before it.
  auto task = support::spawn(p.ioc.get_executor(), [&]() { return retry.run(); });
  p.poll();
  EXPECT_TRUE(retry.running());
  auto again = support::spawn(p.ioc.get_executor(), [&]() { return retry.run(); });  // a second tap
  p.pass(milliseconds(450));
  EXPECT_EQ(p.fetches, 1);
  EXPECT_FALSE(retry.running());
  EXPECT_EQ(p.f.model->messageIDs().front(), "u3");
  ASSERT_TRUE(p.gate->pendingReadingAnchor);
  // No layout has run since the rows were inserted, so the context still reports the position
  // measured at offset 250, and the stored anchor can be compared with it exactly.
  const auto visible = p.context->firstVisible();
  ASSERT_TRUE(visible);
  EXPECT_EQ(p.gate->pendingReadingAnchor->id, visible->id);
  EXPECT_EQ(p.gate->pendingReadingAnchor->offset, visible->offset);
  EXPECT_EQ(p.gate->pendingReadingAnchor->visibleGeneration, p.context->visibleGeneration());
}

// A scripted scroll in measured mode: the reader reads mid-list, an older
// page arrives through the banner's retry, and the rows above are created in
// two passes (first at an estimated height, then at their own), each moving
// everything below as a list view's origin does. The corrections the context
// asks for bring the reader's row back to where it was after each pass.
TEST(TimelineOlderPages, TheReadersRowStaysPutWhileRowsOfUnknownHeightAppearAbove) {
  Paged p;
  std::map<std::string, double> heights;
  double offset = 250;
  const auto layout = [&] {
    std::map<std::string, Rect> frames;
    double y = -offset;
    for (const std::string& id : p.f.model->messageIDs()) {
      const double height = heights.contains(id) ? heights[id] : 100;
      frames[id] = Rect{0, y, 320, height, false};
      y += height;
    }
    p.context->update(frames, {}, Rect{0, 0, 320, 600, false}, true);
  };
  // This re-enters the context: an update asks for a correction, and the layout made here updates
  // it again. The recursion ends because the row is then back in place and the remaining
  // difference is below the minimum correction.
  p.context->adjustOffset = [&](double delta) {
    offset += delta;
    layout();  // the scroll moves the rows at once
  };
  p.context->setFollowsTail(false);  // the reader browses
  layout();
  const std::optional<ReadingAnchor> before = p.context->firstVisible();
  ASSERT_TRUE(before);

  // Without a sync to retry, the older page is loaded even though no failure predicate is given.
  TimelineSyncIssueBanner::Retry retry({{}, p.fetch(milliseconds(50), {"u3", "a3", "u4", "a4"}), {}, p.pages});
  auto task = support::spawn(p.ioc.get_executor(), [&]() { return retry.run(); });
  p.poll();
  p.pass(milliseconds(450));
  ASSERT_EQ(p.f.model->messageIDs().front(), "u3");
  for (const double estimate : {40.0, 137.0}) {  // the estimate, then the real height
    SCOPED_TRACE(estimate);
    // The heights must be set before the layout, since a row without an entry counts as 100 points
    // tall.
    for (const char* id : {"u3", "a3", "u4", "a4"}) heights[id] = estimate;
    layout();
    const std::optional<ReadingAnchor> now = p.context->firstVisible();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->id, before->id);
    EXPECT_NEAR(now->offset, before->offset, ReadingAnchorTolerance);
  }
  // The first pass adds 4 * 40 = 160 points and moves the offset from 250 to 410. The second adds
  // the missing 4 * 97 = 388 and ends at 798, which is 250 + 548.
  EXPECT_NEAR(offset, 250 + 4 * 137.0, ReadingAnchorTolerance);
}

TEST(TimelineOlderPages, AnAnchorIsKeptOnlyInTheScreenfulItWasMeasuredIn) {
  Paged p;
  p.layout(250);
  auto task = p.retry(p.fetch(milliseconds(500), {"u3", "a3"}));
  p.poll();
  p.context->setActive(false);  // a new screenful while the page loads
  p.context->setActive(true);
  p.pass(milliseconds(500));
  EXPECT_EQ(p.presented, 1);
  // The anchor carries the visible generation it was measured in, and that no longer matches after
  // the context was deactivated and activated again. The page is presented all the same.
  EXPECT_FALSE(p.gate->pendingReadingAnchor);

  Paged without(false);
  auto plain = without.retry(without.fetch(milliseconds(500), {"u3", "a3"}));
  without.poll();
  without.pass(milliseconds(500));
  EXPECT_EQ(without.presented, 1);
  EXPECT_FALSE(without.gate->pendingReadingAnchor);
}

// The reader's place asks for the next page at the top or within three
// screens of it, while more may come and none loads; after a load that brought
// nothing, only once a new drag began; after one that brought rows, at once.
TEST(TimelineOlderPages, NearTheTopThePageIsWantedWhileMoreMayComeAndNoneLoads) {
  struct Case {
    const char* name;
    double distance;
    double viewport;
    bool more;
    bool wants;
  };
  // The limit is inclusive: three viewports of 600 are 1800, so 1801 is too far. A viewport of 0
  // needs a refusal of its own, because a distance of 0 would otherwise lie within three times
  // nothing.
  const Case cases[] = {
      {"at the top", 0, 600, true, true},
      {"a screen below it", 600, 600, true, true},
      {"three screens below it", 1800, 600, true, true},
      {"further down", 1801, 600, true, false},
      {"nothing more to come", 0, 600, false, false},
      {"no viewport measured", 0, 0, true, false},
      {"no distance measured", std::numeric_limits<double>::quiet_NaN(), 600, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paged p;
    p.canLoadOlder = c.more;
    EXPECT_EQ(p.pages->wantsPageNearTop(c.distance, c.viewport), c.wants);
  }

  Paged p;
  // A page without rows while more may come ends as retry, the result that holds back further
  // requests until a drag begins.
  auto empty = p.retry(p.fetch(milliseconds(100), {}));
  p.poll();
  EXPECT_FALSE(p.pages->wantsPageNearTop(0, 600)) << "one load at a time";
  p.pass(milliseconds(450));
  ASSERT_EQ(p.pages->lastResult(), Result::retry);
  EXPECT_FALSE(p.pages->wantsPageNearTop(0, 600)) << "asked again before the reader moved";
  p.pages->noteDragBegan();
  EXPECT_EQ(p.gate->gestureRevision, 1u);
  EXPECT_TRUE(p.pages->wantsPageNearTop(0, 600));
  auto rows = p.retry(p.fetch(milliseconds(100), {"u3", "a3"}));
  p.poll();
  p.pass(milliseconds(450));
  ASSERT_EQ(p.pages->lastResult(), Result::loaded);
  EXPECT_TRUE(p.pages->wantsPageNearTop(0, 600)) << "the next page comes while the reader stays near the top";
}

// A page fetched while the reader's hand moves the list (a drag, or its
// flick) is presented once the list rests, still loading until then; a
// rest while another drag runs waits on, and a list that goes meanwhile
// drops the page.
TEST(TimelineOlderPages, APageFetchedUnderTheReadersMovingHandWaitsForTheListToRest) {
  Paged p;
  p.scrolling = true;
  auto task = p.retry(p.fetch(milliseconds(100), {"u3", "a3"}));
  p.poll();
  p.pass(milliseconds(450));
  // The fetch and the minimum time are both over, so the extra two seconds show that no timeout
  // releases the page while the list moves.
  p.pass(milliseconds(2000));
  EXPECT_EQ(p.presented, 0);
  EXPECT_TRUE(p.pages->showsOlderLoading());
  EXPECT_TRUE(p.gate->inFlight);
  p.pages->readerRests();  // told, but a new drag already moves the list
  p.poll();
  EXPECT_EQ(p.presented, 0);
  // The flag has to be cleared before readerRests, because the loader asks again whether the list
  // is moving when it is told of a rest.
  p.scrolling = false;
  p.pages->readerRests();
  p.poll();
  EXPECT_EQ(p.presented, 1);
  EXPECT_FALSE(p.pages->showsOlderLoading());
  EXPECT_FALSE(p.gate->inFlight);
  EXPECT_EQ(p.pages->lastResult(), Result::loaded);
  EXPECT_EQ(p.f.model->messageIDs().front(), "u3");

  Paged left;
  left.scrolling = true;
  auto dropped = left.retry(left.fetch(milliseconds(100), {"u3", "a3"}));
  left.poll();
  left.pass(milliseconds(450));
  // Cancelling is enough to end the wait for the list to rest; neither readerRests nor more time
  // is needed, just a poll to let the task finish.
  left.pages->cancel();
  left.poll();
  EXPECT_EQ(left.presented, 0);
  EXPECT_FALSE(left.gate->inFlight);
  EXPECT_TRUE(left.gate->retryOnNextGesture);
  EXPECT_FALSE(left.pages->showsOlderLoading());
}

TEST(TimelineOlderPages, TheIndicatorShowsWithRowsWhileMoreMayComeOrALoadRuns) {
  Paged p;
  // With no load running, both arguments and canLoadOlder have to be true; turning off one of the
  // three hides the indicator.
  EXPECT_FALSE(p.pages->showsIndicator(false, true));
  EXPECT_TRUE(p.pages->showsIndicator(true, true));
  EXPECT_FALSE(p.pages->showsIndicator(true, false));
  p.canLoadOlder = false;
  EXPECT_FALSE(p.pages->showsIndicator(true, true));
}

TEST(TimelineSyncIssueBanner, TheFirstIssueOfTheAgentOrTheLocalOneIsShown) {
  const SynchronizationIssue other{"a2", std::nullopt, TranscriptSyncError::staleRead};
  const SynchronizationIssue mine{"a1", "m1", TranscriptSyncError::persistenceFailed};
  const SynchronizationIssue hostWide{std::nullopt, std::nullopt, TranscriptSyncError::cancelled};
  struct Case {
    const char* name;
    std::vector<SynchronizationIssue> issues;
    std::optional<std::string> agent;
    std::optional<TranscriptSyncError> local;
    std::optional<SynchronizationIssue> shown;
  };
  // An issue matches when it names the shown agent or names none. The local error is used when no
  // reported issue matches, and it becomes an issue with the agent's id and no message id.
  const Case cases[] = {
      {"another agent's issue is not shown", {other}, "a1", std::nullopt, std::nullopt},
      {"an issue without an agent is", {other, hostWide}, "a1", std::nullopt, hostWide},
      {"without an agent only host-wide issues", {mine, hostWide}, std::nullopt, std::nullopt, hostWide},
      {"the first of two", {mine, hostWide}, "a1", std::nullopt, mine},
      {"a reported issue before the local one", {mine}, "a1", TranscriptSyncError::staleRead, mine},
      {"the local one alone, with the agent", {}, "a1", TranscriptSyncError::staleRead,
       SynchronizationIssue{"a1", std::nullopt, TranscriptSyncError::staleRead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimelineSyncIssueBanner::visibleIssue(c.issues, c.agent, c.local), c.shown);
  }
  EXPECT_EQ(TimelineSyncIssueBanner::textKey(TranscriptSyncError::persistenceFailed), "timeline.sync.unsaved");
  EXPECT_EQ(TimelineSyncIssueBanner::textKey(TranscriptSyncError::cancelled), "timeline.sync.incomplete");
  EXPECT_EQ(TimelineSyncIssueBanner::textKey(TranscriptSyncError::staleRead), "timeline.sync.incomplete");
}

TEST(TimelineSyncIssueBanner, TheRetryPrefersAFailedOlderLoad) {
  struct Case {
    const char* name;
    bool sync;
    bool older;
    bool olderFailed;
    int syncs;
    int loads;
  };
  // The failure flag matters when both actions exist. With one action that one runs, and with none
  // run() is still called below and must do nothing.
  const Case cases[] = {
      {"older failed: the older page", true, true, true, 0, 1},
      {"older fine: the sync", true, true, false, 1, 0},
      {"only older: whatever it says", false, true, false, 0, 1},
      {"neither: no button", false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paged p;
    int syncs = 0;
    TimelineSyncIssueBanner::Retry::Options options;
    if (c.sync) options.retrySync = [&syncs]() -> support::Task<void> {
      ++syncs;
      co_return;
    };
    if (c.older) options.loadOlder = p.fetch(milliseconds(10), {});
    options.didFailLoadingOlder = [&] { return c.olderFailed; };
    options.olderPages = p.pages;
    TimelineSyncIssueBanner::Retry retry(std::move(options));
    EXPECT_EQ(retry.offered(), c.sync || c.older);
    auto task = support::spawn(p.ioc.get_executor(), [&]() { return retry.run(); });
    // Covers the 10 ms fetch and the minimum loading time, so an older load has ended before the
    // counts are read and the fixture is destroyed.
    p.pass(milliseconds(450));
    EXPECT_EQ(syncs, c.syncs);
    EXPECT_EQ(p.fetches, c.loads);
  }
}

}  // namespace older_pages_test
}  // namespace varn::timeline
