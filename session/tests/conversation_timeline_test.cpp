/*
 * Checks what a ConversationTimeline shows, refuses and reports when live changes, history
 * batches, cached pages, host pages, jumps and restores reach it. A fixture pairs it with a
 * scripted cache and a scripted host on one io_context, so a load advances when a test pumps that
 * context and can be parked at a switch. Changes go in through apply and take effect at once;
 * loads go in as coroutine tasks; results are read back from slice() and the state getters.
 * Parking a load lets a test place a cancel, a history replacement or a second jump in the middle
 * of it. Positions are a scope and a value, written s:5 in the comments.
 */
#include "session/conversation_timeline.h"

#include <gtest/gtest.h>

#include <atomic>

#include "domain/history_replacement.h"
#include "domain/step_group.h"
#include "domain/tolm_snapshot.h"
#include "domain/tolm_change.h"
#include "session/tests/session_test_support.h"
#include "session/tests/timeline_test_support.h"
#include "support/tests/expect_raises.h"

namespace conversation_timeline_test {

using namespace varn::domain;
using varn::session::ConversationTimeline;
using varn::session::NavigationStateError;
using varn::session::ThreadReadingMode;
using varn::session::ThreadReadingState;
using varn::session::testing::at;
using varn::session::testing::patchCall;
using varn::session::testing::positioned;
using varn::session::testing::textMessage;
using varn::session::timeline_testing::FakeCache;
using varn::session::timeline_testing::FakeRemote;
using varn::session::timeline_testing::remotePage;
using varn::session::timeline_testing::start;
using varn::session::timeline_testing::Switch;
using varn::support::testing::finishedValue;
using varn::support::testing::pump;

// The thread that the timelines here belong to. Its agent is "a1", so messages, turns and step
// groups made for "a2" stand for another thread and must stay out of the window.
const ConversationKey kKey{"h", "a1"};

// Both ends are included and the id is the scope followed by the value: thread("e2", 0, 1) gives
// "e20" and "e21" at e2:0 and e2:1. Read such an id as scope plus value, not as one number.
std::vector<ChatMessage> thread(const std::string& scope, int from, int to, const std::string& agent = "a1") {
  std::vector<ChatMessage> out;
  for (int v = from; v <= to; ++v) out.push_back(positioned(scope + std::to_string(v), agent, scope, v));
  return out;
}

// Keeps the order of the input, so comparing the result checks both which messages are present and
// how they are sorted.
std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// The proof a denied call's canonical message carries for its legacy copies
// at s:5, seen running at `running`.
FileDenialAliasProof denial(std::string callID, TextSet legacy, std::optional<TranscriptCoordinate> running) {
  // The alias call id is "permission-" plus the canonical call id. Legacy copies in these tests
  // therefore carry "permission-call" and sit at s:5; with another call id they would not match
  // the proof.
  return FileDenialAliasProof{callID, "permission-" + callID, at("s", 5), std::move(legacy), std::move(running)};
}

// Numbered pieces of a streamed text, and the canonical message folding 1 to 3.
ChatMessage piece(int n) {
  // The position value equals the number in the id, so seg-2 is at s:2 and pieces sort in the
  // order of the text.
  ChatMessage m = positioned("seg-" + std::to_string(n), "a1", "s", n);
  m.parts = {MessagePart::text("thought " + std::to_string(n), true)};
  return m;
}
// The merge keeps the id and position of piece 1, and its range {1, 3} with the prefix "seg-"
// covers seg-1, seg-2 and seg-3. It can thus collide by id with a plain seg-1 and also stand for
// pieces with other ids.
ChatMessage mergedPieces() {
  ChatMessage m = piece(1);
  m.identityMerge = TranscriptIdentityMerge{"a1", "seg-1", at("s", 1), "seg-", {{1, 3}}, std::nullopt};
  return m;
}

// The result points into the window's own list, so it must be read before the next change to the
// timeline. Null means that no message with this id is shown.
const ChatMessage* shown(const ConversationTimeline& t, const std::string& id) {
  for (const auto& m : t.slice().messages) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// One timeline with everything it depends on. Without the remote the timeline gets no host loader
// at all, which differs from a host that has nothing more to give. The default page size of 3 is
// what most expected windows below are worked out from.
struct Timeline {
  explicit Timeline(bool withRemote = true, std::int64_t pageSize = 3) : cache(std::make_shared<FakeCache>()) {
    timeline = std::make_unique<ConversationTimeline>(
        kKey, cache, withRemote ? std::optional<ConversationTimeline::RemoteLoader>(remote.loader()) : std::nullopt,
        pageSize, ioc.get_executor());
    // Subscribed in the constructor's body, when all members already exist, so the callback can
    // append to `published` from its first call.
    timeline->observe([this](ConversationTimeline::Member member) { published.push_back(member); });
  }
  template <class T>
  T run(varn::support::Task<T> task) {
    // Spawns the task on the fixture's context and pumps until it is finished, then hands on its
    // value or rethrows its error. That is why EXPECT_THROW can wrap a run() directly. Tests that
    // need a load to stay unfinished call start() themselves.
    return finishedValue(ioc, start(ioc, std::move(task)));
  }
  void run(varn::support::Task<void> task) { finishedValue(ioc, start(ioc, std::move(task))); }
  int count(ConversationTimeline::Member member) const {
    return static_cast<int>(std::count(published.begin(), published.end(), member));
  }

  boost::asio::io_context ioc;
  std::shared_ptr<FakeCache> cache;
  FakeRemote remote;
  std::unique_ptr<ConversationTimeline> timeline;
  std::vector<ConversationTimeline::Member> published;
};

TEST(ConversationTimeline, ANewTimelineIsAnEmptyLiveWindow) {
  Timeline withRemote;
  // The starting state already reads as Unavailable, yet an older load is allowed because there is
  // a host to ask. The same question answers false for a timeline built without a remote and with
  // nothing cached read yet.
  const auto& t = *withRemote.timeline;
  EXPECT_TRUE(t.slice().messages.empty());
  EXPECT_TRUE(t.slice().isLive);
  EXPECT_TRUE(t.canLoadOlder());
  // -1 lies below the revisions that the restore test uses, so a first saved state is not mistaken
  // for an outdated one.
  EXPECT_EQ(t.readingRevision(), -1);
  EXPECT_EQ(t.remoteAvailability(), HistoryAvailability{availability::Unavailable{TranscriptSyncError::orderUnavailable}});
  EXPECT_FALSE(Timeline(false).timeline->canLoadOlder());

  // Both counters must move on a cancel even when no load is running. They are compared for being
  // different, not for a particular next value.
  const auto load = t.loadGeneration();
  const auto restoration = t.restorationGeneration();
  withRemote.timeline->cancelLoads();
  EXPECT_NE(t.loadGeneration(), load);
  EXPECT_NE(t.restorationGeneration(), restoration);
  // Drops what was published so far, so that the count below covers the setLive call alone.
  withRemote.published.clear();
  withRemote.timeline->setLive(true);
  EXPECT_EQ(withRemote.count(ConversationTimeline::Member::slice), 1);  // in place: told even without a change
}

TEST(ConversationTimeline, LiveUpdatesEnterTheWindowAndHistoryPagesDoNot) {
  Timeline f;
  auto& t = *f.timeline;
  // A page fetched for history reports its messages as a change too. Applying it must leave the
  // window alone, because the load that asked for the page is what places it.
  t.apply(change::MessagesUpserted{thread("s", 1, 2), MessageSource::historyPage});
  EXPECT_TRUE(t.slice().messages.empty());
  // Given in reverse order and mixed with a message of "a2": the window has to sort by position
  // and drop the other thread's message.
  t.apply(change::MessagesUpserted{{positioned("s2", "a1", "s", 2), positioned("s1", "a1", "s", 1),
                                    positioned("other", "a2", "s", 3)},
                                   MessageSource::live});
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"s1", "s2"}));
  // Has no position to sort by, so it goes after the positioned ones.
  t.apply(change::MessagesUpserted{{textMessage("loose", "a1", "x")}, MessageSource::live});
  EXPECT_EQ(ids(t.slice().messages).back(), "loose");

  // The same turn id is sent twice and must be replaced in its slot, not appended. With "t0" added
  // afterwards the list has 2 turns, and the first is still t1, now completed.
  ChatTurn first = varn::session::testing::turn("t1", "a1", TurnStatus::active);
  t.apply(change::TurnChanged{first});
  first.status = TurnStatus::completed;
  t.apply(change::TurnChanged{first});
  t.apply(change::TurnChanged{varn::session::testing::turn("t0", "a1", TurnStatus::active)});
  ASSERT_EQ(t.slice().turns.size(), 2u);
  EXPECT_EQ(t.slice().turns[0].status, TurnStatus::completed);

  // A retraction that names another thread is ignored even though the message id matches. Without
  // a thread name the id alone decides, and the count falls from 3 to 2.
  t.apply(change::LocalMessageRetracted{"loose", std::string("another thread")});
  EXPECT_EQ(t.slice().messages.size(), 3u);
  t.apply(change::LocalMessageRetracted{"loose"});
  EXPECT_EQ(t.slice().messages.size(), 2u);
}

