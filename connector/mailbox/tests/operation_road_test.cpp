// Publication of an operation's events against the test relay: retries every
// 250 ms on the manual clock while the operation stays authorized, a refusal
// for good, the refusal of an unqualified interactive operation, and the
// numbering of admission's own refusals.

#include "connector/mailbox/operation_road.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "connector/mailbox/tests/operation_relay_fixture.h"

namespace varn::connector {
namespace operation_road_test {

namespace wire = pairing::BusinessOperationWire;
using namespace std::chrono_literals;
using mailbox_testing::OperationRelayFixture;
using relay::testing::TestRelay;
using support::Task;
using support::Uuid;

// Tests claim an operation through the fixture, script the relay's answers to its PUTs and then
// judge the publisher by the times gathered in attempts. The scripts capture this, so they must
// not be called once the test object is gone.
struct OperationRoadTest : OperationRelayFixture {
  // Scripts the relay to answer the operation's publishes with `statuses`, in
  // order, then to accept; counts the publishes and when they came.
  std::vector<support::Instant> attempts;
  void answerPublishes(std::vector<int> statuses) {
    // The position in statuses sits behind a shared pointer, so the lambda can advance it without
    // being mutable and copies of the lambda carry on from the same place.
    relay.script([this, statuses, next = std::make_shared<std::size_t>(0)](
                     const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      // Requests other than event PUTs pass through unscripted, so they neither use up a status
      // nor show in attempts.
      if (request.method != "PUT" || request.path.find("/events/") == std::string::npos) return std::nullopt;
      attempts.push_back(clock->monotonicNow());
      // The time is recorded before this check, so the accepted publish counts too: {503, 503}
      // leaves three entries, two refused and one accepted.
      if (*next >= statuses.size()) return std::nullopt;
      return TestRelay::ScriptedReply{statuses[(*next)++]};
    });
  }

  bool publishAction(const std::shared_ptr<HTTPGitOperationPublisher>& to, std::vector<wire::Event> events,
                     OperationAuthorization authorized) {
    auto held = clock;
    // The coroutine reaches its captures through the closure object, so the closure has to stay
    // alive until the publication ends. Capturing by value keeps it independent of this method's
    // parameters.
    return await<bool>([to, events, authorized, held]() -> Task<bool> {
      co_return co_await publishHTTPAction(events, *to, authorized, *held);
    });
  }
};

TEST_F(OperationRoadTest, TransientRefusalsAreRetriedEvery250MsAndRefusalsForGoodEndAtOnce) {
  const struct {
    std::vector<int> statuses;
    bool published;
    std::size_t attempts;
  } cases[] = {{{503, 503}, true, 3}, {{429}, true, 2}, {{409}, false, 1}, {{404}, false, 1}};
  for (const auto& c : cases) {
    const Uuid operation = Uuid::random();
    // A fresh operation for each row starts its numbering at 0 again, and clearing attempts and
    // scripts keeps an earlier row's answers out of the count.
    const auto claim = submitAndClaim(operation);
    attempts.clear();
    relay.clearScripts();
    answerPublishes(c.statuses);
    const bool published =
        publishAction(publisher(claim), {wire::Event{operation, 0, wire::AcceptedUpdate{}}}, [] { return true; });
    EXPECT_EQ(published, c.published) << c.statuses.front();
    ASSERT_EQ(attempts.size(), c.attempts) << c.statuses.front();
    // The fixture moves the clock on in steps of 100 ms while nothing is ready.
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      // After an attempt at t the clock stands at t+100, t+200 and t+300 ms. The first step past
      // the 250 ms pause is t+300, which lies inside the range from 250 up to 350.
      EXPECT_GE(attempts[i] - attempts[i - 1], 250ms);
      EXPECT_LT(attempts[i] - attempts[i - 1], 350ms);
    }
  }
}

TEST_F(OperationRoadTest, ARevocationDuringTheRetryPauseEndsPublicationWithoutAnotherAttempt) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  answerPublishes({503, 503, 503});
  auto authorized = std::make_shared<std::atomic<bool>>(true);
  // The device is revoked as soon as the first attempt was refused.
  relay.clearScripts();
  relay.script([this, authorized](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "PUT") return std::nullopt;
    attempts.push_back(clock->monotonicNow());
    // A 503 alone would be retried, as the test above shows. The flag drops before this answer
    // leaves the relay, so the publisher meets the lost authorization before it could send a
    // second PUT.
    authorized->store(false);
    return TestRelay::ScriptedReply{503};
  });
  EXPECT_FALSE(publishAction(publisher(claim), {wire::Event{operation, 0, wire::AcceptedUpdate{}}},
                             [authorized] { return authorized->load(); }));
  EXPECT_EQ(attempts.size(), 1u);
}

TEST_F(OperationRoadTest, AnUnqualifiedInteractiveOperationIsRefusedAtZeroOnlyOnAFirstClaim) {
  const Uuid operation = Uuid::random();
  auto claim = submitAndClaim(operation, support::toBytes("read"), true, false);
  auto to = publisher(claim);
  auto held = clock;
  await<bool>([to, claim, held]() -> Task<bool> {
    co_await rejectUnqualifiedInteractiveAction(claim, *to, [] { return true; }, *held);
    // The value only satisfies await<bool>; the refusal is judged by what the relay holds
    // afterwards.
    co_return true;
  });
  const auto events = deviceReads(operation, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (wire::Event{operation, 0, wire::RejectedUpdate{wire::Failure::unavailable}}));

  relay.clearRequests();
  // A cursor of 4 makes this a resumed claim, for which a rejection at 0 would come too late. The
  // requests were cleared just before, so the check below sees what the resumed claim sent and not
  // the first refusal.
  claim.after = 4;
  auto resumed = publisher(claim);
  await<bool>([resumed, claim, held]() -> Task<bool> {
    co_await rejectUnqualifiedInteractiveAction(claim, *resumed, [] { return true; }, *held);
    co_return true;
  });
  EXPECT_TRUE(publishes(operation).empty());
}

// Without a cursor the refusal is a rejection at 0; after cursor 7 it is a failure at 8.
TEST(AdmissionRefusal, AFirstClaimIsRejectedAtZeroAResumedOneFailsAfterItsCursorAndTheLastSequenceHasNone) {
  OperationClaim claim;
  claim.id = Uuid::random();
  EXPECT_EQ(admissionRefusal(claim, wire::Failure::busy), (wire::Event{claim.id, 0, wire::RejectedUpdate{wire::Failure::busy}}));
  claim.after = 7;
  EXPECT_EQ(admissionRefusal(claim, wire::Failure::unavailable),
            (wire::Event{claim.id, 8, wire::FailedUpdate{wire::Failure::unavailable}}));
  // The cursor is at 4,294,967,295, where adding one would wrap to 0 and reuse the first sequence,
  // so there is no event to give.
  claim.after = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(admissionRefusal(claim, wire::Failure::unavailable), std::nullopt);
}

}  // namespace operation_road_test
}  // namespace varn::connector
