// Cancellation during each kind of wait of the channels: a request whose
// answer has not come, a pause between attempts, a stream waiting for its
// next record and a race waiting for its backup. Every call must end with the
// cancellation at once, without the client's clock moving on to a time-out.

#include <gtest/gtest.h>

#include "net/url_transport_error.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_http_recovery_session.h"
#include "relay/relay_http_transport.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_pairing_status.h"
#include "relay/relay_read_channel.h"
#include "relay/relay_timeline_stream.h"
#include "relay/tests/relay_channel_fixture.h"

namespace varn::relay {
namespace relay_cancellation_test {

using support::Bytes;
using support::Task;
using support::Uuid;
using testing::TestRelay;

const std::string connector = "conn-8";
const std::string device = "dev-8";

// Tests script the relay with answer, start a call, and give expectPromptCancellation a predicate
// that tells when the call has reached the wait under test.
struct CancellationTest : testing::RelayChannelTest {
  // Answers every request whose path starts with `prefix` (and whose method
  // is `method`, when given) with `status`, its head held while `gate` is
  // given and closed.
  void answer(std::string prefix, int status, std::shared_ptr<TestRelay::Gate> gate = {}, std::string method = {}) {
    // The captures are copies because the relay runs this script on later requests, after answer
    // has returned. An empty method matches every method, and a request that does not match gets
    // nullopt, so this script supplies no reply for it.
    relay.script([=](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (!request.path.starts_with(prefix) || (!method.empty() && request.method != method)) return std::nullopt;
      return TestRelay::ScriptedReply{status, {}, {}, gate};
    });
  }

  // Starts `call`, lets it run until `waiting` holds, then cancels it.
  void expectPromptCancellation(const char* what, std::function<Task<void>()> call, std::function<bool()> waiting) {
    SCOPED_TRACE(what);
    auto running = start<void>(std::move(call));
    // The wait also stops when the call has ended, so an early failure is reported by the
    // assertion below instead of using up the wall limit.
    runUntil([&] { return waiting() || running->ended(); });
    ASSERT_FALSE(running->ended()) << "ended before it waited";
    // The predicate can hold slightly before the client suspends, for instance as soon as the
    // relay has recorded the request. This short run lets the call reach its wait before it is
    // cancelled.
    settle();
    const auto before = clock->monotonicNow();
    running->handle.cancel();
    // runUntil never moves the manual clock, so a call that could end only through a time-out or a
    // back-off would stay suspended here and fail at the 60-second wall limit.
    runUntil([&] { return running->ended(); });
    EXPECT_TRUE(isCancellation(errorOf(running)));
    EXPECT_EQ(clock->monotonicNow(), before);
  }

  // Requests from earlier calls in the same test count too, so each call in a test waits on a
  // prefix of its own.
  std::function<bool()> sent(std::string prefix) {
    return [this, prefix] { return !relay.requestsTo(prefix).empty(); };
  }

