// The resync signal broadcaster: the book of owed recoveries, the copies to
// subscribers, stop, and the suppression binder, over a real engine.

#include <gtest/gtest.h>

#include "connector/engine/engine_queries.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/resync_signal_broadcaster.h"
#include "connector/engine/tests/engine_fakes.h"

namespace resync_signal_broadcaster_test {

using namespace engine_fakes;
using namespace varn;

ResyncSignal gap(const support::Uuid& conn, std::uint32_t first, std::uint32_t last) {
  return ResyncSignal{conn, resync_trigger::SeqGap{first, last}};
}
ResyncSignal request(const support::Uuid& conn) { return ResyncSignal{conn, resync_trigger::ResyncRequest{}}; }
// Names no connection, so it is owed once for the whole engine and collected with
// takePendingPeriodic, apart from the recoveries booked per session.
ResyncSignal periodic() { return ResyncSignal{std::nullopt, resync_trigger::Periodic{}}; }

// A signal naming the one live session of a case; the booked state is then
// compared with what the case expects.
struct BookCase {
  const char* name;
  // Signals to fan out before anything is taken.
  std::vector<std::function<ResyncSignal(const support::Uuid&)>> before;
  bool takeBetween;  // take the pending recoveries (making one active) after `before`
  std::vector<std::function<ResyncSignal(const support::Uuid&)>> after;
  // Checked before pendingRequest, so a case with a gap expects exactly that gap. With no gap and
  // pendingRequest false, the case expects nothing pending.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pendingGap;
  bool pendingRequest;
};

TEST(ResyncSignalBroadcaster, BooksRecoveriesOverTheTable) {
  // g and r return makers instead of finished signals, because the connection id exists only once
  // a case has added its own session.
  const auto g = [](std::uint32_t a, std::uint32_t b) {
    return [a, b](const support::Uuid& c) { return gap(c, a, b); };
  };
  const auto r = [](const support::Uuid& c) { return request(c); };
  // Pending gaps merge into the smallest range covering both: 20 to 22 with 5 to 6 becomes 5 to
  // 22, including the numbers between that neither gap named. Against an active recovery nothing
  // is merged or trimmed: with 5 to 9 active, 6 to 8 is already covered and dropped, while 8 to 12
  // sticks out and is booked whole, not cut to 10 to 12.
  const std::vector<BookCase> cases = {
      {"overlapping gaps fold into one", {g(5, 9), g(7, 12)}, false, {}, std::pair{5u, 12u}, false},
      {"disjoint gaps span both", {g(20, 22), g(5, 6)}, false, {}, std::pair{5u, 22u}, false},
      {"a gap inside the active one records nothing", {g(5, 9)}, true, {g(6, 8)}, std::nullopt, false},
      {"a gap past the active one is pending unchanged", {g(5, 9)}, true, {g(8, 12)}, std::pair{8u, 12u}, false},
      {"a request with nothing owed is pending", {}, false, {r}, std::nullopt, true},
      {"a request beside a pending gap records nothing", {g(1, 2)}, false, {r}, std::pair{1u, 2u}, false},
      {"a request beside an active recovery records nothing", {g(1, 2)}, true, {r}, std::nullopt, false},
      {"a gap replaces a pending request", {r}, false, {g(3, 4)}, std::pair{3u, 4u}, false},
      {"the largest sequence numbers compare unsigned", {g(0xFFFFFFF0u, 0xFFFFFFFFu)}, true,
       {g(0xFFFFFFF1u, 0xFFFFFFFEu)}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const support::Uuid conn = addSession(h.core()).connID;
    auto broadcaster = ResyncSignalBroadcaster::make(h.engine->core(), 16);
    for (const auto& make : c.before) broadcaster->fanOut(make(conn));
    if (c.takeBetween) {
      // Taking moves the recovery from pending to active, which is what the signals in `after` are
      // then measured against.
      ASSERT_EQ(broadcaster->takePendingRecoveries().size(), 1u);
    }
    for (const auto& make : c.after) broadcaster->fanOut(make(conn));
    // Looks at the book without taking, so the recovery stays pending and an active one is not
    // reported here.
    const std::optional<ResyncSignal> pending = broadcaster->pendingRecovery(conn);
    if (c.pendingGap) {
      EXPECT_EQ(pending, gap(conn, c.pendingGap->first, c.pendingGap->second));
    } else if (c.pendingRequest) {
      EXPECT_EQ(pending, request(conn));
    } else {
      EXPECT_EQ(pending, std::nullopt);
    }
  }
}

TEST(ResyncSignalBroadcaster, EverySignalReachesSubscribersAndOnlyLiveSessionsAreBooked) {
  Harness h;
  const support::Uuid live = addSession(h.core()).connID;
  const support::Uuid gone = support::Uuid::random();
  auto broadcaster = ResyncSignalBroadcaster::make(h.engine->core(), 16);
  auto stream = broadcaster->subscribers();
  // One signal for each way through the book: a gap that gets taken, a gap inside it, a gap for a
  // connection with no session, and a periodic signal. All four must still reach the subscriber.
  const std::vector<ResyncSignal> sent = {gap(live, 5, 9), gap(live, 6, 8), gap(gone, 1, 1), periodic()};
  broadcaster->fanOut(sent[0]);
  // Makes 5 to 9 active before the rest go out, so 6 to 8 falls inside it and leaves nothing
  // pending for the live session.
  ASSERT_EQ(broadcaster->takePendingRecoveries(), std::vector<ResyncSignal>{sent[0]});
  for (std::size_t i = 1; i < sent.size(); ++i) broadcaster->fanOut(sent[i]);
  EXPECT_EQ(broadcaster->pendingRecovery(gone), std::nullopt);
  EXPECT_EQ(broadcaster->pendingRecovery(live), std::nullopt);
  EXPECT_TRUE(broadcaster->takePendingPeriodic());
  // Periodic work is a flag cleared by taking it, so a second take finds nothing.
  EXPECT_FALSE(broadcaster->takePendingPeriodic());
  // The closure holds the captured reference and must outlive the coroutine it starts; run
  // finishes the task within this same expression, before the temporary closure goes.
  auto received = h.run([&stream]() -> support::Task<std::vector<ResyncSignal>> {
    std::vector<ResyncSignal> out;
    for (int i = 0; i < 4; ++i) out.push_back(*co_await stream.next());
    co_return out;
  }());
  EXPECT_EQ(received, sent);

  // The session ends: its active recovery vanishes at the next fan-out.
  h.core().withState([&](EngineBox& box) { box.sessions.erase(live); });
  // A signal that names no connection is enough, so the fan-out checks the book against the live
  // sessions whatever the signal is about.
  broadcaster->fanOut(periodic());
  EXPECT_EQ(broadcaster->activeRecovery(live), std::nullopt);
}

TEST(ResyncSignalBroadcaster, AnActiveRecoveryHoldsBackItsConnectionUntilFinished) {
  Harness h;
  support::Uuid a = addSession(h.core()).connID;
  support::Uuid b = addSession(h.core()).connID;
  // The ids can fall in either order, and the swap fixes which one is a. Recoveries are taken in
  // order of the id's text, not of arrival: b is signalled first below, yet a comes out first.
  if (b.text() < a.text()) std::swap(a, b);  // a sorts first
  auto broadcaster = ResyncSignalBroadcaster::make(h.engine->core(), 16);
  broadcaster->fanOut(gap(b, 1, 2));
  broadcaster->fanOut(gap(a, 1, 2));
  EXPECT_EQ(broadcaster->takePendingRecoveries(), (std::vector<ResyncSignal>{gap(a, 1, 2), gap(b, 1, 2)}));
  // Both connections have 1 to 2 active by now, so 7 to 9 is booked for each but held back until
  // that connection's own recovery finishes.
  broadcaster->fanOut(gap(a, 7, 9));
  broadcaster->fanOut(gap(b, 7, 9));
  broadcaster->finishRecovery(gap(b, 1, 2));
  EXPECT_EQ(broadcaster->takePendingRecoveries(), std::vector<ResyncSignal>{gap(b, 7, 9)});
  // A finish naming another range leaves the active recovery in place.
  broadcaster->finishRecovery(gap(a, 1, 3));
  EXPECT_EQ(broadcaster->takePendingRecoveries(), std::vector<ResyncSignal>{});
  // The finish must equal the active signal, range included. This one matches, so the 7 to 9
  // waiting for a is released.
  broadcaster->finishRecovery(gap(a, 1, 2));
  EXPECT_EQ(broadcaster->takePendingRecoveries(), std::vector<ResyncSignal>{gap(a, 7, 9)});
}

TEST(ResyncSignalBroadcaster, AnIdleSubscriberKeepsTheNewestSignalsAndTheBookKeepsTheWork) {
  Harness h;
  const support::Uuid conn = addSession(h.core()).connID;
  auto broadcaster = ResyncSignalBroadcaster::make(h.engine->core(), ResyncSignalBroadcaster::defaultBufferSize);
  auto stream = broadcaster->subscribers();
  broadcaster->start();
  broadcaster->start();  // once only
  // Publishes 0 to 1, 10 to 11 and so on up to 190 to 191, all before the poll lets the pump and
  // the subscriber run.
  for (std::uint32_t i = 0; i < 20; ++i) h.core().publishResync(gap(conn, 10 * i, 10 * i + 1));
  h.poll();
  auto received = h.run([&stream]() -> support::Task<std::vector<ResyncSignal>> {
    std::vector<ResyncSignal> out;
    // Exactly as many reads as the buffer holds; one more would wait for a signal that does not
    // come.
    for (int i = 0; i < 16; ++i) out.push_back(*co_await stream.next());
    co_return out;
  }());
  std::vector<ResyncSignal> newest;
  // Twenty signals into a buffer of 16 push out the oldest four, so the first one left is i = 4,
  // the gap 40 to 41.
  for (std::uint32_t i = 4; i < 20; ++i) newest.push_back(gap(conn, 10 * i, 10 * i + 1));
  EXPECT_EQ(received, newest);
  // Every dropped signal's work is still owed, folded into one recovery.
  EXPECT_EQ(broadcaster->takePendingRecoveries(), std::vector<ResyncSignal>{gap(conn, 0, 191)});
  broadcaster->stop();
}

TEST(ResyncSignalBroadcaster, StopIsFinal) {
  Harness h;
  const support::Uuid conn = addSession(h.core()).connID;
  // A size of 0 is raised to 1, so a subscriber can still hold the newest signal.
  auto broadcaster = ResyncSignalBroadcaster::make(h.engine->core(), 0);
  EXPECT_EQ(broadcaster->bufferSize(), 1u);
  auto before = broadcaster->subscribers();
  broadcaster->fanOut(request(conn));
  broadcaster->fanOut(periodic());
  broadcaster->stop();
  // Stop empties the book: the request and the periodic signal sent just before it are no longer
  // owed.
  EXPECT_EQ(broadcaster->takePendingRecoveries(), std::vector<ResyncSignal>{});
  EXPECT_FALSE(broadcaster->takePendingPeriodic());
  broadcaster->fanOut(request(conn));
  EXPECT_EQ(broadcaster->pendingRecovery(conn), std::nullopt);
  auto after = broadcaster->subscribers();
  // The subscription of before the stop ends; one taken after is born ended.
  EXPECT_EQ(h.run([&after]() -> support::Task<std::optional<ResyncSignal>> { co_return co_await after.next(); }()),
            std::nullopt);
  // The loop ends only because stop ended the stream. Two signals went into a buffer of one, so at
  // most one is left to read, and the check also accepts none.
  const auto drained = h.run([&before]() -> support::Task<int> {
    int count = 0;
    while (co_await before.next()) ++count;
    co_return count;
  }());
  EXPECT_LE(drained, 1);
  // Start after stop starts no pump: the engine's signals stay unread.
  broadcaster->start();
  // Were a pump running, this signal would set the periodic flag checked below.
  h.core().publishResync(periodic());
  h.poll();
  EXPECT_FALSE(broadcaster->takePendingPeriodic());
}

TEST(ResyncSignalBroadcaster, TheBinderExtendsPushSuppressionAtEverySignal) {
  Harness h;
  auto broadcaster = ResyncSignalBroadcaster::make(h.engine->core(), 16);
  // Each signal the binder hears opens or extends a window of 5 seconds.
  ResyncSuppressionBinder binder(broadcaster, 5);
  broadcaster->start();
  EXPECT_FALSE(h.engine->isPushSuppressionActive());
  h.core().publishResync(periodic());
  h.poll();
  EXPECT_TRUE(h.engine->isPushSuppressionActive());
  // The second signal comes at 4 s and moves the end from 5 s to 9 s. Suppression therefore still
  // holds at 8 s, when the first window alone would be over, and has ended at 10 s.
  h.advance(std::chrono::seconds(4));
  h.core().publishResync(periodic());
  h.poll();
  h.advance(std::chrono::seconds(4));
  EXPECT_TRUE(h.engine->isPushSuppressionActive());  // extended from the second signal
  h.advance(std::chrono::seconds(2));
  EXPECT_FALSE(h.engine->isPushSuppressionActive());
  // The broadcaster keeps running, so the quiet after this shows that the binder no longer acts on
  // signals.
  binder.stop();
  h.core().publishResync(periodic());
  h.poll();
  EXPECT_FALSE(h.engine->isPushSuppressionActive());
  broadcaster->stop();
}

}  // namespace resync_signal_broadcaster_test
