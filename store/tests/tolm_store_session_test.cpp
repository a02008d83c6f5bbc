// The session lifecycle against the fake host, the feed step with records,
// refresh coalescing and history paging.

#include <gtest/gtest.h>

#include "store/tests/tolm_store_fixture.h"

namespace varn::store {
namespace tolm_store_session_test {

using namespace testing;
using support::Task;

// Runs the store through its session lifecycle, feed records, refresh coalescing and history
// paging, with all waiting driven by a manual clock. A session test attaches a fake host, starts
// or pushes work, pumps, advances the clock to release whatever sleeps, and then reads the store's
// snapshot. The test and the host's snapshot hook share the gate's state, so a read can be held
// open for a second while the test detaches, attaches again or asks for another refresh. The feed
// tests use no host and hand events straight to the store.
SyncEvent appended(ChatMessage message) { return sync_event::MessageAppended{std::move(message)}; }

// Snapshot reads wait for a gate when it is closed: `waits` counts the reads.
struct Gate {
  // The state sits behind shared pointers because the host receives its hook at construction: a
  // test that flips `*closed` later still reaches the hook already handed over.
  std::shared_ptr<support::ManualClock> clock;
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  FakeTolmHost::BeforeSnapshotRead hook() {
    // A coroutine lambda keeps its captures in the function object, not in the coroutine frame, so
    // the hook must stay alive while a read is still using them.
    return [clock = clock, closed = closed, reads = reads]() -> Task<void> {
      // Counted before the wait, so a read held at the gate is already included. The refresh test
      // relies on this to see a second read begin.
      ++*reads;
      // The flag is looked at once, on entry. Opening the gate afterwards does not release a read
      // that is already waiting; advancing the clock by a second does.
      if (*closed) co_await clock->sleep(1s);
    };
  }
};

// A store fixture with a host of its own. The base is built first, so `clock` exists when the gate
// takes it, and the gate exists when the constructor body asks for its hook.
struct Session : StoreFixture {
  Gate gate{clock};
  std::shared_ptr<FakeTolmHost> host;

  explicit Session(TolmSnapshot initial = {}) {
    // Fills in `a1`, the agent named by the control events and history requests here, when the
    // caller gives no agents; a caller's own agents are left as they are.
    if (initial.agents.empty()) initial.agents.push_back(agent("a1"));
    host = FakeTolmHost::make(hostDescriptor(), std::move(initial), gate.hook(), {},
                              HostCapabilities::structuredPermissions, clock);
  }
  // Detaches while the host and the fixture's clock and loop still exist, since members and base
  // go after this body. Some tests have detached by then, so a second detach has to be harmless.
  ~Session() { sync(store->detach()); }

  // The attach call returns before the connection is up, so the connect pause is passed
  // separately. With the gate closed, this returns with the bootstrap read still asleep.
  void attach() {
    sync(store->attach(*HostSession::of(host)));
    connect();
  }
  // Lets the fake host's connect pause pass.
  void connect() {
    // The first pump lets the connect task reach its sleep. Advancing before that would move the
    // time on with nobody waiting, and the pause would then still lie ahead.
    pump();
    clock->advance(FakeTolmHost::kConnectPause);
    pump();
  }
  std::vector<std::string> messageIDs() {
    std::vector<std::string> ids;
    for (const ChatMessage& m : snapshot().messages) ids.push_back(m.id);
    return ids;
  }
};

// A connection whose connect fails; everything else is the fake host's.
class FailingConnection final : public HostConnection {
 public:
  // Fails the connection alone: the session that uses it takes the same fake host directly as feed
  // and timeline source, so those keep working.
  explicit FailingConnection(std::shared_ptr<FakeTolmHost> host) : host_(std::move(host)) {}
  const HostDescriptor& descriptor() const override { return host_->descriptor(); }
  HostCapabilities capabilities() const override { return host_->capabilities(); }
  ConnectionState state() const override { return ConnectionState::offline; }
  StateHandler onStateChange() const override { return {}; }
  // Drops the handler, so this connection never reports a state change.
  void setOnStateChange(StateHandler) override {}
  Task<void> connect() override {
    throw std::runtime_error("refused by peer");
    // Never reached, but it makes the function a coroutine, so the exception travels through the
    // task to whoever awaits it instead of leaving the plain call.
    co_return;
  }
  Task<void> disconnect() override { co_return; }