  // An open gate no longer holds the replies scripted with it. Tests open it last, once the
  // client's call is over, so that no answer can arrive before the cancellation.
  static void release(const std::shared_ptr<TestRelay::Gate>& gate) { gate->open = true; }
};

// A recovery session replaced after a retryable failure lets the exchanges
// on its old session finish; cancelling every session must end those too.
TEST_F(CancellationTest, CancelAllReachesTheSessionARecoverySessionReplaced) {
  const auto held = std::make_shared<TestRelay::Gate>();
  answer("/held", 200, held);
  auto recovery = sessions->operationSession(RelaySessions::Operation::operation);
  // Kept to show by pointer comparison that the session was replaced.
  const auto before = recovery->current();
  const std::string url = relay.origin() + "/held";
  auto first = start<net::HTTPResponse>([recovery, url]() { return recovery->exchange(net::HTTPRequest{"GET", url}); });
  runUntil([&] { return relay.requestsTo("/held").size() == 1; });
  auto second = start<net::HTTPResponse>([recovery, url]() {
    // The one-second limit belongs to this exchange alone, so moving the clock by one second times
    // it out while the first exchange keeps waiting.
    return recovery->exchange(net::HTTPRequest{"GET", url, {}, std::nullopt, std::chrono::seconds(1)});
  });
  // Both requests must have reached the relay before time moves, otherwise the first exchange
  // might not yet be running on the session that is about to be replaced.
  runUntil([&] { return relay.requestsTo("/held").size() == 2; });
  advance(std::chrono::seconds(1));
  runUntil([&] { return second->ended(); });
  EXPECT_EQ(urlCode(errorOf(second)), net::URLTransportError::timedOut);
  ASSERT_NE(recovery->current(), before);  // replaced; the first exchange goes on on the old one
  EXPECT_FALSE(first->ended());
  sessions->cancelAll();
  // The first reply is still held at the gate, so this exchange can end only if cancelAll reaches
  // the old session. Opening the gate earlier could let it finish with its 200 instead.
  runUntil([&] { return first->ended(); });
  EXPECT_EQ(urlCode(errorOf(first)), net::URLTransportError::cancelled);
  release(held);
}

TEST_F(CancellationTest, AnUnansweredRequestEndsAtOnce) {
  const auto held = std::make_shared<TestRelay::Gate>();
  // The prefix "/" matches every path, so one gate holds the answers to all four calls below.
  answer("/", 200, held);

  auto operations = std::make_shared<RelayOperationChannel>(sessions, relay.origin(), connector,
                                                            RelayOperationChannel::Purpose::operation);
  expectPromptCancellation(
      "operation claim",
      [operations]() -> Task<void> { co_await operations->claim(Uuid::random(), "kiv-token"); },
      sent("/operation/"));

  auto probe = std::make_shared<RelayHTTPTransport>(sessions, relay.origin(), "probe-token");
  expectPromptCancellation(
      "probe claim", [probe]() -> Task<void> { co_await probe->claim(); }, sent("/claim"));

  auto status = std::make_shared<RelayPairingStatus>(sessions, relay.origin(), connector, device);
  expectPromptCancellation(
      "pairing status", [status]() -> Task<void> { co_await status->state("device-token"); },
      sent("/pairing/"));

  auto lane = std::make_shared<RelayReadChannel>(sessions, relay.origin(), connector, RelayReadLane::options);
  expectPromptCancellation(
      "read claim",
      [lane]() -> Task<void> { co_await lane->claim(Uuid::random(), "kiv-token", false, std::nullopt); },
      sent("/options/"));
  release(held);
}

TEST_F(CancellationTest, APauseBetweenAttemptsEndsAtOnce) {
  // No gate is given, so the 503 comes back at once and the client goes on to its pause before the
  // next attempt.
  answer("/", 503);
  // Sent once, and now in the pause before the next attempt.
  const auto waitingAfter = [this](std::string prefix) {
    // A count of exactly one shows that no second attempt has gone out. The sleeper may still be
    // the exchange's own watchdog, so the settle in expectPromptCancellation gives the 503 time to
    // arrive.
    return [this, prefix] { return relay.requestsTo(prefix).size() == 1 && clock->pendingSleepers() > 0; };
  };

  auto operations = std::make_shared<RelayOperationChannel>(sessions, relay.origin(), connector,
                                                            RelayOperationChannel::Purpose::operation);
  expectPromptCancellation(
      "operation submit",
      [operations]() -> Task<void> {
        co_await operations->submit(Bytes(40, 1), Uuid::random(), device, "fingerprint", "device-token", false, false);
      },
      waitingAfter("/operation/"));

  const Uuid id = Uuid::random();
  auto timeline = std::make_shared<RelayTimelineStream>(sessions, relay.origin(), connector, device, id, std::nullopt,
                                                        false);
  expectPromptCancellation(
      "timeline publish",
      [timeline]() -> Task<void> {
        std::vector<Bytes> events{Bytes(40, 1)};
        co_await timeline->publish(std::move(events), 1, "kiv-token");
      },
      waitingAfter("/timeline/"));
}

TEST_F(CancellationTest, AStreamWaitingForItsNextRecordEndsAtOnce) {
  const Uuid id = Uuid::random();
  auto timeline = std::make_shared<RelayTimelineStream>(sessions, relay.origin(), connector, device, id, std::nullopt,
                                                        false);
  await<void>([timeline]() -> Task<void> { co_await timeline->start("kiv-token", false); });
  // Shared between the coroutine, which sets it from onReady, and the predicate that polls it.
  auto ready = std::make_shared<bool>(false);
  const RelayTimelineCipher cipher(Bytes(32, 0x44), connector, device, id, false);
  expectPromptCancellation(
      "timeline watch",
      [timeline, cipher, ready]() -> Task<void> {
        RelayTimelineStream::OnReady onReady = [ready]() -> Task<void> {
          *ready = true;
          co_return;
        };
        // No event is published in this test, so after onReady the watch has nothing to apply and
        // stays waiting for a record.
        RelayTimelineStream::Apply apply = [](Bytes, std::uint64_t) -> Task<void> { co_return; };
        co_await timeline->watch("device-token", 0, cipher, std::move(onReady), std::move(apply));
      },
      [ready] { return *ready; });
}

TEST_F(CancellationTest, ARaceWaitingForItsBackupEndsAtOnce) {
  const auto held = std::make_shared<TestRelay::Gate>();
  // Only PUT requests are held; requests with another method under this path get no reply from
  // this script.
  answer("/home-timeline/", 204, held, "PUT");
  const Uuid id = Uuid::random();
  auto home = std::make_shared<RelayTimelineStream>(sessions, relay.origin(), connector, device, id, std::nullopt,
                                                    true);
  // The predicate needs exactly one PUT held at the gate and a task asleep on the clock. Since the
  // clock stands still, the delay before the backup cannot run out, and the cancellation falls
  // inside it.
  expectPromptCancellation(
      "home timeline publish",
      [home]() -> Task<void> {
        std::vector<Bytes> events{Bytes(40, 1)};
        co_await home->publish(std::move(events), 1, "kiv-token");
      },
      [&] { return held->waiting == 1 && clock->pendingSleepers() > 0; });
  release(held);
}

}  // namespace relay_cancellation_test
}  // namespace varn::relay
