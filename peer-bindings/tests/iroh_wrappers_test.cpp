// The client and server wrappers: the link description's JSON, dial evidence,
// diagnostic codes, receipts and frame timings, two-way streams that are
// closed whatever happens, and the server's adapters that turn every
// application failure into Remote.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "peer-bindings/iroh_client.h"
#include "peer-bindings/iroh_server.h"
#include "peer-bindings/tests/peer_fixture.h"
#include "support/json_codec.h"

namespace varn::peer_bindings {
namespace iroh_wrappers_test {

using namespace std::chrono_literals;
using testing::await;
using testing::awaitFailure;

TEST(IRPCConfiguration, TheJsonFormNeedsEveryKeyAndOneOfTheThreeModes) {
  const IRPCConfiguration configuration{Bytes{1, 2}, IrohDestination{"id", "https://relay", {"127.0.0.1:1"}},
                                        IrohPathMode::relayOnly};
  // Keys come out in alphabetical order at both levels, and the secret as base64: the bytes 1 and
  // 2 give "AQI=".
  const std::string text = support::writeJson(support::encodeJson(configuration));
  EXPECT_EQ(
      text,
      R"({"mode":"relayOnly","peer":{"direct":["127.0.0.1:1"],"endpointID":"id","relay":"https://relay"},"secret":"AQI="})");
  EXPECT_EQ(support::decodeJson<IRPCConfiguration>(support::parseJson(text)), configuration);
  // In order, these lack the secret, the peer and the mode, spell the mode in the wrong case, and
  // lack the peer's direct list. The last one shows that a list without addresses still has to be
  // written as [].
  for (const char* broken :
       {R"({"mode":"relayOnly","peer":{"direct":[],"endpointID":"id","relay":"r"}})",
        R"({"mode":"relayOnly","secret":"AQI="})",
        R"({"peer":{"direct":[],"endpointID":"id","relay":"r"},"secret":"AQI="})",
        R"({"mode":"relayonly","peer":{"direct":[],"endpointID":"id","relay":"r"},"secret":"AQI="})",
        R"({"mode":"automatic","peer":{"endpointID":"id","relay":"r"},"secret":"AQI="})"}) {
    EXPECT_THROW(support::decodeJson<IRPCConfiguration>(support::parseJson(broken)), support::DecodeError) << broken;
  }
  EXPECT_EQ(irohPathModeFromText("directOnly"), IrohPathMode::directOnly);
  EXPECT_FALSE(irohPathModeFromText("DirectOnly"));
}

// Builds a dial result with or without its optional measurements. The numbers differ from each
// other, so a value that lands under the wrong field name shows up in the test.
DialResult dialResult(bool everything) {
  DialResult r;
  r.outcome = DialDeadlineExceeded{};
  r.relayAtStart = {1, 2, 3, 4, 5};
  if (everything) {
    r.quicStartMs = 1;
    r.relayOpenObservedMs = 2;
    r.relayFirstSendObservedMs = 3;
    r.relayFirstReceiveObservedMs = 4;
    r.relayRedialMs = 5;
    r.relayAccessStages = RelayAccessStages{6, 7, 8, 9, 10, 11};
    r.quicLostPackets = 12;
  }
  return r;
}

TEST(IrohDialEvidence, FlattensADialInto16To28TextFields) {
  // The full form has 12 fields more than the bare one: six single optional values and the six
  // relay access stages, so 16 + 12 = 28. An unset value leaves its key out and does not give an
  // empty text.
  const auto bare = IrohDialEvidence::of(dialResult(false), -5).fields;
  EXPECT_EQ(bare.size(), 16u);
  EXPECT_EQ(bare.at("nativePhase"), "waitingForConnectionSlot");
  EXPECT_EQ(bare.at("outcome"), "deadlineExceeded");
  EXPECT_EQ(bare.at("appResumedUTCms"), "-5");
  // The fourth of the five counters in relayAtStart. The counters at the finish were left unset in
  // dialResult(), hence the "0" below.
  EXPECT_EQ(bare.at("relaySubmittedBytesAtStart"), "4");
  EXPECT_EQ(bare.at("relayReceivedBytesAtFinish"), "0");
  const auto full = IrohDialEvidence::of(dialResult(true), 1).fields;
  EXPECT_EQ(full.size(), 28u);
  EXPECT_EQ(full.at("relayWebSocketUpgradeMs"), "10");
  EXPECT_EQ(full.at("relayPostUpgradeAuthMs"), "11");
  EXPECT_EQ(full.at("quicLostPackets"), "12");
}

TEST(IrohTransportFailure, EveryTransportFailureHasAStableCodeAndNothingElseHasOne) {
  const std::pair<TransportError, const char*> codes[] = {
      {TransportError::Configuration, "invalidConfiguration"},
      {TransportError::Endpoint, "endpointUnavailable"},
      {TransportError::Connection, "connectionFailed"},
      {TransportError::Deadline, "deadlineExceeded"},
      {TransportError::Remote, "remoteRejected"},
      {TransportError::Response, "invalidResponse"},
  };
  for (const auto& [error, code] : codes) EXPECT_EQ(diagnosticCode(support::Error(error)), code);
  EXPECT_EQ(diagnosticCode(support::Error(IrohTransportFailure::requestFailed)), "requestFailed");
  EXPECT_EQ(diagnosticCode(support::Error(IrohTransportFailure::nativeBuildUnavailable)), "nativeBuildUnavailable");
  // Cancellation, a foreign exception and a binding's internal error are not transport failures
  // and must give no code, so a caller can tell them apart.
  EXPECT_FALSE(diagnosticCode(support::cancellationError()));
  EXPECT_FALSE(diagnosticCode(std::runtime_error("other")));
  EXPECT_FALSE(diagnosticCode(support::Error(BindingInternalError::libraryPanic)));
}

// Sends one byte and gives the byte that comes back.
Task<int> echoOnce(std::shared_ptr<IrohDuplex> duplex) {
  Bytes one{42};
  co_await duplex->send(std::move(one), 30'000);
  std::optional<Bytes> back = co_await duplex->next(30'000);
  // A byte is never negative, so -1 can only mean that the stream ended without a frame.
  co_return back ? (*back)[0] : -1;
}

// Notes that it started, then waits for a frame that never comes.
Task<void> waitForAFrame(std::shared_ptr<bool> started, std::shared_ptr<IrohDuplex> duplex) {
  *started = true;
  // The 60 s limit is well above the 20 s that the cancellation test waits, so an early end there
  // cannot come from this timeout.
  std::optional<Bytes> frame = co_await duplex->next(60'000);
  (void)frame;
}

// The flag is a parameter and so lives in the coroutine's own frame. A coroutine lambda would
// instead reach its captures through the lambda object, which may be gone when the body runs.
Task<void> noteRun(std::shared_ptr<bool> ran) {
  *ran = true;
  co_return;
}

class IrohWrappersTest : public testing::PeerFixture {
 protected:
  // Reads serverId and `direct`, so a test must start a server, or set both itself, before it
  // calls this. Each client gets a fresh identity.
  std::shared_ptr<IrohClient> open(IrohPathMode mode) {
    auto client =
        await(io, IrohClient::open(generateIdentity(), IrohDestination{serverId, relay.url(), {direct}}, mode));
    clients.push_back(client->peer());
    return client;
  }
};

TEST_F(IrohWrappersTest, ADialReportsItsEvidenceWhateverItsOutcome) {
  // Dials an identity generated on the spot, which no endpoint here uses, and allows direct paths
  // alone. The dial cannot succeed and runs into its 300 ms deadline.
  auto client =
      await(io, IrohClient::open(generateIdentity(),
                                 IrohDestination{endpointIdentity(generateIdentity()), relay.url(), {"127.0.0.1:9"}},
                                 IrohPathMode::directOnly));
  clients.push_back(client->peer());
  std::vector<IrohDialEvidence> reports;
  const auto failure =
      testing::awaitError(io, client->connect(300, [&](const IrohDialEvidence& e) { reports.push_back(e); }));
  EXPECT_EQ(diagnosticCode(failure), "deadlineExceeded");
  // The evidence must be reported exactly once even though connect() ends in an error.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].fields.at("outcome"), "deadlineExceeded");
}

TEST_F(IrohWrappersTest, ReceiptsAndFrameTimingsCarryTheAppsOwnStamp) {
  startServer();
  auto client = open(IrohPathMode::relayOnly);
  // Taken before the request, as the lower bound for the stamps that the receipt and the frame
  // timings carry.
  const std::int64_t before = appStampUnixMilliseconds();
  const IrohReceipt receipt = await(io, client->request(Bytes{1}, 30'000));
  EXPECT_EQ(receipt.bytes, Bytes{1});
  // The client was opened as relayOnly, so the path must be the relay at the start and still be
  // the relay at the end.
  EXPECT_EQ(receipt.firstPath, "relay");
  EXPECT_EQ(receipt.lastPath, "relay");
  EXPECT_GE(receipt.appResumedAtUnixMilliseconds, before);

  auto connection = await(io, client->connect(30'000));
  // The connection is already open, so this request spends no time on connecting and must report
  // 0.
  EXPECT_EQ(await(io, connection->requestReceipt(Bytes{2}, 30'000)).connectionMilliseconds, 0u);
  auto subscription = await(io, connection->subscribe(Bytes{2}, 30'000));
  std::vector<IrohSubscriptionTiming> timings;
  const FrameReport report = [&](const IrohSubscriptionTiming& t) { timings.push_back(t); };
  EXPECT_EQ(await(io, subscription->next(report)), Bytes{0});
  EXPECT_EQ(await(io, subscription->next(report)), Bytes{1});
  EXPECT_FALSE(await(io, subscription->next(report)));
  // Three reads give two frames, {0} and {1}, and then the end. The report callback runs for the
  // frames and not for the end.
  ASSERT_EQ(timings.size(), 2u) << "the end is not reported";
  EXPECT_EQ(timings[0].byteCount, 1);
  EXPECT_GE(timings[1].appResumedAtUnixMilliseconds, before);
}

TEST_F(IrohWrappersTest, ATwoWayStreamIsClosedBeforeTheOperationsFailureComesBack) {
  startServer();
  auto connection = await(io, open(IrohPathMode::directOnly)->connect(30'000));
  std::shared_ptr<IrohDuplex> used;
  const DuplexOperation failing = [&](std::shared_ptr<IrohDuplex> duplex) -> Task<void> {
    // Keeps the stream alive past the operation, so that the test can try to use it after
    // withDuplex() has returned.
    used = duplex;
    Bytes one{1};
    co_await duplex->send(std::move(one), 30'000);
    throw std::runtime_error("the operation broke");
  };
  const auto failure = testing::awaitError(io, connection->withDuplex(Bytes{}, 30'000, failing));
  // Must be an ASSERT: rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
  ASSERT_TRUE(used);
  // The stream object still exists here, so the Connection error comes from its having been closed
  // and not from its destruction.
  EXPECT_EQ(awaitFailure(io, used->send(Bytes{2}, 30'000)), TransportError::Connection) << "closed already";

  // Runs on the same connection, which must survive the failed operation. An operation that
  // returns a value has that value passed through, here the echoed byte 42.
  const std::function<Task<int>(std::shared_ptr<IrohDuplex>)> echoed = &echoOnce;
  EXPECT_EQ(await(io, connection->withDuplex(Bytes{}, 30'000, echoed)), 42);
}

TEST_F(IrohWrappersTest, CancellingTheCallerCancelsTheStreamItsOperationWaitsOn) {
  startServer();
  duplexes->onExchange = [](std::shared_ptr<PeerDuplex> stream) -> Task<void> {
    auto frame = co_await stream->next(60'000);  // the client never sends
    (void)frame;
  };
  auto connection = await(io, open(IrohPathMode::directOnly)->connect(30'000));
  auto started = std::make_shared<bool>(false);
  // This lambda is not itself a coroutine. It passes its capture on as a parameter, which the
  // frame of waitForAFrame() then owns.
  const DuplexOperation waiting = [started](std::shared_ptr<IrohDuplex> duplex) {
    return waitForAFrame(started, std::move(duplex));
  };
  support::TaskHandle<void> caller;
  auto outcome = testing::start(io, connection->withDuplex(Bytes{}, 30'000, waiting), &caller);
  // Cancelling before the operation has begun would test the other case, the one with
  // runCancelled() below.
  ASSERT_TRUE(testing::runUntil(io, [&] { return *started; }));
  caller.cancel();
  ASSERT_TRUE(testing::runUntil(
      io, [&] { return outcome->done; }, 20s))
      << "ended well before the 60 s read";
  // A cancel during the operation's read surfaces as a Connection failure of the stream, whereas
  // the task below that was cancelled beforehand fails with the cancellation itself.
  EXPECT_EQ(testing::transportErrorOf(outcome->error), TransportError::Connection);

  auto ran = std::make_shared<bool>(false);
  const DuplexOperation never = [ran](std::shared_ptr<IrohDuplex>) { return noteRun(ran); };
  // The lambda captures by reference, so `connection` and `never` have to stay in scope until the
  // wait below sees the outcome.
  auto early = testing::runCancelled(io, [&]() { return connection->withDuplex(Bytes{}, 30'000, never); });
  ASSERT_TRUE(testing::runUntil(io, [&] { return early.outcome->done; }));
  EXPECT_TRUE(early.outcome->error && support::isCancellation(early.outcome->error));
  EXPECT_FALSE(*ran) << "a cancelled task never starts the operation";
}

TEST_F(IrohWrappersTest, TheServersAdaptersMakeEveryFailureRemoteAndReportWrites) {
  std::vector<IrohResponseWrite> writes;
  const support::Uuid attempt = support::Uuid::random();
  // The request byte selects the case: 0 throws an error of the application, 1 is answered with an
  // attempt ID, and any other request is answered without one.
  IrohServer::RequestFunction receive = [&](std::string, Bytes request) -> Task<IrohServerReply> {
    if (request == Bytes{0}) throw std::logic_error("the application's own error");
    co_return IrohServerReply{request, request == Bytes{1} ? std::optional(attempt) : std::nullopt};
  };
  IrohServer::WriteTimingFunction report = [&](const IrohResponseWrite& write) { writes.push_back(write); };
  // Both functions are left empty on purpose; the end of the test shows what a client sees when it
  // subscribes to such a server.
  IrohServer::SubscriptionFunction noSubscriptions;
  IrohServer::StreamFunction noStreams;
  // The identity follows from the secret, so it can be set before the server listens. open() needs
  // it and the address below.
  serverId = endpointIdentity(serverSecret);
  auto server = await(
      io, IrohServer::listen(serverSecret, relay.url(), std::nullopt, noSubscriptions, noStreams, report, receive));
  direct = testing::loopbackOf(await(io, server->localAddresses(30'000)));
  auto client = open(IrohPathMode::directOnly);
  EXPECT_EQ(awaitFailure(io, client->request(Bytes{0}, 30'000)), TransportError::Remote);
  // This reply has no attempt ID and goes first, so a report for it would show up in `writes`
  // ahead of the one expected.
  await(io, client->request(Bytes{2}, 30'000));
  await(io, client->request(Bytes{1}, 30'000));
  // The write report may arrive after the client already has its response, so the test drives the
  // io_context until it is there.
  ASSERT_TRUE(testing::runUntil(io, [&] { return writes.size() == 1; }));
  EXPECT_EQ(writes[0].attemptID, attempt.text());
  EXPECT_EQ(writes[0].outcome, "submitted");

  auto connection = await(io, client->connect(30'000));
  auto subscription = await(io, connection->subscribe(Bytes{}, 30'000));
  // The subscribe call itself succeeds, and the missing function shows at the first read, as the
  // same Remote failure that a throwing handler gives.
  EXPECT_EQ(awaitFailure(io, subscription->next()), TransportError::Remote) << "no subscription function: none";
  await(io, server->close());
}

}  // namespace iroh_wrappers_test
}  // namespace varn::peer_bindings
