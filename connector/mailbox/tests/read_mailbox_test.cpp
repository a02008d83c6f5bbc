// The HTTPS read road on a real engine against a test relay of our own on
// loopback, on the engine's manual clock: the rejection body, the retry and
// missing-lane waits and their cancellation; and how a conversation head is
// halved to the reply bound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "connector/engine/relay_service_clients.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/mailbox/tests/cloud_road_options.h"
#include "connector/handlers/mailbox_faces.h"
#include "connector/handlers/stream_parts.h"
#include "connector/mailbox/read_mailbox.h"
#include "domain/conversation_head.h"
#include "relay/relay_sessions.h"
#include "relay/relay_transport_error.h"
#include "relay/testing/test_relay.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace read_mailbox_test {

using namespace varn;
using namespace varn::connector;
using namespace engine_fakes;
using relay::testing::TestRelay;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the mailbox's read loop for one lane and judges it by the claims it sends, the log
// records it writes and the bodies it encodes. A Road holds the relay, the engine harness and the
// loop; run() starts the loop, and a test then makes attempts fail either at signing, before any
// request leaves, or by a scripted status on the claim. Time has two sources: waits inside the
// loop end only when a test advances the manual clock, while waitFor gives real time to socket
// traffic and leaves that clock alone. The rejection and head-halving tests start no loop.
const std::string connectorID = "connector-1";

struct Road {
  Road() {
    TestRelay::Options relayOptions;
    relayOptions.longPoll = milliseconds(50);
    relayService = std::make_unique<TestRelay>(relayOptions);
    Harness::Options options = mailbox_testing::cloudRoadOptions(*relayService, transport, connectorID);
    // Fills the slot that mailbox() dereferences, so this must happen before the harness is built
    // from these options.
    options.services = {options.slots.readMailbox.filledBy(readMailboxMaker(options.slots))};
    h = std::make_unique<Harness>(std::move(options));
  }
  // Cancelled work unwinds only when the io_context runs, so a poll follows each cancellation
  // while the harness still exists. The loop goes first, since it uses the sessions and the
  // mailbox. The rejection test never calls run(), so the handle cancelled here may be an empty
  // one.
  ~Road() {
    loop.cancel();
    h->poll();
    auto* clients = dynamic_cast<RelayServiceClients*>(h->core().relayClients().get());
    if (clients) clients->sessions()->cancelAll();
    h->poll();
    h.reset();
  }

  HTTPSReadMailbox& mailbox() { return *h->slots.readMailbox; }
  // Holds one loop per Road, because the handle is overwritten by a second call. The lambda keeps
  // a raw pointer to the mailbox, which is valid only because the destructor cancels the loop
  // before it resets the harness.
  void run(relay::RelayReadLane lane) {
    auto* clients = dynamic_cast<RelayServiceClients*>(h->core().relayClients().get());
    auto channel =
        std::make_shared<const relay::RelayReadChannel>(clients->sessions(), relayService->origin(), connectorID, lane);
    HTTPReadCloud cloud{channel, transport};
    HTTPSReadMailbox* service = &mailbox();
    loop = support::spawn(h->ioc.get_executor(), [service, cloud]() { return service->runHTTPReads(cloud); });
  }
  // Answers every claim of `lane` with `status`.
  void failClaims(const std::string& lane, int status) {
    // Lane and status are captured by value, since the script is used after this method has
    // returned. A request it answers with nullopt, such as one for another lane, is left to the
    // relay's own handling.
    relayService->script([lane, status](const TestRelay::Request& r) -> std::optional<TestRelay::ScriptedReply> {
      if (!r.path.starts_with("/" + lane + "/") || !r.path.ends_with("/claim")) return std::nullopt;
      return TestRelay::ScriptedReply{status};
    });
  }
  // Counts every request under the lane's prefix, whatever its path ends in, so it equals the
  // number of claims only while the loop posts no replies.
  std::size_t claims(const std::string& lane) { return relayService->requestsTo("/" + lane + "/v1/").size(); }
  // Real I/O until `done`, for at most 120 s of wall time (a hang).
  void waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // A context that ran out of work stays stopped, and run_for would then return at once
      // without handling anything.
      h->ioc.restart();
      h->ioc.run_for(milliseconds(2));
    }
    // The condition is evaluated once more here, so it must stay true once it has been met. A
    // failed ASSERT leaves only this method; the calling test carries on.
    ASSERT_TRUE(done());
  }
  // Moves the manual clock on by `by` and waits for the next claim.
  void nextClaimAfter(const std::string& lane, support::Duration by) {
    // Counted before the clock moves; a claim sent during the advance would otherwise be taken for
    // an old one and the wait would hang.
    const std::size_t before = claims(lane);
    h->clock->advance(by);
    waitFor([&] { return claims(lane) > before; });
  }

  std::unique_ptr<TestRelay> relayService;
  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::unique_ptr<Harness> h;
  support::TaskHandle<void> loop;
};