TEST(ConversationTimeline, ALargeHistoryBatchIsWindowedWhileLive) {
  Timeline f(true, 3);
  auto& t = *f.timeline;
  // Shown before the batch arrives, so it must survive the cut although it is far from the newest
  // messages.
  t.apply(change::MessagesUpserted{{positioned("m50", "a1", "s", 50)}, MessageSource::live});
  const auto batch = thread("m", 0, 200);  // 201 messages; note ids m0 ... m200
  std::vector<ChatMessage> renamed;
  // The ids come out unchanged; what matters is the scope, which moves from "m" to "s". The batch
  // then shares an order with m50 at s:50, and its own m50 is the same message as the one shown.
  for (auto m : batch) {
    m.id = "m" + std::to_string(m.position->value);
    m.position->scope = "s";
    renamed.push_back(m);
  }
  EXPECT_TRUE(ConversationTimeline::isWindowedHistoryBatch(change::MessagesUpserted{renamed, MessageSource::history}));
  t.apply(change::MessagesUpserted{renamed, MessageSource::history});
  // The page size is 3, so of the 201 messages the last three enter, next to m50, which was
  // already there.
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"m50", "m198", "m199", "m200"}));
  // Leaves m0 to m199. Once the window is not live the batch is taken whole: 200 messages plus
  // m200, which is already shown, make 201.
  renamed.pop_back();
  t.setLive(false);
  t.apply(change::MessagesUpserted{renamed, MessageSource::history});
  EXPECT_EQ(t.slice().messages.size(), 201u);
}

TEST(ConversationTimeline, AHistoryReplacementRetiresItsEpochAndCancelsLoads) {
  Timeline f;
  auto& t = *f.timeline;
  t.apply(change::MessagesUpserted{thread("e1", 1, 2), MessageSource::live});
  ChatTurn old = varn::session::testing::turn("t1", "a1", TurnStatus::completed);
  // The version places the turn in epoch e1. A turn is retired through the scope of its version,
  // just as a message is through the scope of its position.
  old.version = at("e1", 1);
  t.apply(change::TurnChanged{old});
  const auto generation = t.loadGeneration();
  // Retires e1 in favour of e2 and brings the new epoch's first messages along. Nothing of e1 may
  // remain beside them, neither messages nor turns.
  TranscriptHistoryReplacement replacement{"a1", "e1", "e2", thread("e2", 0, 1), {}};
  t.apply(change::HistoryReplaced{replacement});
  EXPECT_NE(t.loadGeneration(), generation);
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"e20", "e21"}));
  EXPECT_TRUE(t.slice().turns.empty());
  // A late live message of the retired epoch. The timeline has to remember that e1 is gone, or old
  // content would come back into the new history.
  t.apply(change::MessagesUpserted{thread("e1", 3, 3), MessageSource::live});
  EXPECT_EQ(t.slice().messages.size(), 2u);
  const auto again = t.loadGeneration();
  // The same replacement once more must not count as a new one. If it moved the generation, every
  // repeat would cancel loads that belong to the current epoch.
  t.apply(change::HistoryReplaced{TranscriptHistoryReplacement{"a1", "e1", "e2", {}, {}}});
  EXPECT_EQ(t.loadGeneration(), again);
}

