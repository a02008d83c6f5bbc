// The bridge tunnel over a real conversation store attached to the fake host,
// and its transcript history replacements with a real delivery journal.

#include <gtest/gtest.h>

#include <filesystem>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "domain/conversation_head.h"
#include "host-testing/fake_tolm_host.h"
#include "domain/paseo_plan_exit.h"
#include "domain/paseo_thinking_wire.h"
#include "domain/sync_event.h"
#include "store/tolm_store.h"
#include "support/tests/expect_raises.h"

namespace bridge_tunnel_test {

using namespace engine_fakes;
using domain::ConnectionState;
using host_testing::FakeTolmHost;

// A Paseo connection: the fake host's protocols, plus the transcript
// replacement source, the Dodiv history tail and the thinking source.
class PaseoHost final : public domain::HostConnection,
                        public domain::PaseoTranscriptReplacementSource,
                        public domain::PaseoDodivHistorySource,
                        public domain::PaseoThinkingSource,
                        public domain::PaseoDodivThreadSource {
 public:
  // The fixture keeps a pointer to the same fake host, so what a test pushes or sets there reaches
  // the tunnel through this wrapper.
  explicit PaseoHost(std::shared_ptr<FakeTolmHost> host) : host(std::move(host)) {}

  const domain::HostDescriptor& descriptor() const override { return host->descriptor(); }
  domain::HostCapabilities capabilities() const override { return host->capabilities(); }
  ConnectionState state() const override { return host->state(); }
  StateHandler onStateChange() const override { return host->onStateChange(); }
  void setOnStateChange(StateHandler handler) override { host->setOnStateChange(std::move(handler)); }
  support::Task<void> connect() override { return host->connect(); }
  // Counts before delegating, so a test can tell a repeated stop of the tunnel from a repeated
  // disconnect of the host.
  support::Task<void> disconnect() override {
    ++disconnects;
    return host->disconnect();
  }
  domain::SyncFeed* syncFeed() override { return host.get(); }
  domain::CommandSink* commandSink() override { return host.get(); }
  domain::PaseoTranscriptReplacementSource* paseoTranscriptReplacementSource() override { return this; }
  domain::PaseoDodivHistorySource* paseoDodivHistorySource() override { return this; }
  domain::PaseoThinkingSource* paseoThinkingSource() override { return this; }
  domain::PaseoDodivThreadSource* paseoDodivThreadSource() override { return this; }

  // Runs as one long subscription: it waits for scope lists, acknowledges each with its size, and
  // finishes normally when the scope stream ends. Notices do not come from this loop; tests send
  // them by calling the kept handler.
  support::Task<void> observeHistoryReplacements(support::AsyncStream<std::vector<std::string>> scopes,
                                                 SubscribedHandler onSubscribed,
                                                 ReplacementHandler onReplacement) override {
    ++observations;
    // Kept before the first wait, so the handler is available as soon as the observation has
    // started; a new observation overwrites it.
    replace = onReplacement;
    for (;;) {
      std::optional<std::vector<std::string>> list = co_await scopes.next();
      if (!list) co_return;
      lastScopes = *list;
      onSubscribed(static_cast<std::int64_t>(list->size()));
      // The check follows the acknowledgement, so a failing observation has already reported its
      // subscription. Clearing the flag before the throw makes the failure happen once and lets
      // the next observation stay up.
      if (failNext) {
        failNext = false;
        throw std::runtime_error("provider went away");
      }
    }
  }
  // Gives back whatever the test put in tail, for any agent; an unset tail reads as no history.
  support::Task<std::optional<domain::PaseoDodivHistoryTail>> dodivHistoryTail(std::string agentID) override {
    (void)agentID;
    co_return tail;
  }
  support::Task<domain::PaseoThinkingWire::Response> thinkingResponse(domain::PaseoThinkingWire::Request request,
                                                                      domain::AuthorizationCheck authorized) override {
    (void)request, (void)authorized;
    co_return domain::PaseoThinkingWire::Response{};
  }
  support::Task<std::optional<domain::PaseoDodivThread>> dodivThread(std::string agentID) override {
    (void)agentID;
    co_return std::nullopt;
  }

  std::shared_ptr<FakeTolmHost> host;
  int disconnects = 0;
  int observations = 0;
  bool failNext = false;
  std::vector<std::string> lastScopes;
  ReplacementHandler replace;
  std::optional<domain::PaseoDodivHistoryTail> tail;
};

// The epoch becomes the scope of the message's position, which is where the tests look to see
// which epoch a stored message belongs to.
domain::ChatMessage messageAt(const std::string& id, const std::string& agent, const std::string& epoch,
                              std::int64_t value, std::optional<std::string> turn = std::nullopt) {
  domain::ChatMessage message;
  message.id = id;
  message.agentID = agent;
  message.role = domain::MessageRole::agent;
  message.turnID = std::move(turn);
  message.parts = {domain::MessagePart(domain::part::Text{domain::TextPart{"reply " + id, false}})};
  message.position = domain::TranscriptCoordinate{epoch, value};
  return message;
}

struct TunnelFixture {
  // Returns with the tunnel attached and the fake host online, so tests can issue commands at
  // once. The caller's snapshot becomes the host's initial state.
  explicit TunnelFixture(domain::TolmSnapshot initial = {}) {
    domain::HostDescriptor descriptor;
    descriptor.id = "host-1";
    descriptor.name = "Paseo";
    // The journal files its entries under this address together with the agent id, so tests that
    // read or seed the journal must use the same string.
    descriptor.payload = domain::pairing::DirectWebSocket{"ws://127.0.0.1:7777/daemon"};
    // A snapshot that brings messages but no agents still gets a1, the agent those messages name.
    if (initial.agents.empty()) {
      domain::AgentSummary agent;
      agent.id = "a1";
      agent.hostID = "host-1";
      initial.agents.push_back(agent);
    }
    fake = FakeTolmHost::make(descriptor, std::move(initial), {}, {}, domain::HostCapabilities::structuredPermissions,
                              h.clock);
    connection = std::make_shared<PaseoHost>(fake);
    // The callback captures this fixture and writes to events under the mutex, so the fixture must
    // outlive the tunnel's last log call.
    tunnel = h.run(BridgeTunnel::make(h.ioc.get_executor(), h.clock, connection,
                                      [this](const std::string& event, const std::map<std::string, std::string>& fields) {
                                        std::lock_guard lock(mutex);
                                        events.emplace_back(event, fields);
                                      }));
    // The fake host takes this pause to connect; without advancing the clock past it the host
    // would not be online when the first test step runs.
    h.advance(FakeTolmHost::kConnectPause);
    h.poll();
  }
  ~TunnelFixture() {
    // Stopping here, before member destruction starts, matters because events and mutex are
    // declared after tunnel and so are destroyed before it. The journal folder is removed once the
    // tunnel no longer runs.
    h.run(tunnel->stop());
    std::filesystem::remove_all(journalDir);
  }
  // Returns copies in logging order, so a test can inspect them without holding the lock.
  std::vector<std::map<std::string, std::string>> logged(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& [event, fields] : events) {
      if (event == name) out.push_back(fields);
    }
    return out;
  }
  // Made on first use and then shared, so the tunnel and the test's own queries see the same
  // entries.
  std::shared_ptr<MessageDeliveryJournal> journal() {
    if (!journal_) journal_ = std::make_shared<MessageDeliveryJournal>(journalDir, h.clock);
    return journal_;
  }
  // Collects up to count changes and returns fewer only if the stream ends first. On a live
  // stream, asking for more than will arrive keeps it waiting.
  std::vector<domain::TolmChange> drain(support::AsyncStream<domain::TolmChange>& stream, std::size_t count) {
    // The coroutine reads its captures from the lambda object, a temporary that lives to the end
    // of this full expression; run finishes the task within it.
    return h.run([&stream, count]() -> support::Task<std::vector<domain::TolmChange>> {
      std::vector<domain::TolmChange> out;
      while (out.size() < count) {
        auto change = co_await stream.next();
        if (!change) break;
        out.push_back(std::move(*change));
      }
      co_return out;
    }());
  }

