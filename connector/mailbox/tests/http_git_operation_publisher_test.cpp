// The git operation publisher against the test relay on loopback: a device
// submits an operation, the connector claims it, the operation registry runs
// its work and sends its events through the publisher, and the device reads
// them back and opens them. Time on a manual clock; every wait bounded by
// wall time.

#include "connector/mailbox/http_git_operation_publisher.h"

#include "connector/mailbox/tests/operation_relay_fixture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "git/local_git_executor.h"
#include "git/tests/git_test_support.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::connector {
namespace http_git_operation_publisher_test {

namespace wire = pairing::BusinessOperationWire;
using namespace std::chrono_literals;
using relay::RelayOperationChannel;
using relay::testing::TestRelay;
using support::Bytes;
using support::Task;
using support::Uuid;
using Result = HTTPGitOperationPublisher::Result;
using Registry = git::GitOperationRegistry;

using mailbox_testing::connectorID;
using mailbox_testing::device;
using mailbox_testing::fingerprint;
using mailbox_testing::connectorToken;
using mailbox_testing::sessionKey;
using mailbox_testing::largestSequence;

// Adds nothing to the base fixture. The members used below without a declaration, such as relay,
// channel, registry, ioc and tokensAsked, are inherited from it.
struct PublisherTest : mailbox_testing::OperationRelayFixture {};

// Skips every event that is not a data update and joins the chunks in vector order, so a test need
// not know how a result was cut into events. Without any data update the answer is an empty
// string, which the refused git read relies on.
std::string joinedData(const std::vector<wire::Event>& events) {
  std::string joined;
  for (const auto& event : events) {
    if (const auto* data = std::get_if<wire::DataUpdate>(&event.update)) joined += support::toString(data->chunk);
  }
  return joined;
}

TEST_F(PublisherTest, AnOperationsEventsReachTheDeviceInOrderUnderTheClaimsLease) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  bool detached = false;
  // The detach callback writes to detached by reference, so the flag must live as long as the
  // route can still call it.
  auto route = makeGitOperationRoute(publisher(claim), Uuid::random(), [&]() -> Task<void> {
    detached = true;
    co_return;
  });
  EXPECT_TRUE(route.acknowledgesOnWrite);
  EXPECT_EQ(route.maximumBatch, 8);
  receive(wire::RequestCommand{operation, support::toBytes("facts")}, route, parts({"part one, ", "part two"}));

  const auto events = deviceReads(operation, std::nullopt);
  // A lower bound rather than an exact count: the first, the last and the joined data are checked
  // below, and further events in between do not break the test.
  ASSERT_GE(events.size(), 4u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].requestID, operation);
    // Sequences start at 0 and have no gap or repeat, so an event's index in the list equals its
    // number.
    EXPECT_EQ(events[i].seq, static_cast<std::uint32_t>(i));
  }
  EXPECT_TRUE(std::holds_alternative<wire::AcceptedUpdate>(events.front().update));
  // The completed update carries the byte count of the whole result: "part one, " is 10 bytes and
  // "part two" is 8, which makes 18.
  EXPECT_EQ(events.back().update, (wire::Update{wire::CompletedUpdate{18}}));
  EXPECT_EQ(joinedData(events), "part one, part two");
  // Running to completion does not call the detach callback.
  EXPECT_FALSE(detached);

  const auto requests = publishes(operation);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].path.ends_with("/0"));  // accepted goes alone
  // The path ends in the sequence of the first event in the batch. A second request that starts at
  // 1 proves the first one held event 0 and nothing else.
  EXPECT_TRUE(requests[1].path.ends_with("/1"));
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "PUT");
    // The lease header is compared in lower case, whatever case text() produces.
    EXPECT_EQ(request.headers.find("X-Varn-Lease"), support::toLowercase(claim.lease.text()));
    EXPECT_EQ(request.headers.find("Authorization"), "Bearer " + connectorToken);
  }
}