TEST(ConversationTimeline, OpenersInstallTheNewestCachedPage) {
  Timeline f;
  f.cache->messages = thread("s", 1, 5);
  f.cache->turnList = {varn::session::testing::turn("t", "a1", TurnStatus::completed)};
  // Five messages are cached and a page holds three, so s3 to s5 are installed and a cursor is
  // kept for s1 and s2, which are still unread.
  f.run(f.timeline->loadSeed());
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s3", "s4", "s5"}));
  EXPECT_EQ(f.timeline->slice().nextOlder, TimelineCursor{"i2"});
  EXPECT_EQ(f.timeline->slice().turns.size(), 1u);

  Timeline small;
  small.cache->messages = thread("s", 1, 5);
  // Limits of 0 and of the largest integer are turned down before the cache is read, as the call
  // count of 0 shows.
  EXPECT_FALSE(small.run(small.timeline->loadOpeningSeed(0)));
  EXPECT_FALSE(small.run(small.timeline->loadOpeningSeed(std::numeric_limits<std::int64_t>::max())));
  EXPECT_EQ(small.cache->historyCalls, 0);
  // All or nothing: with five messages cached, a limit of 4 answers false and leaves the window
  // empty, while a limit of 5 installs all five.
  EXPECT_FALSE(small.run(small.timeline->loadOpeningSeed(4)));
  EXPECT_TRUE(small.timeline->slice().messages.empty());
  EXPECT_TRUE(small.run(small.timeline->loadOpeningSeed(5)));
  EXPECT_EQ(small.timeline->slice().messages.size(), 5u);

  Timeline superseded;
  superseded.cache->messages = thread("s", 1, 5);
  // The switch parks the cache read, so the cancel lands while the load is under way. The load
  // must then finish without an error and without installing the page it had asked for.
  superseded.cache->holdNextHistory = std::make_shared<Switch>();
  auto hold = superseded.cache->holdNextHistory;
  auto seed = start(superseded.ioc, superseded.timeline->loadSeed());
  superseded.timeline->cancelLoads();
  hold->open();
  finishedValue(superseded.ioc, seed);
  EXPECT_TRUE(superseded.timeline->slice().messages.empty());
}

TEST(ConversationTimeline, AnEmptyCacheOpensFromTheHostAfterTheScreenIsReady) {
  Timeline f;
  // A cache read that fails is handled like an empty cache: the opening goes on to the host
  // instead of reporting the failure.
  f.cache->failHistory = true;
  f.remote.pages = {remotePage(thread("s", 8, 9), availability::More{"cur-1"})};
  bool presented = false;
  f.run(f.timeline->loadOpeningWindow([&]() -> varn::support::Task<void> {
    presented = true;
    co_return;
  }));
  EXPECT_TRUE(presented);
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s8", "s9"}));
  // The host's page does not lead to a read of cached turns. The single request carries no cursor,
  // so it asks for the newest page, and the cursor in the answer is kept for the next one.
  EXPECT_EQ(f.cache->turnsCalls, 0);
  ASSERT_EQ(f.remote.requests.size(), 1u);
  EXPECT_FALSE(f.remote.requests[0].remoteCursor);
  EXPECT_TRUE(f.timeline->hasRemoteProgress());
  EXPECT_EQ(f.timeline->lastRemoteCursor(), "cur-1");

  Timeline refused;
  refused.cache->messages = thread("s", 1, 2);
  // The co_return makes the lambda a coroutine, so the error is raised inside the awaited task. It
  // must reach the caller and leave the window empty, although two messages are in the cache.
  EXPECT_THROW(refused.run(refused.timeline->loadOpeningWindow([]() -> varn::support::Task<void> {
    varn::support::raise(NavigationStateError::invalidState, "screen gone");
    co_return;
  })),
               varn::support::Error);
  EXPECT_TRUE(refused.timeline->slice().messages.empty());
}

TEST(ConversationTimeline, OlderPagesComeFromTheCacheThenFromTheHost) {
  Timeline f;
  f.cache->messages = thread("s", 4, 8);
  f.run(f.timeline->loadSeed());
  // The seed took s6 to s8. The cache still has s4 and s5, so this load is answered from it with
  // no host request, and the missing cursor afterwards says that the cache is used up.
  f.run(f.timeline->loadOlder());
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s4", "s5", "s6", "s7", "s8"}));
  EXPECT_FALSE(f.timeline->slice().nextOlder);
  EXPECT_TRUE(f.remote.requests.empty());

  // A host page that repeats an id brings it once.
  f.remote.pages = {remotePage({positioned("s2", "a1", "s", 2), positioned("s3", "a1", "s", 3),
                                positioned("s3", "a1", "s", 3)},
                               availability::More{"r1"}),
                    remotePage({positioned("s1", "a1", "s", 1)}, availability::More{"r1"})};
  f.run(f.timeline->loadOlder());
  // The first host request has no cursor to continue from, so it is anchored at the oldest shown
  // message by both id and position. Later requests continue with the cursor from the last answer.
  EXPECT_EQ(f.remote.requests[0].beforeMessageID, "s4");
  EXPECT_EQ(f.remote.requests[0].beforePosition, at("s", 4));
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s2", "s3", "s4", "s5", "s6", "s7", "s8"}));
  EXPECT_TRUE(f.timeline->canLoadOlder());
  f.run(f.timeline->loadOlder());  // the same cursor again: no progress
  EXPECT_EQ(f.remote.requests[1].remoteCursor, "r1");
  // An answer that repeats the cursor it was asked with would make the loading go round in
  // circles. The page is dropped with its s1, the count stays at 7, and loading older is no longer
  // offered.
  EXPECT_EQ(f.timeline->remoteAvailability(),
            HistoryAvailability{availability::Unavailable{TranscriptSyncError::invalidCursor}});
  EXPECT_EQ(f.timeline->slice().messages.size(), 7u);
  EXPECT_FALSE(f.timeline->canLoadOlder());

  // A load called directly still reaches the host and can fail there. A sync error is kept as the
  // issue under its own code; an error of another kind is recorded as staleRead. In both cases the
  // error reaches the caller and the loading flag is cleared.
  f.remote.failure = varn::support::Error(TranscriptSyncError::capacityExceeded, "busy");
  EXPECT_THROW(f.run(f.timeline->loadOlder()), varn::support::Error);
  EXPECT_TRUE(f.timeline->didFailLoadingOlder());
  EXPECT_EQ(f.timeline->syncIssue(), TranscriptSyncError::capacityExceeded);
  f.remote.failure = varn::support::Error(NavigationStateError::invalidState, "other");
  EXPECT_THROW(f.run(f.timeline->loadOlder()), varn::support::Error);
  EXPECT_EQ(f.timeline->syncIssue(), TranscriptSyncError::staleRead);
  EXPECT_FALSE(f.timeline->isLoadingOlder());
}