  // Declared first and therefore destroyed last, after the host and tunnel that use its clock and
  // executor.
  Harness h;
  std::shared_ptr<FakeTolmHost> fake;
  std::shared_ptr<PaseoHost> connection;
  std::shared_ptr<BridgeTunnel> tunnel;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
  // The random part keeps fixtures that run at the same time out of each other's journals.
  std::filesystem::path journalDir =
      std::filesystem::temp_directory_path() / ("tunnel-journal-" + support::Uuid::random().text());
  std::shared_ptr<MessageDeliveryJournal> journal_;
};

TEST(BridgeTunnel, AttachesRefreshesAndLogsItsPhases) {
  TunnelFixture f;
  const auto attach = f.logged("bridgeAttach");
  ASSERT_EQ(attach.size(), 1u);
  // The state logged depends on how far connecting had got when the tunnel attached, so either
  // early state is accepted.
  EXPECT_TRUE(attach[0].at("state") == "connecting" || attach[0].at("state") == "idle") << attach[0].at("state");
  const auto refresh = f.logged("bridgeRefresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].at("agents"), "1");
  EXPECT_EQ(refresh[0].at("messages"), "0");
  // A refresh without an error or a trigger leaves these fields out instead of logging them empty.
  EXPECT_EQ(refresh[0].count("lastError"), 0u);
  EXPECT_EQ(refresh[0].count("trigger"), 0u);
  f.h.run(f.tunnel->resync(resync_trigger::SeqGap{5, 9}));
  const auto resync = f.logged("bridgeResync");
  ASSERT_EQ(resync.size(), 1u);
  EXPECT_EQ(resync[0].at("trigger"), "seqGap(5..9)");
  EXPECT_TRUE(f.tunnel->timelineStore());
}

TEST(BridgeTunnel, ChangeStreamsStartWithSortedControlsAndEndWithTheirConsumers) {
  TunnelFixture f;
  // b is pushed before a, so finding a first below shows that the catch-up sorts by agent and does
  // not follow arrival order.
  f.fake->push(domain::sync_event::ControlObserved{"b", domain::ThreadControlState{domain::TextSet{"t1"}, std::nullopt}});
  f.fake->push(domain::sync_event::ControlObserved{"a", domain::ThreadControlState{domain::TextSet{}, std::nullopt}});
  f.h.poll();
  auto first = f.tunnel->changes();
  auto second = f.tunnel->changes();
  f.h.poll();
  // Pushed after both streams have caught up, so c arrives as a live change behind the two
  // replayed ones.
  f.fake->push(domain::sync_event::ControlObserved{"c", domain::ThreadControlState{domain::TextSet{"t9"}, std::nullopt}});
  f.h.poll();
  for (auto* stream : {&first, &second}) {
    const auto changes = f.drain(*stream, 3);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].as<domain::change::ControlChanged>()->agentID, "a");
    EXPECT_EQ(changes[1].as<domain::change::ControlChanged>()->agentID, "b");
    EXPECT_EQ(changes[2].as<domain::change::ControlChanged>()->agentID, "c");
  }
  const auto catchup = f.logged("bridgeControlCatchup");
  // One catch-up is logged per stream, and each counts the two agents known at that time, not c.
  ASSERT_EQ(catchup.size(), 2u);
  EXPECT_EQ(catchup[0].at("agents"), "2");
  EXPECT_EQ(f.tunnel->pumpCount(), 2u);
  // A consumer that goes leaves no forwarding record behind.
  { auto dropped = std::move(first); }
  f.h.poll();
  EXPECT_EQ(f.tunnel->pumpCount(), 1u);
}