TEST_F(PublisherTest, AFailedPublishIsSentAgainWithTheSameSealedBytes) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  int refused = 0;
  relay.script([&refused](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    // Only the first two PUTs are refused. For other methods, and from the third PUT on, nullopt
    // leaves the answer to the relay itself.
    if (request.method != "PUT" || refused >= 2) return std::nullopt;
    ++refused;
    // The first refusal is a 503 and the second a 429, so one run covers both a server error and a
    // rate limit.
    return TestRelay::ScriptedReply{refused == 1 ? 503 : 429};
  });
  auto route = makeGitOperationRoute(publisher(claim), Uuid::random(), nullptr);
  receive(wire::RequestCommand{operation, support::toBytes("facts")}, route, parts({"result"}));

  const auto events = deviceReads(operation, std::nullopt);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().update, (wire::Update{wire::CompletedUpdate{6}}));
  const auto requests = publishes(operation);
  // Two refused attempts plus the one that succeeds make at least three requests. The first three
  // must therefore be the same batch.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, requests[1].path);
  EXPECT_EQ(requests[0].path, requests[2].path);
  // Bodies are compared in sealed form. A retry that sealed the events anew with fresh randomness
  // would send other bytes for the same sequence and fail here.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].body, requests[2].body);
}

TEST_F(PublisherTest, RelayStatusesAreSortedIntoPermanentAndTransientFailures) {
  // 400, 404 and 409 mean that sending the same batch again cannot help, while 429, 500 and 503
  // may pass. The 302 stands for a status that is neither success nor a known refusal, and it
  // counts as transient.
  const struct {
    int status;
    Result result;
  } cases[] = {{400, Result::permanentFailure}, {404, Result::permanentFailure}, {409, Result::permanentFailure},
               {429, Result::transientFailure}, {500, Result::transientFailure}, {503, Result::transientFailure},
               {302, Result::transientFailure}};
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  for (const auto& c : cases) {
    // The script of the previous case has to go first, or it could still answer this case's PUT
    // with the old status.
    relay.clearScripts();
    // The status is copied into the script because the relay calls it later, while the publish
    // runs.
    relay.script([status = c.status](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (request.method != "PUT") return std::nullopt;
      return TestRelay::ScriptedReply{status};
    });
    const auto result =
        publish(publisher(claim), {wire::Event{operation, 0, wire::ProgressUpdate{wire::Stage::running}}});
    EXPECT_EQ(result, c.result) << c.status;
  }
  relay.clearScripts();
  // The scripted refusals stored nothing at the relay: sequence 0 of the same operation is still
  // free and is accepted now.
  EXPECT_EQ(publish(publisher(claim), {wire::Event{operation, 0, wire::AcceptedUpdate{}}}), Result::published);
}

TEST_F(PublisherTest, AnUnavailableResumeIsAFailureNumberedAfterTheClaimsAfter) {
  const Uuid operation = Uuid::random();
  auto claim = submitAndClaim(operation);
  // Set by hand, as if the device had already read up to event 7. The claim is a non-const copy
  // for this reason.
  claim.after = 7;
  // The event has no sequence of its own, so the publisher has to derive one from the claim.
  const wire::Event unavailable{operation, std::nullopt, wire::ResumeUnavailableUpdate{Uuid::random()}};
  EXPECT_EQ(publish(publisher(claim), {unavailable}), Result::published);
  const auto events = deviceReads(operation, 7);
  ASSERT_EQ(events.size(), 1u);
  // The device never sees the resume update itself. It gets a plain failure with the reason
  // unavailable, numbered 7 + 1 = 8, which is the first event its read after 7 can return.
  EXPECT_EQ(events[0], (wire::Event{operation, 8, wire::FailedUpdate{wire::Failure::unavailable}}));
}

TEST_F(PublisherTest, BatchesThatCanNeverBeSentAnswerPermanentFailureWithoutAnyRequest) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  const wire::Event unavailable{operation, std::nullopt, wire::ResumeUnavailableUpdate{Uuid::random()}};
  const wire::Event unnumbered{operation, std::nullopt, wire::ProgressUpdate{wire::Stage::running}};
  const wire::Event accepted{operation, 0, wire::AcceptedUpdate{}};
  // Without after there is no number to count from, and after the largest sequence there is no
  // next one. The third case shows that after numbers just the resume refusal: a progress event
  // without a sequence stays unsendable even with after 3. The last case shows that a batch is
  // taken whole, so a good event is not sent ahead of a bad one.
  const struct {
    const char* name;
    std::optional<std::uint32_t> after;
    std::vector<wire::Event> events;
  } cases[] = {
      {"resume without after", std::nullopt, {unavailable}},
      {"resume after the largest sequence", largestSequence, {unavailable}},
      {"event without a sequence", 3, {unnumbered}},
      {"good event then a refused one", std::nullopt, {accepted, unavailable}},
  };
  for (const auto& c : cases) {
    auto shaped = claim;
    shaped.after = c.after;
    EXPECT_EQ(publish(publisher(shaped), c.events), Result::permanentFailure) << c.name;
  }
  // Counted over all the cases: a batch is checked before the token is fetched, so a hopeless one
  // costs neither a token nor a request.
  EXPECT_EQ(tokensAsked, 0);
  EXPECT_TRUE(publishes(operation).empty());
}