TEST(ConversationTimeline, ALoadOvertakenByAHistoryReplacementAppliesNothing) {
  Timeline f;
  f.cache->messages = thread("e1", 1, 3);
  f.run(f.timeline->loadSeed());
  f.remote.pages = {remotePage(thread("e1", -2, 0), availability::Exhausted{})};
  // The seed read all three cached messages, so the next load goes to the host and parks there.
  f.remote.holdNext = std::make_shared<Switch>();
  auto hold = f.remote.holdNext;
  auto load = start(f.ioc, f.timeline->loadOlder());
  EXPECT_TRUE(f.timeline->isLoadingOlder());
  // Returns without an error and without a second request, so the two calls cannot bring the same
  // page twice.
  f.run(f.timeline->loadOlder());  // refused while one runs
  EXPECT_EQ(f.remote.requests.size(), 1u);
  f.timeline->apply(change::HistoryReplaced{TranscriptHistoryReplacement{"a1", "e1", "e2", thread("e2", 0, 0), {}}});
  // The replacement clears the flag at once, while the old load is still parked. A new load need
  // not wait for one whose result will be thrown away.
  EXPECT_FALSE(f.timeline->isLoadingOlder());
  hold->open();
  finishedValue(f.ioc, load);
  // The page of e1 arrives after the replacement and must add nothing. Its Exhausted answer must
  // not count as progress either, since it describes the retired history.
  EXPECT_EQ(ids(f.timeline->slice().messages), std::vector<std::string>{"e20"});
  EXPECT_FALSE(f.timeline->hasRemoteProgress());
}

// A caller on another executor cancelled at any step of an older page's
// load: the load ends cleanly (cancelled or done), nothing stays loading,
// and the next load runs. The hop onto the timeline's executor carries the
// cancellation through a signal of its own (co_spawn's forwarding read
// freed memory).
TEST(ConversationTimeline, ACallerCancelledAtAnyStepOfAnOlderLoadLeavesNothingBehind) {
  // k is the number of steps done before the cancel. At k = 0 the cancel comes before the caller
  // has run once; larger values move it through the hop, the parked request and the way back.
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    Timeline f;
    f.cache->messages = thread("s", 4, 8);
    f.run(f.timeline->loadSeed());
    f.run(f.timeline->loadOlder());  // the cache's pages are read: the next one comes from the host
    f.remote.pages = {remotePage({positioned("s3", "a1", "s", 3)}, availability::More{"r1"})};
    f.remote.holdNext = std::make_shared<Switch>();
    auto hold = f.remote.holdNext;
    boost::asio::io_context caller;
    std::atomic<bool> ended{false};
    auto load = varn::support::spawn(caller.get_executor(), [&]() -> varn::support::Task<void> {
      try {
        co_await f.timeline->loadOlder();
      } catch (const std::exception& e) {
        // Ending by cancellation and ending normally are both accepted, because at larger k the
        // load may be done before the cancel comes. Any other error fails the test.
        EXPECT_TRUE(varn::support::isCancellation(e)) << e.what();
      }
      ended = true;
    });
    // Runs at most one handler on each context per step, which keeps the cancel point
    // fine-grained. A context that ran out of work is stopped, and polling it does nothing until
    // restart() is called. The host's answer is released halfway: with k = 4 the switch opens in
    // step 2, and step 3 still runs before the cancel.
    for (int step = 0; step < k; ++step) {
      caller.restart();
      caller.poll_one();
      f.ioc.restart();
      f.ioc.poll_one();
      if (step == k / 2) hold->open();
    }
    load.cancel();
    // At k = 0 the loop above never opened the switch. Opening it here keeps both the cancelled
    // load and the next one from waiting on it.
    hold->open();
    // The bound turns a load that hangs into a failed assertion instead of an endless test. Both
    // contexts are needed, because the cancel starts on the caller's side and the load lives on
    // the timeline's.
    for (int step = 0; step < 1000 && !ended; ++step) {
      caller.restart();
      caller.poll();
      f.ioc.restart();
      f.ioc.poll();
    }
    ASSERT_TRUE(ended);
    EXPECT_FALSE(f.timeline->isLoadingOlder());
    // The real proof that nothing was left behind: a second load has to be accepted and to finish
    // on the same timeline.
    f.remote.pages = {remotePage({positioned("s2", "a1", "s", 2)}, availability::Exhausted{})};
    f.run(f.timeline->loadOlder());
    EXPECT_FALSE(f.timeline->isLoadingOlder());
  }
}

