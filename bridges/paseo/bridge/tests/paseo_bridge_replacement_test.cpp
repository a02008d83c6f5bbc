/*
 * Checks how the bridge follows notices that an agent's timeline was replaced, on a second link
 * beside its ordinary one. observe feeds lists of agent ids through a stream; the bridge
 * subscribes with them and reports the size of each confirmed list. A notice for a followed agent
 * makes it fetch the tail over the ordinary link and deliver it if the epoch still fits. Tests
 * wait on the recorded counts and deliveries, then cancel the task or look at how it failed. Time
 * comes from a manual clock, so deadlines and retries are stepped by hand.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "domain/sync_budget.h"
#include "observability/log_store.h"
#include "support/tests/expect_raises.h"

namespace varn::paseo {
namespace paseo_bridge_replacement_test {

using namespace bridge_test_support;

// One observation of replacements, fed by the test.
struct Observation {
  // The feeding end of the stream: yielding a list asks for a new subscription, and finishing it
  // ends the observation with a failure.
  support::StreamContinuation<std::vector<std::string>> scopes;
  // Held by shared pointer, as is deliveries, because the callbacks keep writing to it after
  // observe has returned its result by value.
  std::shared_ptr<std::vector<std::int64_t>> subscribed = std::make_shared<std::vector<std::int64_t>>();
  // Keeps the number of messages and not their content, which is enough to tell a full page from
  // an empty one.
  struct Delivery {
    std::string agentID;
    std::string epoch;
    std::size_t messages = 0;
  };
  std::shared_ptr<std::vector<Delivery>> deliveries = std::make_shared<std::vector<Delivery>>();
  support::TaskHandle<void> task;
};

// Starts the observation and returns at once; nothing is subscribed until the test runs the loop.
// With failDelivery each delivery is recorded and then throws.
Observation observe(BridgeFixture& f, std::vector<std::vector<std::string>> lists, bool failDelivery = false) {
  Observation out;
  auto [scopes, continuation] = support::makeAsyncStream<std::vector<std::string>>(support::StreamBuffering::unbounded());
  // The lists go in before anyone reads. The unbounded buffer keeps them until the observation
  // starts.
  for (auto& list : lists) continuation.yield(std::move(list));
  out.scopes = continuation;
  out.task = f.start(f.bridge->observeHistoryReplacements(
      std::move(scopes), [subscribed = out.subscribed](std::int64_t count) { subscribed->push_back(count); },
      [deliveries = out.deliveries, failDelivery](std::string agentID, std::string epoch,
                                                 std::vector<domain::ChatMessage> messages) -> Task<void> {
        // Recorded before the throw, so a failing delivery is still counted.
        deliveries->push_back({agentID, epoch, messages.size()});
        if (failDelivery) throw std::runtime_error("the connector could not apply it");
        co_return;
      }));
  return out;
}

// The index counts over the fixture's whole life. A request that has not arrived yet makes at()
// throw, so wait for it first.
Json subscriptionRequest(BridgeFixture& f, std::size_t index) {
  return f.daemon.sessionRequests("agent.timeline.set_subscription.request").at(index);
}

// The ids are taken as raw JSON so that a test can mix in numbers and nulls or change their order.
Json confirmation(const std::string& requestId, Json agentIds) {
  return Json{{"type", "agent.timeline.set_subscription.response"},
              {"payload", {{"requestId", requestId}, {"agentIds", std::move(agentIds)}}}};
}

TEST(PaseoBridgeReplacement, SubscribesOnALinkOfItsOwnWithAHelloOfItsOwn) {
  BridgeFixture f;
  f.connect();
  Observation o = observe(f, {{"a1", "a1", "b"}});
  ASSERT_TRUE(f.runUntil([&] { return !o.subscribed->empty(); }));
  // Duplicates are kept: a1, a1, b goes out as three ids and is confirmed as 3, not 2.
  EXPECT_EQ(*o.subscribed, std::vector<std::int64_t>{3});
  EXPECT_EQ(f.daemon.openReplacementLinks(), 1u);

  ASSERT_EQ(f.daemon.hellos(), 2u);
  // The last message received is the subscription, so the one before it is the hello of the second
  // link. The check of its type guards this position.
  const Json& hello = f.daemon.received().at(f.daemon.received().size() - 2);
  ASSERT_EQ(hello["type"], "hello");
  EXPECT_NE(hello["clientId"], f.bridge->clientId());
  EXPECT_FALSE(hello.contains("appVersion"));
  EXPECT_EQ(hello["capabilities"], (Json{{"selective_agent_timeline", true}, {"timeline_replacement_invalidation", true}}));
  EXPECT_EQ(subscriptionRequest(f, 0)["agentIds"], (Json{"a1", "a1", "b"}));

  // An empty list is sent as it is and confirmed with 0.
  o.scopes.yield({});
  ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 2; }));
  EXPECT_EQ(o.subscribed->back(), 0);
  EXPECT_EQ(subscriptionRequest(f, 1)["agentIds"], Json::array());

  // Cancelling the caller closes the link with 1001.
  o.task.cancel();
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone() && f.daemon.openReplacementLinks() == 0; }));
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, o.task));
  // The closed link and its close code are awaited separately, since the code may be noted later.
  // 1001 is the WebSocket code for an endpoint that is going away.
  ASSERT_TRUE(f.runUntil([&] { return f.daemon.lastCloseCode().has_value(); }));
  EXPECT_EQ(f.daemon.lastCloseCode(), 1001);
}

TEST(PaseoBridgeReplacement, AConfirmationThatContradictsItsRequestEndsTheObservation) {
  BridgeFixture f;
  // Stops the daemon from confirming by itself, so the test can write the confirmations with the
  // real request id. The fixture is not connected either: the second link opens without the
  // ordinary one.
  f.daemon.confirmSubscriptions(false);
  Observation o = observe(f, {{"a1", "b"}});
  ASSERT_TRUE(f.runUntil([&] { return f.daemon.sessionRequests("agent.timeline.set_subscription.request").size() == 1; }));
  const std::string requestId = subscriptionRequest(f, 0)["requestId"];
  // Numbers and nulls among the same ids in the same order are skipped.
  f.daemon.pushReplacementLinks(confirmation(requestId, Json{"a1", 7, nullptr, "b"}));
  ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));
  // A confirmation of another request is ignored, whatever it holds.
  f.daemon.pushReplacementLinks(confirmation("another", Json{"z"}));
  // Another order of the same ids is a contradiction.
  f.daemon.pushReplacementLinks(confirmation(requestId, Json{"b", "a1"}));
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(o.task), domain::TranscriptSyncError::identityConflict));
  EXPECT_EQ(o.subscribed->size(), 1u);
}

TEST(PaseoBridgeReplacement, WithoutAConfirmationWithinEightSecondsTheObservationEnds) {
  BridgeFixture f;
  f.daemon.confirmSubscriptions(false);
  Observation o = observe(f, {{"a1"}});
  ASSERT_TRUE(f.runUntil([&] { return f.daemon.sessionRequests("agent.timeline.set_subscription.request").size() == 1; }));
  // Moved only once the request has arrived; a jump made earlier might pass before the wait for
  // the confirmation had begun.
  f.clock->advance(8s);
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(o.task), PaseoBridgeError::notConnected));
}

TEST(PaseoBridgeReplacement, EndingTheScopesEndsTheObservation) {
  BridgeFixture f;
  Observation o = observe(f, {{"a1"}});
  ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));
  o.scopes.finish();
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  // Running out of scopes is no quiet success. The test asks only that there is an exception, not
  // which one.
  EXPECT_NE(f.failure(o.task), nullptr);
}

TEST(PaseoBridgeReplacement, ANoticeDeliversTheFreshTailWhileItsEpochIsTheNewest) {
  BridgeFixture f;
  // The daemon serves epoch e2 until told otherwise, which decides below which notices find a
  // matching page.
  f.daemon.setTimeline("a1", "e2", {dm::textEntry(1, "user_message", "fresh"), dm::textEntry(2, "assistant_message", "ok")});
  f.connect();
  Observation o = observe(f, {{"a1"}});
  ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));

  f.daemon.pushReplacement("b", "e9");    // not followed: ignored
  f.daemon.pushReplacement("a1", "");     // no epoch: ignored
  f.daemon.pushReplacement("a1", "e2");
  ASSERT_TRUE(f.runUntil([&] { return o.deliveries->size() == 1; }));
  EXPECT_EQ(o.deliveries->front().agentID, "a1");
  EXPECT_EQ(o.deliveries->front().epoch, "e2");
  EXPECT_EQ(o.deliveries->front().messages, 2u);
  const std::vector<Json> tails = f.daemon.sessionRequests("fetch_agent_timeline_request");
  // Three notices have been sent by now, and one request shows that the two ignored ones caused no
  // fetch.
  ASSERT_EQ(tails.size(), 1u);
  EXPECT_EQ(tails[0]["agentId"], "a1");
  EXPECT_EQ(tails[0]["limit"], 50);
  EXPECT_EQ(tails[0]["direction"], "tail");

  // A page still of another epoch is dropped without another attempt.
  f.daemon.pushReplacement("a1", "e3");
  ASSERT_TRUE(f.awaitRequests("fetch_agent_timeline_request", 2));
  // A link that is down leads to further tries one second apart. Five seconds is well beyond them,
  // so a retry after a mismatch would show as a third request.
  f.clock->advance(5s);
  ASSERT_TRUE(f.runUntil([] { return true; }));
  EXPECT_EQ(o.deliveries->size(), 1u);
  EXPECT_EQ(f.daemon.sessionRequests("fetch_agent_timeline_request").size(), 2u);
  o.task.cancel();
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
}

TEST(PaseoBridgeReplacement, ANewerNoticeDuringTheFetchReplacesTheOlderOne) {
  BridgeFixture f;
  // Fetches are kept here unanswered, so the test decides when each reply arrives in relation to
  // the notices.
  std::vector<Json> held;
  f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
    held.push_back(request);
    return {};
  });
  f.connect();
  Observation o = observe(f, {{"a1"}});
  ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));
  f.daemon.pushReplacement("a1", "e1");
  ASSERT_TRUE(f.runUntil([&] { return held.size() == 1; }));
  // Arrives while the fetch for e1 is still open, which makes e2 the newest epoch before the first
  // page is in.
  f.daemon.pushReplacement("a1", "e2");
  f.runUntil([] { return true; });
  // Answers one chosen fetch by its request id. The entries are empty, so the epoch alone decides
  // whether the page is delivered.
  const auto answer = [&](const Json& request, const std::string& epoch) {
    f.daemon.push(Json{{"type", "fetch_agent_timeline_response"},
                       {"payload",
                        {{"requestId", request["requestId"]}, {"agentId", "a1"}, {"epoch", epoch}, {"entries", Json::array()}}}});
  };
  // The page fits the notice it was fetched for, and is dropped all the same because that notice
  // is no longer the newest.
  answer(held[0], "e1");  // overtaken by e2: dropped
  ASSERT_TRUE(f.runUntil([&] { return held.size() == 2; }));
  EXPECT_TRUE(o.deliveries->empty());
  answer(held[1], "e2");
  ASSERT_TRUE(f.runUntil([&] { return o.deliveries->size() == 1; }));
  EXPECT_EQ(o.deliveries->front().epoch, "e2");
  o.task.cancel();
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
}

TEST(PaseoBridgeReplacement, WithTheBridgeOfflineANoticeIsTriedThreeTimesAndLogged) {
  auto memory = std::make_shared<observability::MemoryLogSink>(100);
  // The default log store is shared by the whole process, so the one in place is kept and put back
  // at the end for the tests that follow.
  const std::shared_ptr<observability::LogStore> previous = observability::LogStore::current();
  observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
      std::vector<std::shared_ptr<observability::LogSink>>{memory}, observability::LogLevel::debug));
  {
    BridgeFixture f;  // the bridge's own link is never opened
    Observation o = observe(f, {{"a1"}});
    ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));
    f.daemon.pushReplacement("a1", "e2");
    // A sleeper on the clock means that the first try has failed and the worker is waiting before
    // the next one.
    ASSERT_TRUE(f.runUntil([&] { return f.clock->pendingSleepers() > 0; }));
    // Counts the lines instead of looking for one, so that three failed tries can be told to give
    // a single entry. Both texts have to stand in the same line.
    const auto failures = [&] {
      const std::vector<std::string> lines = memory->snapshot();
      return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("historyReplacementVerificationFailed") != std::string::npos &&
               line.find("paseo.historyReplacement") != std::string::npos;
      });
    };
    // The first try comes with the notice, the second after one second and the third after
    // another. Nothing is logged after the second; the entry appears when the third has failed.
    f.clock->advance(1s);
    f.runUntil([] { return true; });
    EXPECT_EQ(failures(), 0);
    f.clock->advance(1s);
    ASSERT_TRUE(f.runUntil([&] { return failures() == 1; }));
    // Without the ordinary link no fetch reaches the daemon, although the second link is up and
    // brought the notice.
    EXPECT_TRUE(f.daemon.sessionRequests("fetch_agent_timeline_request").empty());
    EXPECT_TRUE(o.deliveries->empty());
    o.task.cancel();
    ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  }
  observability::LogStore::setDefault(previous);
}

TEST(PaseoBridgeReplacement, AFailedDeliveryIsLoggedAndTheWorkerGoesOn) {
  auto memory = std::make_shared<observability::MemoryLogSink>(100);
  const std::shared_ptr<observability::LogStore> previous = observability::LogStore::current();
  observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
      std::vector<std::shared_ptr<observability::LogSink>>{memory}, observability::LogLevel::debug));
  {
    BridgeFixture f;
    f.daemon.setTimeline("a1", "e2", {dm::textEntry(1, "user_message", "fresh")});
    f.connect();
    Observation o = observe(f, {{"a1"}}, true);
    ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));
    f.daemon.pushReplacement("a1", "e2");
    ASSERT_TRUE(f.runUntil([&] { return o.deliveries->size() == 1; }));
    const auto logged = [&] {
      const std::vector<std::string> lines = memory->snapshot();
      return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("historyReplacementVerificationFailed") != std::string::npos;
      });
    };
    // The delivery is recorded before it throws, so its log entry may come later and needs a wait
    // of its own.
    ASSERT_TRUE(f.runUntil(logged));
    // The new timeline has to be in place before its notice, or the fetched page would still be of
    // e2 and be dropped.
    f.daemon.setTimeline("a1", "e3", {dm::textEntry(1, "user_message", "again")});
    f.daemon.pushReplacement("a1", "e3");
    ASSERT_TRUE(f.runUntil([&] { return o.deliveries->size() == 2; }));
    // One fetch for each notice: a delivery that fails is not tried again.
    EXPECT_EQ(f.daemon.sessionRequests("fetch_agent_timeline_request").size(), 2u);
    o.task.cancel();
    ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  }
  observability::LogStore::setDefault(previous);
}

TEST(PaseoBridgeReplacement, AReplayingBridgeHasNoReplacementLink) {
  boost::asio::io_context ioc;
  // Built without the fixture, because no daemon is needed: the observation has to fail before it
  // opens a link.
  auto bridge = PaseoBridge::makeReplay(paseoHost("ws://127.0.0.1:1/ws"), std::make_shared<PaseoReplaySourcing>(),
                                        PaseoBridgeEnvironment{ioc.get_executor(), std::make_shared<support::ManualClock>(), nullptr});
  auto [scopes, continuation] = support::makeAsyncStream<std::vector<std::string>>(support::StreamBuffering::unbounded());
  // Both callbacks are null, which works because the failure comes before either would be called.
  auto task = support::spawn(ioc.get_executor(), bridge->observeHistoryReplacements(std::move(scopes), nullptr, nullptr));
  support::testing::pump(ioc);
  ASSERT_TRUE(task.isDone());
  EXPECT_RAISES(PaseoBridgeError::notConnected, {
    support::testing::finishedValue(ioc, task);
  }) << "the observation did not fail";
}

TEST(PaseoBridgeReplacement, AReplacementLinkToAListenerOfAnotherUserIsRefused) {
  // The ownership check answers no for every listener here, so the link is given up before even a
  // hello is sent.
  BridgeFixture f(std::make_shared<FixedOwnership>(false));
  Observation o = observe(f, {{"a1"}});
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(o.task), PaseoBridgeError::untrustedListener));
  EXPECT_TRUE(f.daemon.received().empty());
  EXPECT_TRUE(o.subscribed->empty());
}

TEST(PaseoBridgeReplacement, AMessageOverOneMebibyteEndsTheObservation) {
  BridgeFixture f;
  Observation o = observe(f, {{"a1"}});
  ASSERT_TRUE(f.runUntil([&] { return o.subscribed->size() == 1; }));
  // The epoch alone is 1024 * 1024 bytes, so with the JSON around it the message is over the
  // limit. The whole observation ends, not just this notice.
  f.daemon.pushReplacementLinks(Json{{"type", "agent.timeline.replacement"},
                                     {"payload", {{"agentId", "a1"}, {"epoch", std::string(1024 * 1024, 'e')}}}});
  ASSERT_TRUE(f.runUntil([&] { return o.task.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(o.task), PaseoBridgeError::notConnected));
  EXPECT_TRUE(o.deliveries->empty());
  EXPECT_TRUE(f.daemon.sessionRequests("fetch_agent_timeline_request").empty());
}

}  // namespace paseo_bridge_replacement_test
}  // namespace varn::paseo
