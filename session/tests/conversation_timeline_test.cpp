#include "session/conversation_timeline.h"

#include <gtest/gtest.h>

#include <atomic>

#include "domain/history_replacement.h"
#include "domain/tolm_change.h"
#include "session/tests/session_test_support.h"
#include "session/tests/timeline_test_support.h"

namespace conversation_timeline_test {

using namespace varn::domain;
using varn::session::ConversationTimeline;
using varn::session::NavigationStateError;
using varn::session::ThreadReadingMode;
using varn::session::ThreadReadingState;
using varn::session::testing::at;
using varn::session::testing::positioned;
using varn::session::testing::textMessage;
using varn::session::timeline_testing::FakeCache;
using varn::session::timeline_testing::FakeRemote;
using varn::session::timeline_testing::remotePage;
using varn::session::timeline_testing::start;
using varn::session::timeline_testing::Switch;
using varn::support::testing::finishedValue;
using varn::support::testing::pump;

const ConversationKey kKey{"h", "a1"};

std::vector<ChatMessage> thread(const std::string& scope, int from, int to, const std::string& agent = "a1") {
  std::vector<ChatMessage> out;
  for (int v = from; v <= to; ++v) out.push_back(positioned(scope + std::to_string(v), agent, scope, v));
  return out;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

struct Timeline {
  explicit Timeline(bool withRemote = true, std::int64_t pageSize = 3) : cache(std::make_shared<FakeCache>()) {
    timeline = std::make_unique<ConversationTimeline>(
        kKey, cache, withRemote ? std::optional<ConversationTimeline::RemoteLoader>(remote.loader()) : std::nullopt,
        pageSize, ioc.get_executor());
    timeline->observe([this](ConversationTimeline::Member member) { published.push_back(member); });
  }
  template <class T>
  T run(varn::support::Task<T> task) {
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
  const auto& t = *withRemote.timeline;
  EXPECT_TRUE(t.slice().messages.empty());
  EXPECT_TRUE(t.slice().isLive);
  EXPECT_TRUE(t.canLoadOlder());
  EXPECT_EQ(t.readingRevision(), -1);
  EXPECT_EQ(t.remoteAvailability(), HistoryAvailability{availability::Unavailable{TranscriptSyncError::orderUnavailable}});
  EXPECT_FALSE(Timeline(false).timeline->canLoadOlder());

  const auto load = t.loadGeneration();
  const auto restoration = t.restorationGeneration();
  withRemote.timeline->cancelLoads();
  EXPECT_NE(t.loadGeneration(), load);
  EXPECT_NE(t.restorationGeneration(), restoration);
  withRemote.published.clear();
  withRemote.timeline->setLive(true);
  EXPECT_EQ(withRemote.count(ConversationTimeline::Member::slice), 1);  // in place: told even without a change
}

TEST(ConversationTimeline, LiveUpdatesEnterTheWindowAndHistoryPagesDoNot) {
  Timeline f;
  auto& t = *f.timeline;
  t.apply(change::MessagesUpserted{thread("s", 1, 2), MessageSource::historyPage});
  EXPECT_TRUE(t.slice().messages.empty());
  t.apply(change::MessagesUpserted{{positioned("s2", "a1", "s", 2), positioned("s1", "a1", "s", 1),
                                    positioned("other", "a2", "s", 3)},
                                   MessageSource::live});
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"s1", "s2"}));
  t.apply(change::MessagesUpserted{{textMessage("loose", "a1", "x")}, MessageSource::live});
  EXPECT_EQ(ids(t.slice().messages).back(), "loose");

  ChatTurn first = varn::session::testing::turn("t1", "a1", TurnStatus::active);
  t.apply(change::TurnChanged{first});
  first.status = TurnStatus::completed;
  t.apply(change::TurnChanged{first});
  t.apply(change::TurnChanged{varn::session::testing::turn("t0", "a1", TurnStatus::active)});
  ASSERT_EQ(t.slice().turns.size(), 2u);
  EXPECT_EQ(t.slice().turns[0].status, TurnStatus::completed);