TEST(HTTPSReadMailbox, ARejectionIsTheFixedDocumentAndOneRecord) {
  Road road;
  const support::Uuid operation = support::Uuid::random();
  const support::Bytes body =
      road.mailbox().encodeHTTPReadRejection(relay::RelayReadRejection::Code::capacityExceeded, operation);
  // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter.
  EXPECT_EQ(support::decodeJsonText<support::Json>(support::toString(body)),
            support::decodeJsonText<support::Json>(
                R"({"readFailure":"capacityExceeded","error":{"code":"kivCapacityExceeded",)"
                R"("message":"Kiv cannot serve the read within the applicable limit.","origin":"kiv"}})"));
  const auto records = road.h->log->withEvent("readBusinessRejected");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Kiv cannot serve the read within the applicable limit.");
  EXPECT_EQ(records[0].fields.at("operation"), observability::public_(shortOperation(operation)));
}

TEST(HTTPSReadMailbox, FailuresBackOffToThirtySecondsWithOneWarningAMinute) {
  Road road;
  road.transport->failSigning = true;  // every poll fails before it reaches the relay
  road.run(relay::RelayReadLane::provider);
  // The first attempt needs no clock movement: polling alone brings it to the failed signing.
  road.h->poll();
  ASSERT_EQ(road.transport->signingFailures.load(), 1);
  const auto first = road.h->log->withEvent("providerHTTPFailed");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].fields.at("status"), observability::public_("transport"));
  EXPECT_EQ(first[0].fields.at("phase"), observability::public_("claim"));
  // Waits of 1, 2, 4, 8, 16, 30 and 30 s: the next attempt comes only after each.
  int attempts = 1;
  // Each wait is probed one millisecond before its end, where the count must stand still, and
  // again at its end, where it must rise by exactly one.
  for (const int wait : {1, 2, 4, 8, 16, 30, 30}) {
    SCOPED_TRACE(wait);
    road.h->advance(seconds(wait) - milliseconds(1));
    EXPECT_EQ(road.transport->signingFailures.load(), attempts);
    road.h->advance(milliseconds(1));
    EXPECT_EQ(road.transport->signingFailures.load(), ++attempts);
  }
  // Attempts at 0, 1, 3, 7, 15, 31, 61 and 91 s: a second warning at 61 s,
  // standing for the five it did not write.
  const auto warnings = road.h->log->withEvent("providerHTTPFailed");
  // The attempts at 1, 3, 7, 15 and 31 s fall within a minute of the first warning and are the
  // five counted. The one at 91 s comes 30 s after the second warning and is silent again.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].fields.at("unreportedFailures"), observability::public_("5"));
  EXPECT_EQ(warnings[1].fields.at("retryDelayMs"), observability::public_("30000"));
  // A claim request that succeeds starts again at 1 s.
  road.transport->failSigning = false;
  // The last failure, at 91 s, left a 30 s wait pending, which has to run out before signing is
  // tried again.
  road.h->advance(seconds(30));
  road.waitFor([&] { return road.claims("provider") >= 1; });
  road.transport->failSigning = true;
  // No clock movement is needed here: after a claim that went through, the loop claims again
  // without a retry wait. That makes nine failures, and one second later the tenth; without the
  // reset the tenth would take 30 s.
  road.waitFor([&] { return road.transport->signingFailures.load() == attempts + 1; });
  road.h->advance(seconds(1));
  EXPECT_EQ(road.transport->signingFailures.load(), attempts + 2);
}

TEST(HTTPSReadMailbox, AMissingLaneWaitsAndLogsOnceARunAndA409EndsOnlyThatLane) {
  Road road;
  // The first claim of the home lane meets 404, the second finds the mailbox
  // empty, the third meets 404 again, the fourth 409.
  auto answered = std::make_shared<std::atomic<int>>(0);
  road.relayService->script([answered](const TestRelay::Request& r) -> std::optional<TestRelay::ScriptedReply> {
    if (!r.path.starts_with("/home/") || !r.path.ends_with("/claim")) return std::nullopt;
    const int n = ++*answered;
    return TestRelay::ScriptedReply{n == 2 ? 204 : n == 4 ? 409 : 404};
  });
  road.run(relay::RelayReadLane::home);
  road.waitFor([&] { return road.h->log->count("homeReadUnavailable") == 1; });
  EXPECT_EQ(road.h->log->withEvent("homeReadUnavailable")[0].fields.at("retryDelayMs"),
            observability::public_("2000"));
  road.h->advance(milliseconds(1999));
  EXPECT_EQ(answered->load(), 1);
  // This last millisecond releases the second claim. Its empty answer leads straight to the third,
  // so the second record appears without a further advance.
  road.h->advance(milliseconds(1));
  // The empty claim reset the run: the next 404 waits 2 s and logs again.
  road.waitFor([&] { return road.h->log->count("homeReadUnavailable") == 2; });
  EXPECT_EQ(answered->load(), 3);
  road.h->advance(seconds(2));
  road.waitFor([&] { return road.loop.isDone(); });
  EXPECT_EQ(road.h->log->count("homeConsumerSuperseded"), 1u);
  // Neither the 404s nor the closing 409 may be recorded as ordinary failures.
  EXPECT_EQ(road.h->log->count("homeHTTPFailed"), 0u);
}