TEST_F(PublisherTest, AnEmptyBatchFetchesATokenAndSendsNothing) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  EXPECT_EQ(publish(publisher(claim), {}), Result::published);
  // The token is asked for even though there is nothing to send.
  EXPECT_EQ(tokensAsked, 1);
  // An empty batch is no automatic success: with the flag set it answers transientFailure, and
  // still no request leaves.
  EXPECT_EQ(publish(publisher(claim, true), {}), Result::transientFailure);
  EXPECT_TRUE(publishes(operation).empty());
}

TEST_F(PublisherTest, ATokenFailureIsTransientAndTheRetrySendsWhatWasSealed) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  bool fail = true;
  // The callback reads fail by reference, so one publisher can meet first a failing and then a
  // working token.
  HTTPGitOperationPublisher::Token token = [&fail]() -> Task<std::string> {
    if (fail) throw std::runtime_error("keychain locked");
    co_return connectorToken;
  };
  // Built by hand and used for both calls, because what was sealed in the failed attempt is kept
  // in this publisher and would be lost with a new one.
  auto to = std::make_shared<HTTPGitOperationPublisher>(ioc.get_executor(), channel, cipher(operation), claim, token);
  const std::vector<wire::Event> batch{wire::Event{operation, 0, wire::AcceptedUpdate{}},
                                       wire::Event{operation, 1, wire::CompletedUpdate{4}}};
  // The exception from the token callback does not reach the caller. It becomes a result that
  // allows another attempt.
  EXPECT_EQ(publish(to, batch), Result::transientFailure);
  EXPECT_TRUE(publishes(operation).empty());
  fail = false;
  EXPECT_EQ(publish(to, batch), Result::published);
  const auto events = deviceReads(operation, std::nullopt);
  // Both events arrive once and in order, equal to the batch handed in before the failure.
  EXPECT_EQ(events, batch);
}

TEST_F(PublisherTest, ACancelledOperationEndsWithCancelledAtTheDevice) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  auto route = makeGitOperationRoute(publisher(claim), Uuid::random(), nullptr);
  bool workCancelled = false;
  auto clockRef = clock;
  // The clock is manual and nobody advances it by a day here, so this work can end only by being
  // cancelled.
  Registry::Work longWork = [clockRef, &workCancelled]() -> Task<Registry::WorkResult> {
    try {
      co_await clockRef->sleep(24h);
    } catch (...) {
      workCancelled = true;
      // Rethrown so that the registry sees the work as cancelled. Swallowing it would let the work
      // go on to return an empty result.
      throw;
    }
    co_return std::vector<Bytes>{};
  };
  receive(wire::RequestCommand{operation, support::toBytes("facts")}, route, longWork);
  // Waits until the operation has started, so that the cancel below meets running work.
  const auto started = deviceReads(operation, std::nullopt, 1);
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(std::holds_alternative<wire::AcceptedUpdate>(started.front().update));

  auto made = channel;
  // Cancelling takes two steps: the device tells the relay, then the connector side cancels in the
  // registry. Here the test plays both parts in that order.
  await<bool>([made, operation]() -> Task<bool> {
    co_await made->cancel(operation, device, "device-token");
    co_return true;
  });
  auto held = registry;
  // The last sequence the device has seen. The cancel and the next read both start from it, so the
  // accepted event is not read twice.
  const std::optional<std::uint32_t> after = started.back().seq;
  await<bool>([held, operation, route, after]() -> Task<bool> {
    Registry::Authorization allowed = [] { return true; };
    co_await held->cancelHTTP(operation, device, route, after, 30s, allowed);
    co_return true;
  });
  const auto rest = deviceReads(operation, after);
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(std::holds_alternative<wire::CancelledUpdate>(rest.back().update));
  // The device may read the cancelled event before the work has unwound. Waiting here also keeps
  // the work from writing to workCancelled after the test has ended.
  runUntil([&] { return workCancelled; });
}