 private:
  std::shared_ptr<FakeTolmHost> host_;
};

// --- attach, bootstrap and the feed -------------------------------------------------------

TEST(TolmStoreSession, BootstrapsThenAppliesTheFeedAndFollowsTheConnection) {
  TolmSnapshot initial;
  initial.agents = {agent("a1")};
  initial.messages = {textAt("m1", 1)};
  Session s(initial);
  auto changes = s.collectChanges();
  s.attach();
  EXPECT_EQ(s.messageIDs(), std::vector<std::string>{"m1"});
  EXPECT_EQ(s.sync(s.store->hosts()), std::vector<HostDescriptor>{hostDescriptor()});
  EXPECT_EQ(s.sync(s.store->connectionState()), ConnectionState::online);
  s.host->push(appended(textAt("m2", 2)));
  s.pump();
  EXPECT_EQ(s.messageIDs(), (std::vector<std::string>{"m1", "m2"}));

  // Thread controls survive an online report and go with any other state.
  s.host->push(sync_event::ControlObserved{"a1", idleControl()});
  s.pump();
  changes->clear();
  // Calls the handler by hand, which leaves the host's own state untouched and makes report and
  // connection disagree.
  s.host->onStateChange()(ConnectionState::idle);  // stale: the connection says online
  s.pump();
  EXPECT_TRUE(changes->empty());
  s.host->setState(ConnectionState::online);
  s.pump();
  EXPECT_EQ(s.sync(s.store->controls()).size(), 1u);
  s.host->setState(ConnectionState::degraded);
  s.pump();
  EXPECT_TRUE(s.sync(s.store->controls()).empty());
  // One change for the repeated online report and one for degraded. The controls that vanish with
  // degraded are not announced by a change of their own.
  EXPECT_EQ(caseNames(*changes), (std::vector<std::string>{"connectionChanged", "connectionChanged"}));

  // A standalone state applies only while detached, and only when it differs.
  s.sync(s.store->detach());
  changes->clear();
  // Degraded is still the state from before the detach, so setting it again publishes nothing;
  // offline below differs and does.
  s.sync(s.store->updateStandaloneConnection(ConnectionState::degraded));
  EXPECT_TRUE(changes->empty());
  s.sync(s.store->updateStandaloneConnection(ConnectionState::offline));
  EXPECT_EQ(caseNames(*changes), std::vector<std::string>{"connectionChanged"});
}

TEST(TolmStoreSession, AttachingAgainDropsTheFirstSessionsLateResults) {
  TolmSnapshot firstState;
  firstState.agents = {agent("a1")};
  firstState.messages = {textAt("first", 1)};
  Session s(firstState);
  *s.gate.closed = true;
  s.attach();  // the bootstrap now waits

  TolmSnapshot secondState;
  secondState.agents = {agent("a1")};
  secondState.messages = {textAt("second", 2)};
  // The second host gets an empty hook, so its bootstrap passes while the first host's is still
  // held by the gate.
  auto second = FakeTolmHost::make(hostDescriptor("h2"), secondState, {}, {}, HostCapabilities::structuredPermissions,
                                   s.clock);
  s.sync(s.store->attach(*HostSession::of(second)));
  s.connect();
  s.clock->advance(1s);  // the first bootstrap answers now, too late
  s.pump();
  // Both calls go to the first host. Neither its feed nor its connection state may reach the store
  // once another session is attached.
  s.host->push(appended(textAt("stray", 3)));
  s.host->setState(ConnectionState::offline);
  s.pump();
  EXPECT_EQ(s.messageIDs(), std::vector<std::string>{"second"});
  EXPECT_EQ(s.sync(s.store->connectionState()), ConnectionState::online);
  EXPECT_EQ(s.sync(s.store->hosts()), std::vector<HostDescriptor>{hostDescriptor("h2")});
}

TEST(TolmStoreSession, AFailedConnectIsReportedAndTheFeedStillApplies) {
  Session s;
  auto failing = std::make_shared<FailingConnection>(s.host);
  // Built by hand instead of through `attach()`: the connect throws without sleeping, so a pump is
  // enough and no pause has to pass.
  s.sync(s.store->attach(HostSession{failing, s.host, s.host}));
  s.pump();
  EXPECT_EQ(s.sync(s.store->lastError()), "refused by peer");
  EXPECT_EQ(*s.gate.reads, 0);  // no bootstrap
  s.host->push(appended(textAt("m1", 1)));
  s.pump();
  EXPECT_EQ(s.messageIDs(), std::vector<std::string>{"m1"});
  s.sync(s.store->markDirectoryReadIfConnected());  // not online: not marked
  EXPECT_FALSE(s.sync(s.store->directoryReadCompleted()));
}

// Each block parks one kind of work on a one-second sleep, detaches, and lets the sleep end. A
// late result must neither change the messages nor surface as an error.
TEST(TolmStoreSession, DetachDuringBootstrapRefreshOrHistoryPageDropsTheResult) {
  TolmSnapshot state;
  state.agents = {agent("a1")};
  state.messages = {textAt("m1", 1)};

  {  // bootstrap
    Session s(state);
    *s.gate.closed = true;
    s.attach();
    s.sync(s.store->detach());
    s.clock->advance(1s);
    s.pump();
    EXPECT_TRUE(s.messageIDs().empty());
    EXPECT_EQ(s.sync(s.store->lastError()), std::nullopt);
  }
  {  // refresh, also when it fails
    Session s(state);
    s.attach();
    ASSERT_EQ(s.messageIDs(), std::vector<std::string>{"m1"});
    *s.gate.closed = true;
    TolmSnapshot moved = state;
    moved.messages.push_back(textAt("m2", 2));
    s.host->setAuthoritativeSnapshot(moved);
    // The parked refresh would end in this error, which must not show up in `lastError` once the
    // session is gone.
    s.host->setResyncError(std::make_exception_ptr(std::runtime_error("resync failed")));
    std::shared_ptr<SyncFeed> feed = s.host;
    auto refresh = s.start(s.store->refresh(feed, false));
    s.sync(s.store->detach());
    s.clock->advance(1s);
    s.pump();
    EXPECT_TRUE(refresh.isDone());
    EXPECT_EQ(s.sync(s.store->lastError()), std::nullopt);
    s.host->setResyncError(nullptr);
    auto again = s.start(s.store->refresh(feed, false));  // the coalescing flags were released
    s.clock->advance(1s);
    s.pump();
    EXPECT_TRUE(again.isDone());
    // The store is still detached here, yet the new messages are merged. What drops a result is a
    // detach during the read, not being detached when the read starts.
    EXPECT_EQ(s.messageIDs(), (std::vector<std::string>{"m1", "m2"}));
  }
  {  // history page
    Session s(state);
    s.attach();
    HistoryPage page;
    page.messages = {textAt("m0", 0)};
    page.availability = availability::More{"older"};
    page.issue = TranscriptSyncError::orderUnavailable;
    // `page` is read after the sleep through the lambda's capture, so the function object has to
    // outlive the pending call.
    s.host->setHistoryPageProvider([clock = s.clock, page](HistoryRequest) -> Task<HistoryPage> {
      co_await clock->sleep(1s);
      co_return page;
    });
    std::shared_ptr<TimelineSource> source = s.host;
    auto loading = s.start(s.store->loadHistory(source, HistoryRequest{"a1", std::nullopt, std::nullopt, std::nullopt, 5}));
    s.sync(s.store->detach());
    s.clock->advance(1s);
    const HistoryPage answer = support::testing::finishedValue(s.ioc, loading);
    // The call still completes after the detach: the row `m0` is withheld from both answer and
    // store, while availability and issue are passed on.
    EXPECT_TRUE(answer.messages.empty());
    EXPECT_EQ(answer.availability, HistoryAvailability{availability::More{"older"}});
    EXPECT_EQ(answer.issue, TranscriptSyncError::orderUnavailable);
    EXPECT_EQ(s.messageIDs(), std::vector<std::string>{"m1"});
  }
}

TEST(TolmStoreSession, RefreshRequestsDuringARefreshCostOneMoreThatReplacesSeedsWhenAsked) {
  TolmSnapshot state;
  state.agents = {agent("a1")};
  state.messages = {textAt("m1", 1)};
  Session s(state);
  s.attach();
  TolmSnapshot seeded;
  seeded.messages = {textAt("seeded", 5)};
  s.sync(s.store->seed(seeded));
  ASSERT_EQ(s.messageIDs(), (std::vector<std::string>{"m1", "seeded"}));

  *s.gate.closed = true;
  const int readsBefore = *s.gate.reads;
  std::shared_ptr<SyncFeed> feed = s.host;
  // Started rather than run with `sync`, because the read sleeps until the test itself advances
  // the clock.
  auto running = s.start(s.store->refresh(feed, false));
  s.sync(s.store->refresh(feed, false));  // returns at once
  // One request asking for replacement is enough to make the shared follow-up replace seeds, even
  // with plain requests before it and a resync event after it.
  s.sync(s.store->refresh(feed, true));
  s.host->push(sync_event::ResyncRequired{});
  s.pump();
  EXPECT_EQ(*s.gate.reads, readsBefore + 1);
  s.clock->advance(1s);
  s.pump();
  EXPECT_EQ(*s.gate.reads, readsBefore + 2);  // exactly one more
  EXPECT_EQ(s.messageIDs(), (std::vector<std::string>{"m1", "seeded"}));  // the first kept the seed
  s.clock->advance(1s);
  s.pump();
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(*s.gate.reads, readsBefore + 2);
  EXPECT_EQ(s.messageIDs(), std::vector<std::string>{"m1"});  // the second replaced seeds
}

// --- the feed step and records ---------------------------------------------------------------

TEST(TolmStoreFeed, RecordsApplyOnceWhenWellFormed) {
  StoreFixture f;
  auto batches = f.follow(f.sync(f.store->persistenceBatches()));
  const auto events = [](int count, const std::string& prefix) {
    std::vector<SyncEvent> out;
    for (int i = 0; i < count; ++i) out.push_back(appended(textAt(prefix + std::to_string(i), i)));
    return out;
  };

  // 64 events is the largest record accepted here; 65 is refused below. The whole record yields
  // one persistence batch, with the record's cursor as checkpoint.
  f.apply(sync_event::Record{SyncRecord{"r64", events(64, "a"), SyncCursor{"c64"}}});
  EXPECT_EQ(f.snapshot().messages.size(), 64u);
  ASSERT_EQ(batches.values->size(), 1u);
  EXPECT_EQ(batches.values->back().checkpoint, SyncCursor{"c64"});

  f.apply(sync_event::Record{SyncRecord{"r64", events(64, "a"), SyncCursor{"c64"}}});  // a duplicate: nothing
  EXPECT_EQ(batches.values->size(), 1u);

  struct Refused {
    std::string id;
    std::vector<SyncEvent> events;
  };
  // Each malformed list starts with a valid message, so an unchanged count of 64 shows that the
  // record is refused whole, not applied up to the bad event.
  std::vector<SyncEvent> nested = events(1, "n");
  nested.push_back(sync_event::Record{SyncRecord{"inner", {}, std::nullopt}});
  std::vector<SyncEvent> control = events(1, "c");
  control.push_back(sync_event::ControlObserved{"a1", idleControl()});
  std::vector<SyncEvent> snapshot = events(1, "s");
  snapshot.push_back(sync_event::SnapshotReplaced{TolmSnapshot{}});
  for (const Refused& r : std::vector<Refused>{{"r65", events(65, "b")}, {"", events(1, "e")}, {"rn", nested},
                                               {"rc", control}, {"rs", snapshot}}) {
    auto changes = f.collectChanges();
    f.apply(sync_event::Record{SyncRecord{r.id, r.events, SyncCursor{"x"}}});
    EXPECT_EQ(f.snapshot().messages.size(), 64u) << r.id;
    EXPECT_EQ(caseNames(*changes), std::vector<std::string>{"syncIssuesChanged"}) << r.id;
  }
  const auto issues = f.sync(f.store->syncIssues());
  ASSERT_EQ(issues.size(), 1u);  // host-wide issues of one code list once
  EXPECT_EQ(issues[0].code, TranscriptSyncError::identityConflict);
  // Refused records write no batch, so their cursor `x` never becomes a checkpoint.
  EXPECT_EQ(batches.values->size(), 1u);

  // 4096 further records push the first id out of the window.
  for (int i = 0; i < 4096; ++i) f.apply(sync_event::Record{SyncRecord{"w" + std::to_string(i), {}, std::nullopt}});
  // Reuses the id with other content. Were `r64` still remembered, the record would be skipped as
  // a duplicate and the count would stay at 64.
  f.apply(sync_event::Record{SyncRecord{"r64", {appended(textAt("again", 999))}, std::nullopt}});
  EXPECT_EQ(f.snapshot().messages.size(), 65u);
}

TEST(TolmStoreFeed, ARepeatedSequenceMarkerDropsNoEvent) {
  // Feeds announce a position after the events that reach it (opencode) or
  // re-announce a position alone (a Paseo duplicate): the event after a
  // repeated marker is new and must be applied.
  StoreFixture f;
  f.apply(sync_event::SequenceAdvanced{"7"});
  f.apply(appended(textAt("m1", 1)));
  f.apply(sync_event::SequenceAdvanced{"7"});
  f.apply(sync_event::ControlObserved{"a1", idleControl()});
  f.apply(sync_event::AgentChanged{agent("a1")});
  f.apply(appended(textAt("m2", 2)));
  EXPECT_EQ(f.snapshot().agents.size(), 1u);
  EXPECT_EQ(f.snapshot().messages.size(), 2u);

  // The opencode order: the events, then the position they reach. A replay
  // repeats both; the event after the repeated position is new.
  f.apply(appended(textAt("m3", 3)));
  f.apply(sync_event::SequenceAdvanced{"oc-3"});
  // The replayed `m3` is recognised by its message, not by the position, and adds no second row:
  // `m1` to `m4` make the 4 expected below.
  f.apply(appended(textAt("m3", 3)));
  f.apply(sync_event::SequenceAdvanced{"oc-3"});
  f.apply(appended(textAt("m4", 4)));
  // A position that a merged snapshot's cursor already covered.
  TolmSnapshot view;
  view.cursor = SyncCursor{"c5"};
  // This snapshot carries a cursor and no rows. Merging it removes nothing, so the four messages
  // remain.
  f.sync(f.store->applySnapshot(view, std::nullopt, false, false));
  f.apply(sync_event::SequenceAdvanced{"c5"});
  f.apply(sync_event::AgentChanged{agent("a2")});
  EXPECT_EQ(f.snapshot().messages.size(), 4u);
  EXPECT_EQ(f.snapshot().agents.size(), 2u);
}

TEST(TolmStoreFeed, SynchronizationFailuresShareOneSlot) {
  StoreFixture f;
  auto changes = f.collectChanges();
  f.apply(sync_event::SynchronizationFailed{TranscriptSyncError::capacityExceeded});
  f.apply(sync_event::SynchronizationFailed{TranscriptSyncError::capacityExceeded});
  // The repeated code publishes nothing. The different code that follows takes the place of the
  // first, leaving one issue, `staleRead`.
  EXPECT_EQ(changes->size(), 1u);
  f.apply(sync_event::SynchronizationFailed{TranscriptSyncError::staleRead});
  const auto issues = f.sync(f.store->syncIssues());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, TranscriptSyncError::staleRead);
  EXPECT_EQ(f.sync(f.store->syncIssue()), TranscriptSyncError::staleRead);
}

// --- history paging --------------------------------------------------------------------------

TEST(TolmStoreHistory, APageAnswersWhatTheStoreHolds) {
  Session s;
  s.attach();
  s.host->push(appended(textAt("held", 3)));
  s.pump();
  ChatMessage positionedCopy = textAt("held", 3);
  positionedCopy.createdAt = support::Date{12345};  // creation times of positioned copies do not matter
  HistoryPage page;
  // Holds a repeated `m1` and a copy of a message the store already has. The answer lists each id
  // once, in page order rather than by position: 1, 3, 2.
  page.messages = {textAt("m1", 1), textAt("m1", 1), positionedCopy, textAt("m2", 2)};
  // The page gives a cursor although it says history is exhausted; the answer is expected to carry
  // none.
  page.nextOlder = TimelineCursor{"next"};
  page.availability = availability::Exhausted{};
  s.host->setHistoryPage(page);
  std::shared_ptr<TimelineSource> source = s.host;
  auto changes = s.collectChanges();
  const HistoryPage answer =
      s.sync(s.store->loadHistory(source, HistoryRequest{"a1", std::string("held"), std::nullopt, std::nullopt, 10}));
  std::vector<std::string> ids;
  for (const ChatMessage& m : answer.messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "held", "m2"}));
  EXPECT_EQ(answer.nextOlder, std::nullopt);
  const auto upserted = std::find_if(changes->begin(), changes->end(),
                                     [](const TolmChange& c) { return c.as<change::MessagesUpserted>() != nullptr; });
  ASSERT_NE(upserted, changes->end());
  EXPECT_EQ(upserted->as<change::MessagesUpserted>()->source, MessageSource::historyPage);

  // A failing source fails the call unchanged.
  s.host->setHistoryPage(std::nullopt);
  EXPECT_THROW(s.sync(s.store->loadHistory(source, HistoryRequest{"a1", std::nullopt, std::nullopt, std::nullopt, 10})),
               support::Error);
}

}  // namespace tolm_store_session_test
}  // namespace varn::store