TEST(BridgeTunnel, StopIsFinalAndHappensOnce) {
  TunnelFixture f;
  auto stream = f.tunnel->changes();
  f.h.poll();
  f.h.run(f.tunnel->stop());
  // The second call must return without disconnecting again; the fixture's destructor later adds
  // one more stop.
  f.h.run(f.tunnel->stop());
  EXPECT_EQ(f.connection->disconnects, 1);
  EXPECT_TRUE(f.tunnel->isStopped());
  EXPECT_FALSE(f.tunnel->timelineStore());
  EXPECT_EQ(f.tunnel->pumpCount(), 0u);
  EXPECT_TRUE(f.drain(stream, 10).size() <= 10);  // ends
  // A stream requested after the stop is already at its end, so draining it returns nothing
  // instead of waiting.
  auto late = f.tunnel->changes();
  EXPECT_TRUE(f.drain(late, 1).empty());
  EXPECT_FALSE(f.tunnel->paseoThinkingSource());
  EXPECT_THROW(f.h.run(f.tunnel->handleInterrupt("a1", "t1")), support::Error);
}

TEST(BridgeTunnel, ControlCommandsNeedARunningOnlineHost) {
  TunnelFixture f;
  ASSERT_EQ(f.fake->state(), ConnectionState::online);
  EXPECT_TRUE(f.tunnel->paseoThinkingSource());
  EXPECT_TRUE(f.tunnel->paseoDodivThreadSource());
  // Degraded is not enough for an interrupt: the gate wants online, and refuses with
  // controlUnavailable.
  f.fake->setState(ConnectionState::degraded);
  EXPECT_RAISES(store::TolmError::controlUnavailable, f.h.run(f.tunnel->handleInterrupt("a1", "t1")))
      << "interrupt passed the gate";
  // Offline: the thinking source stays, the online-gated ones go.
  f.fake->setState(ConnectionState::offline);
  EXPECT_TRUE(f.tunnel->paseoThinkingSource());
  EXPECT_FALSE(f.tunnel->paseoDodivThreadSource());
  EXPECT_FALSE(f.tunnel->paseoPlanExitSource());
  // A question for a request the store does not hold is stale, unasked.
  domain::PermissionRequest request;
  request.id = "p1";
  request.agentID = "a1";
  domain::AttentionSourceReference source;
  source.id.key = domain::ConversationKey{"host-1", "a1"};
  // The store was never given request p1, so the answer is a stale receipt, not an exception.
  EXPECT_EQ(f.h.run(f.tunnel->respondToQuestion(request, source, {})), domain::ReceiptState::stale);
}