// The 404 that puts the home lane into its missing-lane wait is here an ordinary failure of the
// provider lane. Each status gets a Road of its own, so the log counts start from zero.
TEST(HTTPSReadMailbox, A404OnALaneThatDoesNotWaitAndA429AreOrdinaryFailures) {
  for (const int status : {404, 429}) {
    SCOPED_TRACE(status);
    Road road;
    road.failClaims("provider", status);
    road.run(relay::RelayReadLane::provider);
    road.waitFor([&] { return road.h->log->count("providerHTTPFailed") == 1; });
    const auto failed = road.h->log->withEvent("providerHTTPFailed");
    EXPECT_EQ(failed[0].fields.at("status"), observability::public_(std::to_string(status)));
    EXPECT_EQ(failed[0].fields.at("phase"), observability::public_("claim"));
    EXPECT_EQ(road.h->log->count("providerReadUnavailable"), 0u);
    // Claimed again after the retry wait; the loop goes on.
    road.nextClaimAfter("provider", seconds(1));
    EXPECT_FALSE(road.loop.isDone());
  }
}

TEST(HTTPSReadMailbox, ALoopCancelledInEitherWaitEndsWithoutAnotherAttempt) {
  for (const bool missingLane : {false, true}) {
    SCOPED_TRACE(missingLane ? "the missing-lane wait" : "the retry wait");
    Road road;
    if (missingLane) {
      road.failClaims("home", 404);
      road.run(relay::RelayReadLane::home);
      road.waitFor([&] { return road.h->log->count("homeReadUnavailable") == 1; });
    } else {
      road.transport->failSigning = true;
      road.run(relay::RelayReadLane::provider);
      road.h->poll();
      ASSERT_EQ(road.transport->signingFailures.load(), 1);
    }
    const std::size_t claims = road.claims("home");
    road.loop.cancel();
    // The clock stands still here, so it is the cancellation that ends the wait and not its
    // expiry. The 60 s added afterwards outlast both the 1 s and the 2 s wait and would expose a
    // further attempt.
    road.waitFor([&] { return road.loop.isDone(); });
    road.h->advance(seconds(60));
    EXPECT_EQ(road.claims("home"), claims);
    EXPECT_EQ(road.transport->signingFailures.load(), missingLane ? 0 : 1);
    EXPECT_EQ(road.h->log->count("providerHTTPFailed"), missingLane ? 0u : 1u);
    EXPECT_EQ(road.h->log->count("homeReadUnavailable"), missingLane ? 1u : 0u);
  }
}

// Messages run from oldest to newest, m0 first. The filler is a plain ASCII letter that JSON does
// not escape, so each text takes exactly textBytes bytes in the encoded head.
domain::ConversationHead headOf(std::size_t messages, std::size_t textBytes) {
  domain::ConversationHead head;
  for (std::size_t i = 0; i < messages; ++i) {
    domain::ChatMessage message;
    message.id = "m" + std::to_string(i);
    message.agentID = "agent-1";
    message.parts.push_back(domain::MessagePart{domain::part::Text{{std::string(textBytes, 'w'), false}}});
    head.messages.push_back(std::move(message));
  }
  return head;
}

TEST(HTTPSReadMailbox, AHeadTooLargeKeepsTheNewestHalfUntilItFits) {
  struct Case {
    std::size_t messages;
    std::size_t textBytes;
    // Halving rounds up: 33 messages of 60,000 bytes are too large, and 17 of them, 1,020,000
    // bytes of text, fit. A single message whose text alone equals the bound leaves no room for
    // the JSON around it and cannot be halved, so it is refused; two such messages shrink to one
    // and end the same way.
    std::optional<std::size_t> kept;  // none: refused
  };
  // 16 of 65,000 bytes fit the 1,048,548-byte bound, 16 of 65,600 do not.
  const std::vector<Case> cases = {{0, 0, 0},        {5, 100, 5},          {32, 65'000, 16},
                                   {32, 65'600, 8},  {33, 60'000, 17},     {1, 1'048'548, std::nullopt},
                                   {2, 1'048'548, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.messages) + " x " + std::to_string(c.textBytes));
    if (!c.kept) {
      EXPECT_RAISES(relay::RelayTransportError::invalidResponse,
                    (void)HTTPSReadMailbox::encodeTimelineHead(headOf(c.messages, c.textBytes), true, false, {}))
          << "encoded";
      continue;
    }
    const support::Bytes body = HTTPSReadMailbox::encodeTimelineHead(headOf(c.messages, c.textBytes), true, false, {});
    EXPECT_LE(body.size(), HTTPSReadMailbox::replyBound);
    const support::Json messages =
        support::decodeJsonText<support::Json>(support::toString(body))["projection"]["messages"];
    ASSERT_EQ(messages.size(), *c.kept);
    // An empty head has no last message to look at. Otherwise the last one kept must be the
    // newest, m32 out of 33, which shows that the older half was dropped.
    if (*c.kept > 0) {
      EXPECT_EQ(messages.back()["id"], "m" + std::to_string(c.messages - 1));
    }
  }
}

}  // namespace read_mailbox_test