TEST(ConversationTimeline, JumpsFindTheirTargetInTheCacheOrFromTheHostAndFailCleanly) {
  Timeline f;
  f.cache->messages = thread("s", 1, 10);
  f.run(f.timeline->loadSeed());
  // The target is in the cache, so a page of three is put around it. The window leaves the live
  // end and reports that the latest window has to be fetched again; the host is not asked.
  f.run(f.timeline->jump("s2"));
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_FALSE(f.timeline->slice().isLive);
  EXPECT_TRUE(f.timeline->needsLatestWindow());
  EXPECT_FALSE(f.timeline->hasRemoteProgress());

  // Arrives while the window shows old history. The test does not put s11 into the cache, so the
  // way back must combine the newest cached page with live messages received in the meantime.
  f.timeline->apply(change::MessagesUpserted{{positioned("s11", "a1", "s", 11)}, MessageSource::live});
  EXPECT_TRUE(f.run(f.timeline->returnToLatestWindow()));
  EXPECT_TRUE(f.timeline->slice().isLive);
  EXPECT_FALSE(f.timeline->needsLatestWindow());
  EXPECT_EQ(ids(f.timeline->slice().messages).back(), "s11");  // the live message stays

  f.remote.pages = {remotePage(thread("r", 1, 2), availability::More{"c1"}),
                    remotePage({positioned("deep", "a1", "r", 0)}, availability::More{"c2"})};
  // The cache does not have the target, so the host is walked from before s1, the oldest cached
  // message, and then on with c1. Pages passed on the way are not shown: r1 and r2 stay out and
  // the window is the page that holds the target.
  f.run(f.timeline->jump("deep"));
  EXPECT_EQ(ids(f.timeline->slice().messages), std::vector<std::string>{"deep"});
  EXPECT_EQ(f.remote.requests[0].beforeMessageID, "s1");
  EXPECT_EQ(f.remote.requests[1].remoteCursor, "c1");
  EXPECT_TRUE(f.timeline->hasRemoteProgress());
  EXPECT_EQ(f.timeline->lastRemoteCursor(), "c2");

  // A jump that finds nothing must leave the whole slice as it was, not just the messages, and
  // record the error so that it can be shown.
  const auto before = f.timeline->slice();
  f.remote.pages = {remotePage({}, availability::Exhausted{})};
  ASSERT_RAISES(NavigationStateError::targetUnavailable, f.run(f.timeline->jump("nowhere")));
  EXPECT_EQ(f.timeline->restorationError(), NavigationStateError::targetUnavailable);
  EXPECT_EQ(f.timeline->slice(), before);
}

TEST(ConversationTimeline, ASupersededJumpNeverTouchesTheWindow) {
  Timeline f;
  f.cache->messages = thread("s", 1, 10);
  // The first jump is parked in its cache read while the second runs to its end. When the first
  // resumes it must see that it is outdated; otherwise s1 to s3 would replace the window around
  // s9. It ends without an error.
  f.cache->holdNextAround = std::make_shared<Switch>();
  auto hold = f.cache->holdNextAround;
  auto first = start(f.ioc, f.timeline->jump("s2"));
  f.run(f.timeline->jump("s9"));
  hold->open();
  finishedValue(f.ioc, first);
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s8", "s9", "s10"}));
}

TEST(ConversationTimeline, ALocateWalksABoundedNumberOfCachedPages) {
  // With one message per page, reading the whole cache would take 500 calls. The walk must stop at
  // its limit and still ask the host once before it gives up.
  Timeline f(true, 1);
  f.cache->messages = thread("s", 1, 500);
  f.remote.pages = {remotePage({}, availability::Exhausted{})};
  EXPECT_THROW(f.run(f.timeline->jump("missing")), varn::support::Error);
  EXPECT_LE(f.cache->historyCalls, static_cast<int>(ConversationTimeline::locateCachedPageLimit));
  ASSERT_EQ(f.remote.requests.size(), 1u);
}

TEST(ConversationTimeline, RestoresFollowRevisionsAndCheckTheSavedPosition) {
  Timeline f;
  f.cache->messages = thread("s", 1, 10);
  // A history state names a message and where it was: s5 at s:5, under revision 2. The cases below
  // each change one thing in it.
  ThreadReadingState state{kKey, 2, std::string("s5"), std::nullopt, at("s", 5), 0, ThreadReadingMode::history};
  f.run(f.timeline->restore(state));
  EXPECT_EQ(f.timeline->readingState(), state);
  EXPECT_EQ(f.timeline->readingRevision(), 2);
  ThreadReadingState older = state;
  older.revision = 1;
  older.messageID = "s9";
  // A lower revision is outdated and skipped without an error, so a late save cannot move the
  // reader back.
  f.run(f.timeline->restore(older));
  EXPECT_EQ(f.timeline->readingState(), state);
  // The same revision with other contents cannot be ordered against the stored one, so it is an
  // error, unlike the outdated state above.
  ThreadReadingState conflicting = state;
  conflicting.offset = 4;
  EXPECT_THROW(f.run(f.timeline->restore(conflicting)), varn::support::Error);
  // The revision is new enough, but s5 really is at s:5 and not at s:6. The restore fails, and the
  // stored state stays at revision 2.
  ThreadReadingState wrongPlace = state;
  wrongPlace.revision = 3;
  wrongPlace.position = at("s", 6);
  EXPECT_THROW(f.run(f.timeline->restore(wrongPlace)), varn::support::Error);
  EXPECT_EQ(f.timeline->readingState(), state);
  // History mode cannot work without a message to return to.
  ThreadReadingState noMessage = state;
  noMessage.revision = 4;
  noMessage.messageID.reset();
  EXPECT_THROW(f.run(f.timeline->restore(noMessage)), varn::support::Error);
  ThreadReadingState foreign = state;
  foreign.key.agentID = "a2";
  EXPECT_THROW(f.run(f.timeline->restore(foreign)), varn::support::Error);
  // Following the tail needs neither a message nor a position, and it makes the window live again.
  // Revision 5 is above those tried before.
  ThreadReadingState tail{kKey, 5, std::nullopt, std::nullopt, std::nullopt, 0, ThreadReadingMode::followTail};
  f.run(f.timeline->restore(tail));
  EXPECT_EQ(f.timeline->readingState(), tail);
  EXPECT_TRUE(f.timeline->slice().isLive);
}

// --- older pages that show a known tool call again -------------------------------------