TEST(BridgeTunnel, ReplacementsAreJournaledAppliedAndReplayed) {
  domain::TolmSnapshot initial;
  // The store and the head below hold the same two messages in epoch e1, and the tunnel takes its
  // starting epoch from the head.
  initial.messages = {messageAt("m1", "a1", "e1", 0), messageAt("m2", "a1", "e1", 1)};
  TunnelFixture f(initial);
  domain::ConversationHead head;
  head.messages = {messageAt("m1", "a1", "e1", 0), messageAt("m2", "a1", "e1", 1)};
  auto journal = f.journal();
  f.tunnel->observeHistoryReplacement("a1", head, journal);
  f.tunnel->observeHistoryReplacement("a1", domain::ConversationHead{}, journal);  // registered once
  f.h.poll();
  // Still e1 although the second registration came with an empty head, so the first registration
  // stands.
  EXPECT_EQ(f.tunnel->historyEpoch("a1"), "e1");
  EXPECT_EQ(f.connection->lastScopes, std::vector<std::string>{"a1"});
  ASSERT_EQ(f.logged("historyReplacementObservationReady").size(), 1u);
  ASSERT_TRUE(f.connection->replace);

  // A notice with a new epoch: journaled, applied, the epoch moves on.
  f.h.run(f.connection->replace("a1", "e2", {messageAt("n1", "a1", "e2", 0)}));
  EXPECT_EQ(f.tunnel->historyEpoch("a1"), "e2");
  const auto stored = f.h.run(journal->historyReplacements("ws://127.0.0.1:7777/daemon", "a1"));
  // The stored map goes from the retired epoch to the one that replaced it.
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"e1", "e2"}}));
  const auto snapshot = f.h.run(f.tunnel->snapshot());
  // The loop below would pass on an empty snapshot, so this makes sure the new message arrived;
  // the loop then shows that m1 and m2 are gone.
  ASSERT_FALSE(snapshot.messages.empty());
  for (const auto& message : snapshot.messages) EXPECT_EQ(message.position->scope, "e2") << message.id;

  // Replay gives the marker.
  const auto markers = f.h.run(f.tunnel->historyReplacementReplay("a1", journal));
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].retiredEpoch, "e1");
  EXPECT_EQ(markers[0].epoch, "e2");
  // Replay reports the change of epochs alone; the replacement's messages are not part of the
  // marker.
  EXPECT_TRUE(markers[0].messages.empty());
  EXPECT_EQ(f.logged("historyReplacementReplayLoaded").at(0).at("count"), "1");
  // Without a journal, or for an agent without entries: nothing, silently.
  EXPECT_TRUE(f.h.run(f.tunnel->historyReplacementReplay("a1", nullptr)).empty());
  EXPECT_TRUE(f.h.run(f.tunnel->historyReplacementReplay("zz", journal)).empty());
}