  t.apply(change::LocalMessageRetracted{"loose", std::string("another thread")});
  EXPECT_EQ(t.slice().messages.size(), 3u);
  t.apply(change::LocalMessageRetracted{"loose"});
  EXPECT_EQ(t.slice().messages.size(), 2u);
}

TEST(ConversationTimeline, ALargeHistoryBatchIsWindowedWhileLive) {
  Timeline f(true, 3);
  auto& t = *f.timeline;
  t.apply(change::MessagesUpserted{{positioned("m50", "a1", "s", 50)}, MessageSource::live});
  const auto batch = thread("m", 0, 200);  // 201 messages; note ids m0 ... m200
  std::vector<ChatMessage> renamed;
  for (auto m : batch) {
    m.id = "m" + std::to_string(m.position->value);
    m.position->scope = "s";
    renamed.push_back(m);
  }
  EXPECT_TRUE(ConversationTimeline::isWindowedHistoryBatch(change::MessagesUpserted{renamed, MessageSource::history}));
  t.apply(change::MessagesUpserted{renamed, MessageSource::history});
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"m50", "m198", "m199", "m200"}));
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
  old.version = at("e1", 1);
  t.apply(change::TurnChanged{old});
  const auto generation = t.loadGeneration();
  TranscriptHistoryReplacement replacement{"a1", "e1", "e2", thread("e2", 0, 1), {}};
  t.apply(change::HistoryReplaced{replacement});
  EXPECT_NE(t.loadGeneration(), generation);
  EXPECT_EQ(ids(t.slice().messages), (std::vector<std::string>{"e20", "e21"}));
  EXPECT_TRUE(t.slice().turns.empty());
  t.apply(change::MessagesUpserted{thread("e1", 3, 3), MessageSource::live});
  EXPECT_EQ(t.slice().messages.size(), 2u);
  const auto again = t.loadGeneration();
  t.apply(change::HistoryReplaced{TranscriptHistoryReplacement{"a1", "e1", "e2", {}, {}}});
  EXPECT_EQ(t.loadGeneration(), again);
}