// The window shows "p" at s:5; the host's older page brings it again. It
// replaces the window's copy only as a failed, file-denied patch call that
// the copy can only have been an earlier presentation of.
TEST(ConversationTimeline, AnOlderPageRefreshesAShownPatchCallOnlyWhenItTurnedIntoAFileDenial) {
  // Fixes the position at s:5, where the shown copies are, so that a case differs from its partner
  // in state, version or proof unless it says otherwise.
  const auto failedAt = [](std::optional<TranscriptCoordinate> version, std::optional<FileDenialAliasProof> proof = {}) {
    return patchCall("p", "call", ToolCallState::failed, at("s", 5), std::move(version), std::move(proof));
  };
  ChatMessage anotherTurn = failedAt(at("s", 7));
  anotherTurn.turnID = "t2";
  // Versions decide which copy is later: shown running at s:6 and incoming failed at s:7
  // refreshes, while a shown s:9 stays. A copy that is done needs more: the proof must have seen
  // it running at exactly its version, so s:6 against s:6 passes and s:7 against s:6 does not. Two
  // failed copies with different descriptions or arguments keep the shown one.
  const struct {
    const char* name;
    ChatMessage old;
    ChatMessage incoming;
    bool refreshes;
  } cases[] = {
      {"was running", patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 6)), failedAt(at("s", 7)), true},
      {"was running, no versions, the proof's position is the mark",
       patchCall("p", "call", ToolCallState::running, at("s", 5), std::nullopt),
       failedAt(std::nullopt, denial("call", {"legacy"}, std::nullopt)), true},
      {"was done and the proof saw it running at its version",
       patchCall("p", "call", ToolCallState::done, at("s", 5), at("s", 6)),
       failedAt(at("s", 7), denial("call", {"legacy"}, at("s", 6))), true},
      {"was done, the proof saw it running at another version",
       patchCall("p", "call", ToolCallState::done, at("s", 5), at("s", 6)),
       failedAt(at("s", 7), denial("call", {"legacy"}, at("s", 7))), false},
      {"was done, no proof", patchCall("p", "call", ToolCallState::done, at("s", 5), at("s", 6)), failedAt(at("s", 7)),
       false},
      {"was failed, the incoming only fills in",
       patchCall("p", "call", ToolCallState::failed, at("s", 5), at("s", 6)),
       patchCall("p", "call", ToolCallState::failed, at("s", 5), at("s", 7), std::nullopt, "", "1 file"), true},
      {"was failed with another description",
       patchCall("p", "call", ToolCallState::failed, at("s", 5), at("s", 6), std::nullopt, "Edit src/b.rs"),
       failedAt(at("s", 7)), false},
      {"was failed with other arguments",
       patchCall("p", "call", ToolCallState::failed, at("s", 5), at("s", 6), std::nullopt, "Edit src/a.rs", "a.rs"),
       patchCall("p", "call", ToolCallState::failed, at("s", 5), at("s", 7), std::nullopt, "Edit src/a.rs", "b.rs"), false},
      {"was interrupted", patchCall("p", "call", ToolCallState::interrupted, at("s", 5), at("s", 6)),
       failedAt(at("s", 7)), false},
      {"the window's copy is the later one", patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 9)),
       failedAt(at("s", 7)), false},
      {"a version in another scope", patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 4)),
       failedAt(at("t", 7)), false},
      {"a version below the position", patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 3)),
       failedAt(at("s", 4)), false},
      {"no version and no proof", patchCall("p", "call", ToolCallState::running, at("s", 5), std::nullopt),
       failedAt(std::nullopt), false},
      {"another turn", patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 6)), anotherTurn, false},
      {"another position", patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 6)),
       patchCall("p", "call", ToolCallState::failed, at("s", 4), at("s", 7)), false},
      {"another call", patchCall("p", "call-2", ToolCallState::running, at("s", 5), at("s", 6)), failedAt(at("s", 7)),
       false},
  };
  for (const auto& c : cases) {
    Timeline f;
    // The shown copy is all that the cache holds, so the seed uses the cache up and the next load
    // has to ask the host.
    f.cache->messages = {c.old};
    f.run(f.timeline->loadSeed());
    // o1 is new in each case and comes in either way, so a refused "p" must not cause the rest of
    // its page to be dropped.
    f.remote.pages = {remotePage({positioned("o1", "a1", "s", 1), c.incoming}, availability::Exhausted{})};
    f.run(f.timeline->loadOlder());
    EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"o1", "p"})) << c.name;
    ASSERT_TRUE(shown(*f.timeline, "p")) << c.name;
    // The ids are the same whether or not the copy was replaced, so the whole message is compared.
    EXPECT_EQ(*shown(*f.timeline, "p"), c.refreshes ? c.incoming : c.old) << c.name;
  }

  // A copy that changed while the page was loading stays.
  Timeline f;
  f.cache->messages = {patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 6))};
  f.run(f.timeline->loadSeed());
  f.remote.pages = {remotePage({failedAt(at("s", 7))}, availability::Exhausted{})};
  f.remote.holdNext = std::make_shared<Switch>();
  auto hold = f.remote.holdNext;
  auto load = start(f.ioc, f.timeline->loadOlder());
  // Keeps the running state and version s:6, which the first case above lets a failed copy at s:7
  // replace. The description has changed while the request was parked, and a page requested before
  // that change must not overwrite it.
  const ChatMessage live = patchCall("p", "call", ToolCallState::running, at("s", 5), at("s", 6), std::nullopt, "Edit src/c.rs");
  f.timeline->apply(change::MessagesUpserted{{live}, MessageSource::live});
  hold->open();
  finishedValue(f.ioc, load);
  EXPECT_EQ(*shown(*f.timeline, "p"), live);
}

// --- one message entering the window -------------------------------------------------

