/*
 * Drives a gate that runs the load of an older page, records how it came out and keeps a reading
 * anchor for the rows it brought. The fixture joins the gate to a hand-polled io_context and a
 * manual clock, so a load moves on only when a test polls. Later tests set inFlight,
 * gestureRevision and the anchor straight on the gate and check its decisions without running a
 * coroutine. The anchor tests take generations and row owners from a real presentation context,
 * since an anchor holds for one generation and one gesture revision.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "support/task_handle.h"
#include "timeline/older_refresh_gate.h"
#include "timeline/tests/presentation_test_support.h"

namespace varn::timeline {
namespace older_refresh_gate_test {

using namespace presentation_support;
using Result = TimelineOlderRefreshGate::Result;
using Anchor = TimelineOlderRefreshGate::ReadingAnchor;

struct Gated {
  Gated() : clock(std::make_shared<support::ManualClock>()), gate(TimelineOlderRefreshGate::make(ioc.get_executor())) {}

  // A load that waits `takes` on the clock, counting how it ended.
  std::function<support::Task<void>()> load(std::chrono::seconds takes) {
    // A coroutine lambda reads its captures through the closure object, so the returned function
    // has to outlive the load it started.
    return [this, takes]() -> support::Task<void> {
      ++loads;
      co_await clock->sleep(takes);
      // Reached only when the sleep ends normally; a load cancelled in its sleep leaves this count
      // alone.
      ++finishedLoads;
    };
  }
  support::TaskHandle<void> run(std::function<support::Task<void>()> body) {
    return support::spawn(ioc.get_executor(), [this, body = std::move(body)]() -> support::Task<void> {
      co_await gate->runPageLoad(body);
      // Counts runPageLoad coming back without an exception, which it also does for a cancelled
      // load.
      ++returned;
    });
  }
  void poll() {
    // An io_context that ran out of work stays stopped, and poll would then return at once without
    // running anything.
    ioc.restart();
    ioc.poll();
  }
  void pass(std::chrono::seconds by) {
    // The clock moves first, so that sleepers it wakes can run in the same call.
    clock->advance(by);
    poll();
  }

  // Must stay declared before gate: members are initialised in declaration order, and the gate is
  // made from this executor.
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock;
  std::shared_ptr<TimelineOlderRefreshGate> gate;
  int loads = 0;
  int finishedLoads = 0;
  int returned = 0;
};

TEST(OlderRefreshGate, CancellingAFreshGateDoesNothing) {
  Gated g;
  g.gate->cancelPageLoad();
  EXPECT_FALSE(g.gate->hasPageLoad());
  EXPECT_FALSE(g.gate->pendingReadingAnchor);
}

TEST(OlderRefreshGate, ACancelledLoadRunsThePresentationDropsTheAnchorAndReturnsWhenTheLoadDoes) {
  Gated g;
  g.run(g.load(std::chrono::seconds(5)));
  g.poll();
  ASSERT_TRUE(g.gate->hasPageLoad());
  std::vector<std::string> order;
  g.gate->pendingPagePresentation = [&] { order.push_back("presented"); };
  g.gate->pendingReadingAnchor = Anchor{"m", 1, support::Uuid::random(), 0, 0};
  g.gate->cancelPageLoad();
  // Checked before any poll, so the presentation has to run inside cancelPageLoad itself and not
  // when the task unwinds.
  EXPECT_EQ(order, (std::vector<std::string>{"presented"}));
  EXPECT_FALSE(g.gate->pendingPagePresentation);
  EXPECT_FALSE(g.gate->pendingReadingAnchor);
  EXPECT_TRUE(g.gate->hasPageLoad());  // held until the task ends
  g.poll();
  EXPECT_EQ(g.finishedLoads, 0);  // it stopped at its await
  EXPECT_EQ(g.returned, 1);
  EXPECT_FALSE(g.gate->hasPageLoad());
}

TEST(OlderRefreshGate, ALoadThatOutlivesASecondOneLeavesTheSecondCancellable) {
  Gated g;
  g.run(g.load(std::chrono::seconds(1)));
  g.poll();
  // Both sleeps start at clock zero, one due at 1 second and the other at 5. The advance by 1 ends
  // the first only, and its cleanup must not drop the gate's hold on the second.
  g.run(g.load(std::chrono::seconds(5)));
  g.poll();
  g.pass(std::chrono::seconds(1));  // the first ends while the second still runs
  EXPECT_EQ(g.returned, 1);
  ASSERT_TRUE(g.gate->hasPageLoad());
  g.gate->cancelPageLoad();
  g.poll();
  EXPECT_EQ(g.returned, 2);
  // The second load was stopped 1 second into its 5, so it returned without finishing.
  EXPECT_EQ(g.finishedLoads, 1);
}

TEST(OlderRefreshGate, AFailedLoadStillReleasesTheTaskAndComesOut) {
  Gated g;
  bool failed = false;
  support::spawn(g.ioc.get_executor(), [&]() -> support::Task<void> {
    try {
      co_await g.gate->runPageLoad([]() -> support::Task<void> {
        throw std::runtime_error("the page could not be read");
        // Never reached, but it makes the lambda a coroutine: the exception then comes out of the
        // awaited task and not out of the call that creates it.
        co_return;
      });
    } catch (const std::runtime_error&) {
      failed = true;
    }
  });
  g.poll();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(g.gate->hasPageLoad());
}

TEST(OlderRefreshGate, OutcomesReleaseTheGateAndOnlyARetryOrACancelWaitsForTheNextGesture) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<bool> canLoadOlder;
    Result result;
  };
  // A changed id decides first: m5 to m1 is loaded even though canLoadOlder is false. With equal
  // ids only a definite false means exhausted; true and nullopt both give retry, so an unknown
  // answer is not taken for the end of history.
  const Case cases[] = {
      {"rows came", "m5", "m1", false, Result::loaded},
      {"nothing, more may come", "m5", "m5", true, Result::retry},
      {"nothing, and no query to ask", "m5", "m5", std::nullopt, Result::retry},
      {"nothing, and no more history", "m5", "m5", false, Result::exhausted},
      {"an empty list stays empty", std::nullopt, std::nullopt, false, Result::exhausted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gated g;
    g.gate->inFlight = true;
    const Result result = TimelineOlderRefreshGate::classify(c.before, c.after, c.canLoadOlder);
    EXPECT_EQ(result, c.result);
    g.gate->finish(result);
    EXPECT_FALSE(g.gate->inFlight);
    // Set for a retry too, so retryOnNextGesture is what tells the outcomes apart afterwards.
    EXPECT_TRUE(g.gate->consumed);
    EXPECT_EQ(g.gate->retryOnNextGesture, result == Result::retry);
  }
  Gated cancelled;
  cancelled.gate->inFlight = true;
  cancelled.gate->finishCancelled();
  EXPECT_FALSE(cancelled.gate->inFlight);
  EXPECT_TRUE(cancelled.gate->retryOnNextGesture);
}

TEST(OlderRefreshGate, TheNextDragRetriesOnceAndNotWhileALoadRuns) {
  Gated g;
  TimelineOlderScrollSample drag;
  drag.userDriven = true;
  drag.gestureBegan = true;
  EXPECT_FALSE(g.gate->noteScroll(drag));  // nothing to retry
  EXPECT_EQ(g.gate->gestureRevision, 1u);

  g.gate->inFlight = true;
  g.gate->finish(Result::retry);
  TimelineOlderScrollSample moving = drag;
  moving.gestureBegan = false;
  EXPECT_FALSE(g.gate->noteScroll(moving));  // the same drag goes on
  TimelineOlderScrollSample programmatic = drag;
  programmatic.userDriven = false;
  EXPECT_FALSE(g.gate->noteScroll(programmatic));
  g.gate->inFlight = true;  // another load started meanwhile
  // Refused because of inFlight, yet the pending retry is not used up: the same sample gets it
  // below once the flag is cleared.
  EXPECT_FALSE(g.gate->noteScroll(drag));
  g.gate->inFlight = false;
  EXPECT_TRUE(g.gate->noteScroll(drag));
  EXPECT_FALSE(g.gate->noteScroll(drag));  // once
  // Four of the six samples were user driven and began a gesture, and each counted, even the one
  // refused during a load. The moving and the programmatic sample did not.
  EXPECT_EQ(g.gate->gestureRevision, 4u);
}

// The reading points are measured when the load starts; the rows come when
// it ends. A page that comes late, in another screenful or after the reader
// moved by hand, keeps no place: its anchor could only move the reader.
TEST(OlderRefreshGate, AnAnchorIsKeptOnlyInTheScreenfulItsPointsWereMeasuredIn) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.layout({{"m4", 200}, {"m5", 300}}, -150);
  Gated g;
  // A point is the viewport's top minus the row's top: m4 starts at -150 and gives 150, m5 starts
  // 200 lower at 50 and gives -50.
  const std::vector<ReadingPoint> points = f.context->olderPageReadingPoints(g.gate->pullMinimumOffsetY);
  ASSERT_EQ(points, (std::vector<ReadingPoint>{{"m4", 150}, {"m5", -50}}));
  const support::Uuid measuredIn = f.context->visibleGeneration();
  const std::uint64_t revision = g.gate->gestureRevision;
  const auto owner = [&](const std::string& id) { return f.context->displayOwner(id); };
  // Leaves out m4, so its point has to be passed over although it comes first.
  const auto shown = [](const std::string& id) { return id == "m5" || id == "m1"; };

  // The screenful changed while the page loaded.
  f.context->setActive(false);
  f.context->setActive(true);
  g.gate->retainAnchor(Result::loaded, points, measuredIn, f.context->visibleGeneration(), revision, owner, shown, 9);
  EXPECT_FALSE(g.gate->pendingReadingAnchor);

  // The reader dragged while it loaded.
  const support::Uuid current = f.context->visibleGeneration();
  // Raised by hand as a new drag would raise it. Both generations passed below are equal, so the
  // revision alone refuses the anchor.
  g.gate->gestureRevision = revision + 1;
  g.gate->retainAnchor(Result::loaded, points, current, current, revision, owner, shown, 9);
  EXPECT_FALSE(g.gate->pendingReadingAnchor);

  // In time: the first point still shown wins (m4 was replaced).
  g.gate->retainAnchor(Result::loaded, points, current, current, revision + 1, owner, shown, 9);
  EXPECT_EQ(g.gate->pendingReadingAnchor, (Anchor{"m5", -50, current, revision + 1, 9}));
  EXPECT_EQ(g.gate->anchorFor(current), g.gate->pendingReadingAnchor);
  // A consumer in a later screenful is not handed it.
  f.context->setActive(false);
  EXPECT_FALSE(g.gate->anchorFor(f.context->visibleGeneration()));
}

TEST(OlderRefreshGate, AMergedMessagesAnchorNamesTheRowThatShowsIt) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setDisplayOwners({{"inner", "row"}});
  Gated g;
  const support::Uuid now = f.context->visibleGeneration();
  const auto owner = [&](const std::string& id) { return f.context->displayOwner(id); };
  // The predicate accepts only "row", so the owner must be looked up before asking whether the
  // message is shown; asking about "inner" would keep nothing.
  g.gate->retainAnchor(Result::loaded, {{"inner", 12}}, now, now, 0, owner,
                       [](const std::string& id) { return id == "row"; }, 3);
  ASSERT_TRUE(g.gate->pendingReadingAnchor);
  EXPECT_EQ(g.gate->pendingReadingAnchor->id, "row");
  // Cleared so that an anchor found after the next call could only have come from that call.
  g.gate->pendingReadingAnchor.reset();
  g.gate->retainAnchor(Result::retry, {{"inner", 12}}, now, now, 0, owner, [](const std::string&) { return true; }, 3);
  EXPECT_FALSE(g.gate->pendingReadingAnchor);  // no rows came
}

}  // namespace older_refresh_gate_test
}  // namespace varn::timeline