TEST(BridgeTunnel, AReplacementConflictingWithTheJournalNeverReachesTheStore) {
  domain::TolmSnapshot initial;
  initial.messages = {messageAt("m1", "a1", "e1", 0)};
  TunnelFixture f(initial);
  auto journal = f.journal();
  // The journal already says that e1 was replaced by "other", so the later notice that e2 replaces
  // e1 contradicts it.
  f.h.run(journal->recordHistoryReplacement("ws://127.0.0.1:7777/daemon", "a1", "e1", "other"));
  domain::ConversationHead head;
  head.messages = {messageAt("m1", "a1", "e1", 0)};
  f.tunnel->observeHistoryReplacement("a1", head, journal);
  f.h.poll();
  ASSERT_TRUE(f.connection->replace);
  EXPECT_RAISES(domain::TranscriptSyncError::identityConflict,
                f.h.run(f.connection->replace("a1", "e2", {messageAt("n1", "a1", "e2", 0)})))
      << "a conflicting replacement was applied";
  // The refusal leaves both sides as they were: the tunnel stays on e1 and the store keeps m1. Had
  // the store been changed before the journal was consulted, n1 would show up here.
  EXPECT_EQ(f.tunnel->historyEpoch("a1"), "e1");
  const auto snapshot = f.h.run(f.tunnel->snapshot());
  ASSERT_EQ(snapshot.messages.size(), 1u);
  EXPECT_EQ(snapshot.messages[0].position->scope, "e1");
}

TEST(BridgeTunnel, TheObservationResubscribesTwoSecondsAfterAFailure) {
  TunnelFixture f;
  // Must be set before the observation starts, since the fake host tests it right after
  // acknowledging the first scope list.
  f.connection->failNext = true;
  domain::ConversationHead head;
  head.messages = {messageAt("m1", "a1", "e1", 0)};
  // The journal is null here: observing and resubscribing work without one.
  f.tunnel->observeHistoryReplacement("a1", head, nullptr);
  f.h.poll();
  EXPECT_EQ(f.connection->observations, 1);
  ASSERT_EQ(f.logged("historyReplacementObservationInterrupted").size(), 1u);
  // Stops one millisecond short of the delay, where the count must still be 1; the next single
  // millisecond reaches 2000 and starts the second observation.
  f.h.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(f.connection->observations, 1);
  f.h.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(f.connection->observations, 2);
}

TEST(BridgeTunnel, DodivRecoveryRefusesATailAmongTheReplacedThreads) {
  TunnelFixture f;
  const support::Uuid native = support::Uuid::random();
  // The tail belongs to the same thread id that the callback below reports as replaced, which is
  // what sets up the conflict.
  f.connection->tail = domain::PaseoDodivHistoryTail{native, "e9", {}};
  auto journal = f.journal();
  // Ignores the id it is asked about and always names native. The closure holds its own copy of
  // the id and stays alive in this variable until the recovery below has finished.
  std::function<support::Task<std::set<support::Uuid>>(support::Uuid)> replaced =
      [native](support::Uuid) -> support::Task<std::set<support::Uuid>> { co_return std::set<support::Uuid>{native}; };
  EXPECT_RAISES(domain::TranscriptSyncError::identityConflict,
                f.h.run(f.tunnel->recoverDodivHistory("a1", journal, replaced)))
      << "recovered from a replaced thread";
}

}  // namespace bridge_tunnel_test