TEST(ConversationTimeline, OpenersInstallTheNewestCachedPage) {
  Timeline f;
  f.cache->messages = thread("s", 1, 5);
  f.cache->turnList = {varn::session::testing::turn("t", "a1", TurnStatus::completed)};
  f.run(f.timeline->loadSeed());
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s3", "s4", "s5"}));
  EXPECT_EQ(f.timeline->slice().nextOlder, TimelineCursor{"i2"});
  EXPECT_EQ(f.timeline->slice().turns.size(), 1u);

  Timeline small;
  small.cache->messages = thread("s", 1, 5);
  EXPECT_FALSE(small.run(small.timeline->loadOpeningSeed(0)));
  EXPECT_FALSE(small.run(small.timeline->loadOpeningSeed(std::numeric_limits<std::int64_t>::max())));
  EXPECT_EQ(small.cache->historyCalls, 0);
  EXPECT_FALSE(small.run(small.timeline->loadOpeningSeed(4)));
  EXPECT_TRUE(small.timeline->slice().messages.empty());
  EXPECT_TRUE(small.run(small.timeline->loadOpeningSeed(5)));
  EXPECT_EQ(small.timeline->slice().messages.size(), 5u);

  Timeline superseded;
  superseded.cache->messages = thread("s", 1, 5);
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
  f.cache->failHistory = true;
  f.remote.pages = {remotePage(thread("s", 8, 9), availability::More{"cur-1"})};
  bool presented = false;
  f.run(f.timeline->loadOpeningWindow([&]() -> varn::support::Task<void> {
    presented = true;
    co_return;
  }));
  EXPECT_TRUE(presented);
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s8", "s9"}));
  EXPECT_EQ(f.cache->turnsCalls, 0);
  ASSERT_EQ(f.remote.requests.size(), 1u);
  EXPECT_FALSE(f.remote.requests[0].remoteCursor);
  EXPECT_TRUE(f.timeline->hasRemoteProgress());
  EXPECT_EQ(f.timeline->lastRemoteCursor(), "cur-1");

  Timeline refused;
  refused.cache->messages = thread("s", 1, 2);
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
  EXPECT_EQ(f.remote.requests[0].beforeMessageID, "s4");
  EXPECT_EQ(f.remote.requests[0].beforePosition, at("s", 4));
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s2", "s3", "s4", "s5", "s6", "s7", "s8"}));
  EXPECT_TRUE(f.timeline->canLoadOlder());
  f.run(f.timeline->loadOlder());  // the same cursor again: no progress
  EXPECT_EQ(f.remote.requests[1].remoteCursor, "r1");
  EXPECT_EQ(f.timeline->remoteAvailability(),
            HistoryAvailability{availability::Unavailable{TranscriptSyncError::invalidCursor}});
  EXPECT_EQ(f.timeline->slice().messages.size(), 7u);
  EXPECT_FALSE(f.timeline->canLoadOlder());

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
  f.remote.holdNext = std::make_shared<Switch>();
  auto hold = f.remote.holdNext;
  auto load = start(f.ioc, f.timeline->loadOlder());
  EXPECT_TRUE(f.timeline->isLoadingOlder());
  f.run(f.timeline->loadOlder());  // refused while one runs
  EXPECT_EQ(f.remote.requests.size(), 1u);
  f.timeline->apply(change::HistoryReplaced{TranscriptHistoryReplacement{"a1", "e1", "e2", thread("e2", 0, 0), {}}});
  EXPECT_FALSE(f.timeline->isLoadingOlder());
  hold->open();
  finishedValue(f.ioc, load);
  EXPECT_EQ(ids(f.timeline->slice().messages), std::vector<std::string>{"e20"});
  EXPECT_FALSE(f.timeline->hasRemoteProgress());
}

// A caller on another executor cancelled at any step of an older page's
// load: the load ends cleanly (cancelled or done), nothing stays loading,
// and the next load runs. The hop onto the timeline's executor carries the
// cancellation through a signal of its own (co_spawn's forwarding read
// freed memory).
TEST(ConversationTimeline, ACallerCancelledAtAnyStepOfAnOlderLoadLeavesNothingBehind) {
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
        EXPECT_TRUE(varn::support::isCancellation(e)) << e.what();
      }
      ended = true;
    });
    for (int step = 0; step < k; ++step) {
      caller.restart();
      caller.poll_one();
      f.ioc.restart();
      f.ioc.poll_one();
      if (step == k / 2) hold->open();
    }
    load.cancel();
    hold->open();
    for (int step = 0; step < 1000 && !ended; ++step) {
      caller.restart();
      caller.poll();
      f.ioc.restart();
      f.ioc.poll();
    }
    ASSERT_TRUE(ended);
    EXPECT_FALSE(f.timeline->isLoadingOlder());
    f.remote.pages = {remotePage({positioned("s2", "a1", "s", 2)}, availability::Exhausted{})};
    f.run(f.timeline->loadOlder());
    EXPECT_FALSE(f.timeline->isLoadingOlder());
  }
}