TEST(ConversationTimeline, AMessageEntersTheWindowUnlessAShownMessageAlreadyStandsForIt) {
  Timeline f;
  auto& t = *f.timeline;
  const auto live = [&](std::vector<ChatMessage> messages) {
    t.apply(change::MessagesUpserted{std::move(messages), MessageSource::live});
  };
  // A canonical message takes the place of the pieces its merge folds in.
  live({piece(2), piece(3), positioned("other", "a1", "s", 9)});
  live({mergedPieces()});
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"seg-1", "other"}));

  // A canonical denial takes the place of the legacy copies its proof names;
  // a legacy copy arriving later is not shown again, another failed call is.
  ChatMessage legacyOne = patchCall("legacy-1", "permission-call", ToolCallState::failed, at("s", 5), std::nullopt);
  ChatMessage legacyTwo = patchCall("legacy-2", "permission-call", ToolCallState::failed, at("s", 5), std::nullopt);
  live({legacyOne, legacyTwo});
  const ChatMessage canonical =
      patchCall("c1", "call", ToolCallState::failed, at("s", 6), std::nullopt, denial("call", {"legacy-1", "legacy-2"}, {}));
  // Makes sure that the proof is accepted for this message. Without this, a malformed proof would
  // look like a failure of the replacement checked below.
  ASSERT_TRUE(canonical.fileDenialAlias());
  live({canonical});
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"seg-1", "c1", "other"}));
  live({legacyOne});
  EXPECT_FALSE(shown(t, "legacy-1"));
  // Keeps the failed state and position s:5 but has its own id and call id. Sharing a place with a
  // denial is not enough to be hidden as one of its copies.
  ChatMessage unrelated = legacyOne;
  unrelated.id = "failed-edit";
  unrelated.parts[0].asToolCall()->callID = "edit-7";
  live({unrelated});
  EXPECT_TRUE(shown(t, "failed-edit"));

  // An older presentation of a shown tool call is ignored; a newer one replaces it.
  const ChatMessage running = patchCall("tool", "t-call", ToolCallState::running, at("s", 7), at("s", 7));
  live({running});
  // "done" looks like progress over "running", but its version s:6 is below the shown s:7. The
  // version decides, so the same contents are accepted once they carry s:8.
  ChatMessage stale = running;
  stale.version = at("s", 6);
  stale.parts[0].asToolCall()->state = ToolCallState::done;
  live({stale});
  EXPECT_EQ(*shown(t, "tool"), running);
  ChatMessage newer = stale;
  newer.version = at("s", 8);
  live({newer});
  EXPECT_EQ(*shown(t, "tool"), newer);

  // A message without a position goes to the end and is not sorted in.
  live({textMessage("loose", "a1", "x")});
  EXPECT_EQ(ids(t.slice().messages).back(), "loose");
  // Updating a positioned message sorts the window again, from s:9 to s:10 for this one, and the
  // message without a position must still come last.
  live({positioned("other", "a1", "s", 10)});
  EXPECT_EQ(ids(t.slice().messages).back(), "loose");
}

// Older pages re-apply what carries identity or alias information, and add
// only what the window does not have, in transcript order.
TEST(ConversationTimeline, AnOlderPageReappliesLinkedMessagesAndAddsOnlyNewOnesInOrder) {
  const ChatMessage denied =
      patchCall("c1", "call", ToolCallState::failed, at("s", 6), std::nullopt, denial("call", {"legacy-1"}, {}));
  ChatMessage otherDenial =
      patchCall("c2", "call-2", ToolCallState::failed, at("s", 7), std::nullopt, denial("call-2", {"legacy-2"}, {}));
  // Differs from the shown c2 in its description alone. Carrying a proof gets a message looked at
  // again but does not allow it to overwrite a shown denial with different contents.
  ChatMessage changedDenial = otherDenial;
  changedDenial.parts[0].asToolCall()->description = "Edit src/z.rs";
  // Cached: the older page [merged seg-1, s4, c1 (new here), a changed c2],
  // then the newest [plain seg-1, seg-2, legacy-1, c2, s20].
  Timeline f(true, 5);
  f.cache->messages = {mergedPieces(), positioned("s4", "a1", "s", 4), denied, changedDenial,
                       piece(1), piece(2),
                       patchCall("legacy-1", "permission-call", ToolCallState::failed, at("s", 5), std::nullopt),
                       otherDenial, positioned("s20", "a1", "s", 20)};
  f.run(f.timeline->loadSeed());
  EXPECT_EQ(ids(f.timeline->slice().messages),
            (std::vector<std::string>{"seg-1", "seg-2", "legacy-1", "c2", "s20"}));
  f.run(f.timeline->loadOlder());
  const auto& t = *f.timeline;
  // The merge came in over the plain seg-1 and took seg-2's place; c1 came
  // in and took legacy-1's; the changed c2 did not replace the shown one; s4
  // was added in its transcript place.
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"seg-1", "s4", "c1", "c2", "s20"}));
  EXPECT_TRUE(shown(t, "seg-1")->identityMerge);
  EXPECT_EQ(*shown(t, "c2"), otherDenial);

  // A page of what the window already holds changes nothing.
  Timeline h(true, 2);
  // The same two messages are stored twice, so with a page size of 2 the older page repeats
  // exactly what the seed has shown.
  h.cache->messages = {positioned("s1", "a1", "s", 1), positioned("s2", "a1", "s", 2), positioned("s1", "a1", "s", 1),
                       positioned("s2", "a1", "s", 2)};
  h.run(h.timeline->loadSeed());
  const auto before = h.timeline->slice().messages;
  h.run(h.timeline->loadOlder());
  EXPECT_EQ(h.timeline->slice().messages, before);
}

// --- whole snapshots ------------------------------------------------------------------