TEST_F(PublisherTest, AResumeAfterTheLargestSequenceIsNeverOfferedAndDetachesTheRoute) {
  const Uuid operation = Uuid::random();
  const auto claim = submitAndClaim(operation);
  auto first = makeGitOperationRoute(publisher(claim), Uuid::random(), nullptr);
  receive(wire::RequestCommand{operation, support::toBytes("facts")}, first, parts({"done"}));
  const auto events = deviceReads(operation, std::nullopt);
  ASSERT_FALSE(events.empty());
  // The baseline: after the resume below this number must not have grown.
  const auto sent = publishes(operation).size();

  auto resumed = claim;
  resumed.after = largestSequence;
  bool detached = false;
  const Uuid routeID = Uuid::random();
  auto held = registry;
  // The callback detaches by the same routeID the route was made with. It owns copies of the
  // registry pointer and the id, while detached is borrowed from the test.
  auto second = makeGitOperationRoute(publisher(resumed), routeID, [&detached, held, routeID]() -> Task<void> {
    detached = true;
    co_await held->detach(routeID);
  });
  // A resume brings no work of its own, hence nullopt: the operation has already run under the
  // first route.
  receive(wire::ResumeCommand{operation, Uuid::random(), largestSequence}, second, std::nullopt);
  runUntil([&] { return detached; });
  // No sequence can follow the largest one, so the route is dropped without a single further
  // publish.
  EXPECT_EQ(publishes(operation).size(), sent);
}

// The registry's work runs git on this machine: in an allowed repository its
// answer reaches the device; outside the allowed directories nothing starts
// and the device is told the operation failed.
TEST_F(PublisherTest, AGitReadsAnswerOrItsRefusalReachesTheDevice) {
  // Set up before the first git command, so that the repositories below are made inside it.
  git::testing::GitEnvironment environment;
  git::testing::TempDir dir;
  const std::string allowed = dir / "allowed";
  // Also a real repository, so its refusal comes from the directory list and not from a missing
  // repository.
  const std::string outside = dir / "outside";
  git::testing::makeRepository(allowed);
  git::testing::git(allowed, "checkout -q -b feature/publish");
  git::testing::makeRepository(outside);
  auto executor = std::make_shared<const git::LocalGitExecutor>(
      std::string(git::LocalGitExecutor::defaultGitExecutable), std::vector<std::string>{allowed});
  // The output "feature/publish" is 15 bytes and its newline makes 16. The newline is part of the
  // data, as the work does not trim git's output.
  const struct {
    std::string directory;
    wire::Update last;
    std::string data;
  } cases[] = {
      {allowed, wire::CompletedUpdate{16}, "feature/publish\n"},
      {outside, wire::FailedUpdate{wire::Failure::unavailable}, ""},
  };
  for (const auto& c : cases) {
    const Uuid operation = Uuid::random();
    const auto claim = submitAndClaim(operation);
    Registry::Work work = [executor, directory = c.directory]() -> Task<Registry::WorkResult> {
      const git::GitCommand command = git::GitCommands::CurrentBranch{};
      const git::GitOutcome outcome = co_await executor->run(command, directory, 20.0);
      // A refused directory ends here as well: the work returns a failure instead of bytes, and
      // the device gets a failed update without any data.
      if (outcome.exitCode != 0) co_return wire::Failure::unavailable;
      co_return std::vector<Bytes>{support::toBytes(outcome.stdout)};
    };
    auto route = makeGitOperationRoute(publisher(claim), Uuid::random(), nullptr);
    receive(wire::RequestCommand{operation, support::toBytes("facts")}, route, work);
    const auto events = deviceReads(operation, std::nullopt);
    ASSERT_FALSE(events.empty()) << c.directory;
    EXPECT_TRUE(std::holds_alternative<wire::AcceptedUpdate>(events.front().update));
    EXPECT_EQ(events.back().update, c.last) << c.directory;
    EXPECT_EQ(joinedData(events), c.data);
  }
}

}  // namespace http_git_operation_publisher_test
}  // namespace varn::connector