TEST(ConversationTimeline, JumpsFindTheirTargetInTheCacheOrFromTheHostAndFailCleanly) {
  Timeline f;
  f.cache->messages = thread("s", 1, 10);
  f.run(f.timeline->loadSeed());
  f.run(f.timeline->jump("s2"));
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_FALSE(f.timeline->slice().isLive);
  EXPECT_TRUE(f.timeline->needsLatestWindow());
  EXPECT_FALSE(f.timeline->hasRemoteProgress());

  f.timeline->apply(change::MessagesUpserted{{positioned("s11", "a1", "s", 11)}, MessageSource::live});
  EXPECT_TRUE(f.run(f.timeline->returnToLatestWindow()));
  EXPECT_TRUE(f.timeline->slice().isLive);
  EXPECT_FALSE(f.timeline->needsLatestWindow());
  EXPECT_EQ(ids(f.timeline->slice().messages).back(), "s11");  // the live message stays

  f.remote.pages = {remotePage(thread("r", 1, 2), availability::More{"c1"}),
                    remotePage({positioned("deep", "a1", "r", 0)}, availability::More{"c2"})};
  f.run(f.timeline->jump("deep"));
  EXPECT_EQ(ids(f.timeline->slice().messages), std::vector<std::string>{"deep"});
  EXPECT_EQ(f.remote.requests[0].beforeMessageID, "s1");
  EXPECT_EQ(f.remote.requests[1].remoteCursor, "c1");
  EXPECT_TRUE(f.timeline->hasRemoteProgress());
  EXPECT_EQ(f.timeline->lastRemoteCursor(), "c2");

  const auto before = f.timeline->slice();
  f.remote.pages = {remotePage({}, availability::Exhausted{})};
  try {
    f.run(f.timeline->jump("nowhere"));
    FAIL();
  } catch (const varn::support::Error& e) {
    EXPECT_TRUE(e.is(NavigationStateError::targetUnavailable));
  }
  EXPECT_EQ(f.timeline->restorationError(), NavigationStateError::targetUnavailable);
  EXPECT_EQ(f.timeline->slice(), before);
}

TEST(ConversationTimeline, ASupersededJumpNeverTouchesTheWindow) {
  Timeline f;
  f.cache->messages = thread("s", 1, 10);
  f.cache->holdNextAround = std::make_shared<Switch>();
  auto hold = f.cache->holdNextAround;
  auto first = start(f.ioc, f.timeline->jump("s2"));
  f.run(f.timeline->jump("s9"));
  hold->open();
  finishedValue(f.ioc, first);
  EXPECT_EQ(ids(f.timeline->slice().messages), (std::vector<std::string>{"s8", "s9", "s10"}));
}

TEST(ConversationTimeline, ALocateWalksABoundedNumberOfCachedPages) {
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
  ThreadReadingState state{kKey, 2, std::string("s5"), std::nullopt, at("s", 5), 0, ThreadReadingMode::history};
  f.run(f.timeline->restore(state));
  EXPECT_EQ(f.timeline->readingState(), state);
  EXPECT_EQ(f.timeline->readingRevision(), 2);
  ThreadReadingState older = state;
  older.revision = 1;
  older.messageID = "s9";
  f.run(f.timeline->restore(older));
  EXPECT_EQ(f.timeline->readingState(), state);
  ThreadReadingState conflicting = state;
  conflicting.offset = 4;
  EXPECT_THROW(f.run(f.timeline->restore(conflicting)), varn::support::Error);
  ThreadReadingState wrongPlace = state;
  wrongPlace.revision = 3;
  wrongPlace.position = at("s", 6);
  EXPECT_THROW(f.run(f.timeline->restore(wrongPlace)), varn::support::Error);
  EXPECT_EQ(f.timeline->readingState(), state);
  ThreadReadingState noMessage = state;
  noMessage.revision = 4;
  noMessage.messageID.reset();
  EXPECT_THROW(f.run(f.timeline->restore(noMessage)), varn::support::Error);
  ThreadReadingState foreign = state;
  foreign.key.agentID = "a2";
  EXPECT_THROW(f.run(f.timeline->restore(foreign)), varn::support::Error);
  ThreadReadingState tail{kKey, 5, std::nullopt, std::nullopt, std::nullopt, 0, ThreadReadingMode::followTail};
  f.run(f.timeline->restore(tail));
  EXPECT_EQ(f.timeline->readingState(), tail);
  EXPECT_TRUE(f.timeline->slice().isLive);
}

}  // namespace conversation_timeline_test