TEST(ConversationTimeline, ASnapshotIsCutToTheWindowAndItsLinkedMessages) {
  Timeline f(true, 3);
  auto& t = *f.timeline;
  t.apply(change::MessagesUpserted{{positioned("a", "a1", "s", 1), piece(2),
                                    patchCall("legacy-1", "permission-call", ToolCallState::failed, at("s", 5),
                                          std::nullopt)},
                                   MessageSource::live});
  const auto window = t.slice();
  TolmSnapshot snapshot;
  ChatMessage newerA = positioned("a", "a1", "s", 1);
  newerA.parts = {MessagePart::text("edited")};
  const ChatMessage canonical =
      patchCall("c1", "call", ToolCallState::failed, at("s", 6), std::nullopt, denial("call", {"legacy-1"}, {}));
  // The window holds a, seg-2 and legacy-1. From the snapshot, a is kept by id, seg-1 because it
  // folds in seg-2, and c1 because its proof names legacy-1; b and c have no such link. The entry
  // z belongs to "a2" and does not use up one of the last three places, so they go to d, e and f.
  snapshot.messages = {newerA,
                       positioned("b", "a1", "s", 2),
                       positioned("c", "a1", "s", 3),
                       mergedPieces(),
                       canonical,
                       positioned("d", "a1", "s", 30),
                       positioned("e", "a1", "s", 31),
                       positioned("z", "a2", "s", 32),
                       positioned("f", "a1", "s", 33)};
  snapshot.turns = {varn::session::testing::turn("t1", "a1", TurnStatus::active),
                    varn::session::testing::turn("t9", "a2", TurnStatus::active)};
  // Filled so that the checks below mean something: the projection leaves out the agents and the
  // cursor even when the snapshot has them.
  snapshot.agents.resize(1);
  snapshot.cursor = SyncCursor{"c"};

  const TolmSnapshot projected = t.projectWindow(snapshot);
  // The window's own, the canonical messages of what it shows, and the last
  // three of this thread, in snapshot order; nothing else of the snapshot.
  EXPECT_EQ(ids(projected.messages), (std::vector<std::string>{"a", "seg-1", "c1", "d", "e", "f"}));
  ASSERT_EQ(projected.turns.size(), 1u);
  EXPECT_EQ(projected.turns[0].id, "t1");
  EXPECT_FALSE(projected.stepGroups);
  EXPECT_TRUE(projected.agents.empty());
  EXPECT_FALSE(projected.cursor);
  EXPECT_EQ(t.slice(), window);  // projecting changes nothing
  // Missing groups stay missing, as checked above, which is different from an empty list. When
  // groups are present they are filtered by thread, so one of the two remains.
  snapshot.stepGroups = std::vector<StepGroup>(2);
  (*snapshot.stepGroups)[0].agentID = "a2";
  (*snapshot.stepGroups)[1].agentID = "a1";
  (*snapshot.stepGroups)[1].id = "g1";
  const auto groups = t.projectWindow(snapshot).stepGroups;
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->at(0).id, "g1");
}

TEST(ConversationTimeline, ReconcilingAppliesTheReplacementsAndTheProjectionAndAnswersTheWindow) {
  Timeline f(true, 3);
  auto& t = *f.timeline;
  // One message from the epoch about to be retired and one from its successor, so the replacement
  // has something to remove and something to keep.
  t.apply(change::MessagesUpserted{{positioned("x", "a1", "e1", 1), positioned("y", "a1", "e2", 1)},
                                   MessageSource::live});
  ChatTurn retired = varn::session::testing::turn("t-old", "a1", TurnStatus::completed);
  retired.version = at("e1", 1);
  t.apply(change::TurnChanged{retired});
  const auto generation = t.loadGeneration();

  TolmSnapshot snapshot;
  // The snapshot still carries x and, below, the turn t-old from e1. The replacements have to be
  // applied before the projection is merged, or the snapshot would bring retired content back.
  snapshot.messages = {positioned("x", "a1", "e1", 1), positioned("n1", "a1", "e2", 2),
                       positioned("n2", "a1", "e2", 3), positioned("z", "a2", "e2", 4)};
  ChatTurn current = varn::session::testing::turn("t-new", "a1", TurnStatus::active);
  current.version = at("e2", 1);
  snapshot.turns = {current, retired, varn::session::testing::turn("t-other", "a2", TurnStatus::active)};
  snapshot.stepGroups = std::vector<StepGroup>(1);
  (*snapshot.stepGroups)[0].agentID = "a1";

  const TolmSnapshot window =
      t.reconcileWindow(snapshot, {TranscriptHistoryReplacement{"a1", "e1", "e2", {}, {}}});
  EXPECT_NE(t.loadGeneration(), generation);  // the replacement cancelled the loads
  // The retired epoch's message and turn are gone and stay out.
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"y", "n1", "n2"}));
  ASSERT_EQ(t.slice().turns.size(), 1u);
  EXPECT_EQ(t.slice().turns[0].id, "t-new");
  // The answer is the window after the merge, not the cut snapshot: y is part of it although the
  // snapshot does not contain it.
  EXPECT_EQ(window.messages, t.slice().messages);
  EXPECT_EQ(window.turns, t.slice().turns);
  ASSERT_TRUE(window.stepGroups);
  EXPECT_EQ(window.stepGroups->size(), 1u);
  EXPECT_TRUE(window.agents.empty());
}

TEST(ConversationTimeline, ALargeHistoryBatchKeepsTheMessagesLinkedToTheWindow) {
  Timeline f(true, 3);
  auto& t = *f.timeline;
  t.apply(change::MessagesUpserted{{piece(2),
                                    patchCall("legacy-1", "permission-call", ToolCallState::failed, at("s", 5),
                                          std::nullopt)},
                                   MessageSource::live});
  std::vector<ChatMessage> batch = {mergedPieces(), patchCall("c1", "call", ToolCallState::failed, at("s", 6),
                                                          std::nullopt, denial("call", {"legacy-1"}, {}))};
  // Adds m100 to m298, which is 199 messages and makes 201 with the two canonical ones, the same
  // size as the batch that is windowed in the earlier test.
  for (int v = 100; v < 299; ++v) batch.push_back(positioned("m" + std::to_string(v), "a1", "s", v));
  ASSERT_EQ(batch.size(), 201u);
  t.apply(change::MessagesUpserted{batch, MessageSource::history});
  // The canonical messages took the places of what they stand for; of the
  // rest only the last three came in.
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"seg-1", "c1", "m296", "m297", "m298"}));
}

}  // namespace conversation_timeline_test
