// The phone-side client against a scripted peer server on the real transport:
// chunked reads and their limits, the idle deadline, first frames, message
// sends, uploads and their acknowledgements, the authorised connection and
// approval recovery, the projects server and the phone's pairing session;
// downloads resumed after dropped connections, full history images from a
// scripted object store on 127.0.0.1:443 (this program runs in namespaces of
// its own, scripts/in-sandbox-ns) with their grant refresh and checks, and the
// pairing confirmation's one retry.

#include <gtest/gtest.h>

#include <set>

#include "crypto/key_agreement.h"
#include "crypto/random_bytes.h"
#include "history-images/archive_header.h"
#include "history-images/history_image_assets.h"
#include "history-images/history_image_cipher.h"
#include "history-images/history_image_http.h"
#include "history-images/testing/test_images.h"
#include "net/testing/https_test_server.h"
#include "support/json_codec.h"
#include "peer-bindings/irpc_server.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-client/projects_client.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/kiv_request.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_client {
namespace projects_client_test {

using namespace std::chrono_literals;
using namespace peer_protocol;
using peer_bindings::IrohDuplex;
using peer_bindings::IrohServerReply;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using peer_listener::ChunkedReadFailure;
using peer_listener::WatchFailure;
using support::Task;

// Runs the phone's client against scripted peers on one io_context that the tests step by hand.
// The shared fixture starts a peer server whose three entry points forward to handlers that a test
// may replace at any point, and connects a client to it directly. Deadlines run on a manual clock,
// so a test waits until the sleeper it expects is registered, then advances the clock and looks at
// the result. A derived fixture adds an HTTPS object store and a second client on the same
// connection. Tests that need no shared server build their own loop, and those with a connection
// close it and drain the loop.
template <support::NamedEnum E>
std::optional<E> codeOf(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<E>(error);
}

// Everything a connected test needs. A test scripts the Mac by assigning onRequest, onSubscription
// or onStream, and finds in received the body of each call that arrived, whichever entry point it
// came through, in order of arrival.
class ClientTest : public ::testing::Test {
 protected:
  // The order matters: the handlers must exist before the server starts, and the server must be
  // running before the client is configured, because its loopback address is known only then. The
  // client gets that one address with directOnly.
  void SetUp() override {
    auto& relay = peer_bindings::testing::sharedRelay();
    peer_bindings::IrohServer::RequestFunction unary = [this](std::string, Bytes body) -> Task<IrohServerReply> {
      received.push_back(support::toString(body));
      // A lambda coroutine reads its captures through the closure object, not from its own frame.
      // This local copy therefore also keeps those captures alive until the awaited reply is
      // there.
      const auto handler = onRequest;  // a test may replace it while this call runs
      Bytes reply = co_await handler(std::move(body));
      co_return IrohServerReply{std::move(reply), std::nullopt};
    };
    peer_bindings::IrohServer::SubscriptionFunction subscribe = [this](std::string, Bytes body, Output output) -> Task<void> {
      received.push_back(support::toString(body));
      // Copied for the same reason as in the unary handler. It matters more here, since a
      // subscription may stay suspended for a whole test while onSubscription is already assigned
      // anew.
      const auto handler = onSubscription;
      co_await handler(std::move(body), output);
    };
    peer_bindings::IrohServer::StreamFunction bidi = [this](std::string, Bytes body, std::shared_ptr<IrohDuplex> stream) -> Task<void> {
      received.push_back(support::toString(body));
      const auto handler = onStream;
      co_await handler(std::move(body), stream);
    };
    server = await(io, peer_bindings::IRPCServer::start(mac.secret, relay.url(), subscribe, bidi, {}, unary));
    const auto direct = peer_bindings::testing::loopbackOf(await(io, server.addresses()));
    irpc = std::make_shared<peer_bindings::IRPCClient>(
        io.get_executor(), peer_bindings::IRPCConfiguration{phone.secret, {mac.id, relay.url(), {direct}},
                                                            peer_bindings::IrohPathMode::directOnly});
    // The two null services are the object store's HTTP side and its downloads. Tests on this
    // client stay on the peer link; ObjectStorageTest builds a second client with both filled in.
    client = std::make_unique<ProjectsClient>(irpc, std::string("claim-1"), ProjectsClientServices{clock, nullptr, nullptr});
  }
  // Takes things down from the outside in: the store first (null in tests without one, where reset
  // does nothing), then the phone's end, then the server. The drain comes last, because it checks
  // what is left on the loop once both ends have closed.
  void TearDown() override {
    objectStore.reset();
    await(io, irpc->close());
    await(io, server.close());
    EXPECT_TRUE(peer_bindings::testing::drain(io));
  }
  using Output = std::shared_ptr<peer_bindings::IrohSubscriptionOutput>;
  // Sends one frame for each size, filled with 'x'; a size of 0 sends an empty frame. Both
  // parameters are taken by value so that the coroutine owns them while it is suspended, even when
  // the test changes its own list afterwards.
  static Task<void> sendFrames(Output output, std::vector<std::size_t> sizes) {
    for (std::size_t size : sizes) {
      Bytes frame(size, 'x');
      co_await output->send(std::move(frame));
    }
  }

  // Declared first so that it is destroyed last: the connection and the object store below are
  // built on this loop and must not outlive it.
  boost::asio::io_context io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  peer_listener::testing::Identity mac;
  peer_listener::testing::Identity phone;
  peer_bindings::IRPCServer server;
  std::shared_ptr<peer_bindings::IRPCClient> irpc;
  std::unique_ptr<ProjectsClient> client;
  std::vector<std::string> received;
  std::function<Task<Bytes>(Bytes)> onRequest = [](Bytes) -> Task<Bytes> { co_return Bytes{}; };
  // Returning ends the subscription, so the default is a stream that closes without a single
  // frame. The first-frame test relies on this for its opening case.
  std::function<Task<void>(Bytes, Output)> onSubscription = [](Bytes, Output) -> Task<void> { co_return; };
  std::function<Task<void>(Bytes, std::shared_ptr<IrohDuplex>)> onStream = [](Bytes, std::shared_ptr<IrohDuplex>) -> Task<void> {
    co_return;
  };
  // Held in the base class although only ObjectStorageTest fills it, so that the shared TearDown
  // can stop the store before it drains the loop.
  std::unique_ptr<net::testing::HttpsTestServer> objectStore;
};

// The limit of 1,024 bytes covers all frames together and is inclusive: 1,000 + 24 = 1,024 is
// returned, 1,000 + 25 = 1,025 is resultTooLarge.
TEST_F(ClientTest, ChunkedReadsKeepTheirLimits) {
  std::vector<std::size_t> sizes{1'000, 24};
  // The list is captured by reference, so each later assignment to sizes scripts the next read
  // without a new handler. sendFrames takes its copy when the call arrives.
  onSubscription = [&sizes](Bytes, Output output) -> Task<void> { co_await sendFrames(output, sizes); };
  EXPECT_EQ(await(io, client->readChunks(support::toBytes("{}"), 1'024, 15s)).size(), 1'024u);
  sizes = {1'000, 25};
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, client->readChunks(support::toBytes("{}"), 1'024, 15s))),
            ChunkedReadFailure::resultTooLarge);
  // A stream that ends with no frame counts as incomplete and not as an empty result.
  sizes = {};
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, client->readChunks(support::toBytes("{}"), 1'024, 15s))),
            ChunkedReadFailure::incompleteResponse);
  // An empty first frame is refused too, even though 5 more bytes follow it.
  sizes = {0, 5};
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, client->readChunks(support::toBytes("{}"), 1'024, 15s))),
            ChunkedReadFailure::incompleteResponse);
  // A stream still sending when the budget runs out.
  support::Go never;
  // Sends 10 bytes and then holds the stream open until it is cancelled. The read has data but no
  // end, so only its time budget can finish it.
  onSubscription = [never](Bytes, Output output) -> Task<void> {
    std::vector<std::size_t> one{10};
    co_await sendFrames(output, std::move(one));
    co_await never.waitCancellable();
  };
  auto reading = peer_bindings::testing::start(io, client->readChunks(support::toBytes("{}"), 1'024, 15s));
  // The deadline's sleeper must be registered before the clock moves. A sleeper that came after
  // the advance would still have its full 15 s ahead of it, and the read would hang.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  clock->advance(15s);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return reading->done; }));
  EXPECT_EQ(codeOf<ChunkedReadFailure>(reading->error), ChunkedReadFailure::readDeadlineExceeded);
}

TEST_F(ClientTest, FirstFramesArriveWithinFifteenSeconds) {
  // A stream that ends at once: streamClosed without waiting.
  const auto watchError = [&] {
    return awaitError(io, client->withTimelineWatch("agent", support::Uuid::random(), std::nullopt, std::nullopt, {},
                                                    [](Bytes, std::shared_ptr<IrohSubscription>) -> Task<void> { co_return; }));
  };
  // No clock step is needed here: the default handler closes the stream at once, and the watch
  // fails on that instead of waiting out its 15 s.
  EXPECT_EQ(codeOf<WatchFailure>(watchError()), WatchFailure::streamClosed);
  support::Go never;
  // The stream stays open but silent, which separates a late first frame from a closed stream: the
  // same watch now ends with initialSnapshotTimedOut.
  onSubscription = [never](Bytes, Output) -> Task<void> { co_await never.waitCancellable(); };
  int reported = 0;
  auto watching = peer_bindings::testing::start(
      io, client->withTimelineWatch("agent", support::Uuid::random(), std::nullopt, std::nullopt,
                                    [&reported](support::Duration, const IrohSubscriptionTiming&) { ++reported; },
                                    [](Bytes, std::shared_ptr<IrohSubscription>) -> Task<void> { co_return; }));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  clock->advance(15s);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return watching->done; }));
  EXPECT_EQ(codeOf<WatchFailure>(watching->error), WatchFailure::initialSnapshotTimedOut);
  // The timing callback belongs to an arrived first frame, so a watch that timed out must not have
  // called it.
  EXPECT_EQ(reported, 0);
  // A first frame in time is reported once and handed on.
  onSubscription = [](Bytes, Output output) -> Task<void> {
    // Two frames of different length show which one is handed on: the body must see the 3 bytes of
    // the first, and the second must not raise the count of reports above 1.
    std::vector<std::size_t> two{3, 4};
    co_await sendFrames(output, std::move(two));
  };
  std::string first;
  await(io, client->withTimelineWatch("agent", support::Uuid::random(), true, std::nullopt,
                                      [&reported](support::Duration, const IrohSubscriptionTiming&) { ++reported; },
                                      [&first](Bytes frame, std::shared_ptr<IrohSubscription>) -> Task<void> {
                                        first = support::toString(frame);
                                        co_return;
                                      }));
  EXPECT_EQ(first, "xxx");
  EXPECT_EQ(reported, 1);
}

// Tests the idle limit by itself, with a local clock and no connection. The limit counts from the
// last touch and not from the start, so a slow read may last much longer than 30 s as long as it
// makes progress.
TEST(IdleDeadline, ProgressKeepsAReadAliveAndSilenceEndsIt) {
  boost::asio::io_context io;
  support::ManualClock clock;
  int touches = 0;
  auto reading = peer_bindings::testing::start(
      io, ProjectsClient::withImageReadIdleTimeout(clock, 30s, [&](std::function<Task<void>()> touch) -> Task<Bytes> {
        // Six rounds of 15 s make 90 s, three times the idle limit. If touch did not restart the
        // limit, the read would end at the second advance, when 30 s have gone by.
        for (; touches < 6; ++touches) {
          co_await clock.sleep(15s);
          co_await touch();
        }
        co_return Bytes{7};
      }));
  for (int i = 0; i < 6; ++i) {
    // Two sleepers must be waiting before each step: the work's own 15 s sleep and the idle timer.
    // Advancing with only one of them registered would let the two drift apart.
    ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return clock.pendingSleepers() == 2; }));
    clock.advance(15s);
  }
  EXPECT_EQ(peer_bindings::testing::finish(io, reading), Bytes{7}) << "three minutes, touched every 15 s";
  // The counterpart: this work sleeps for an hour and does not call touch, so one advance of 30 s
  // is enough to end it with readIdleTimedOut.
  auto stalled = peer_bindings::testing::start(
      io, ProjectsClient::withImageReadIdleTimeout(clock, 30s, [&](std::function<Task<void>()>) -> Task<Bytes> {
        co_await clock.sleep(std::chrono::hours(1));
        co_return Bytes{};
      }));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return clock.pendingSleepers() == 2; }));
  clock.advance(30s);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return stalled->done; }));
  EXPECT_EQ(codeOf<ChunkedReadFailure>(stalled->error), ChunkedReadFailure::readIdleTimedOut);
}

// The length of the text picks the route. A text of 4,096 characters still goes as one request,
// and one of 4,097 goes over a stream; the two different replies show which handler answered.
TEST_F(ClientTest, MessagesGoAsOneRequestOrStreamed) {
  onRequest = [](Bytes) -> Task<Bytes> { co_return support::toBytes("unary"); };
  std::vector<std::size_t> frames;
  onStream = [&frames](Bytes, std::shared_ptr<IrohDuplex> stream) -> Task<void> {
    for (;;) {
      // Records frame sizes until the client ends its sending side and replies only after that, so
      // the list is complete by the time sendMessage returns.
      std::optional<Bytes> frame = co_await stream->next(30'000);
      if (!frame) break;
      frames.push_back(frame->size());
    }
    Bytes reply = support::toBytes("streamed");
    co_await stream->send(std::move(reply), 30'000);
  };
  EXPECT_EQ(support::toString(await(io, client->sendMessage(MessageSendRPC("a", "m", std::string(4'096, 'x'), {}, std::nullopt)))),
            "unary");
  EXPECT_EQ(support::toString(await(io, client->sendMessage(MessageSendRPC("a", "m", std::string(4'097, 'x'), {}, std::nullopt)))),
            "streamed");
  ASSERT_EQ(frames.size(), 1u);
  MessageSendRPC big("a", "m", std::string(30'000, 'y'), {}, std::nullopt);
  big.forkContext = std::nullopt;
  frames.clear();
  await(io, client->sendMessage(big));
  const std::size_t length = encodeMessage(big, Slashes::unescaped).size();
  // Guards the expected list below. The sizes are unsigned, so a shorter message would make length
  // - 32,768 wrap around. With an encoded length of 40,000, for example, the frames would be
  // 16,384, 16,384 and 7,232.
  ASSERT_GT(length, 32'768u);
  EXPECT_EQ(frames, (std::vector<std::size_t>{16'384, 16'384, length - 32'768}));
}

// The upload is driven by the receiver: each acknowledgement names the offset reached, and the
// client may go on only from there. The 40,000 bytes travel as 16,384, 16,384 and 7,232, so the
// valid offsets are 0, 16,384, 32,768 and 40,000.
TEST_F(ClientTest, UploadsFollowTheAcknowledgements) {
  const Bytes image(40'000, 0x42);
  const AttachmentUploadRPC request("a", "m", {"i", crypto::sha256(image)}, "image/png", 40'000, support::Uuid::random());
  // Builds a stream handler that plays a fixed list of acknowledgements, each an offset and a
  // complete flag. With readFrames it waits for one frame after each incomplete acknowledgement,
  // which keeps the script in step with the data; without it the list goes out at once.
  const auto acks = [](std::vector<AttachmentUploadAcknowledgement> list, bool readFrames) {
    return [list, readFrames](Bytes, std::shared_ptr<IrohDuplex> stream) -> Task<void> {
      for (const auto& ack : list) {
        Bytes frame = encodeMessageBytes(ack);
        co_await stream->send(std::move(frame), 30'000);
        if (readFrames && !ack.complete) co_await stream->next(30'000);
      }
      // Reads on until the client ends its side, so that the handler does not return, and with it
      // end the stream, while the client is still dealing with the last acknowledgement.
      for (;;) {
        std::optional<Bytes> frame = co_await stream->next(30'000);
        if (!frame) break;
      }
    };
  };
  std::vector<std::int64_t> progress;
  const auto upload = [&] {
    return awaitError(io, client->uploadImage(request, image, [&](std::int64_t offset) { progress.push_back(offset); }));
  };
  onStream = acks({{40'000, true}}, false);
  EXPECT_FALSE(upload());
  EXPECT_TRUE(progress.empty()) << "already held: nothing sent";
  // An opening offset of 4,096 is neither the start of the image, a frame boundary nor its end,
  // and the client refuses it.
  onStream = acks({{4'096, false}}, false);
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(upload()), history_images::IrohImageUploadError::invalidFrame);
  // After the second frame the offset should be 32,768. The repeated 16,384 shows no progress and
  // is refused, so a receiver that stands still cannot keep the upload going in a circle.
  onStream = acks({{0, false}, {16'384, false}, {16'384, false}}, true);
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(upload()), history_images::IrohImageUploadError::invalidFrame);
  onStream = acks({{0, false}, {40'000, true}}, true);
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(upload()), history_images::IrohImageUploadError::invalidFrame)
      << "complete before the whole image was acknowledged";
  // The refused uploads above may already have reported offsets, so the list starts afresh for the
  // full run.
  progress.clear();
  onStream = acks({{0, false}, {16'384, false}, {32'768, false}, {40'000, false}, {40'000, true}}, true);
  EXPECT_FALSE(upload());
  // Progress is the acknowledged offset, not what was merely sent. The opening 0 is not reported,
  // and 40,000 appears once although two acknowledgements carry it.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{16'384, 32'768, 40'000}));
  // The announced count is one byte short of the 40,000 in hand. The request is checked against
  // the image itself, and the failure is invalidImage, not the invalidFrame of a bad
  // acknowledgement.
  auto wrongCount = request;
  wrongCount.byteCount = 39'999;
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(awaitError(io, client->uploadImage(wrongCount, image, {}))),
            history_images::IrohImageUploadError::invalidImage);
}

TEST_F(ClientTest, AuthorisedConnectionsCheckTheLinkAndRecoverApprovals) {
  std::vector<HostAttemptDiagnostic> events;
  // Returns the event names gathered so far and empties the list, so that each call covers only
  // the attempts made since the one before.
  const auto names = [&] {
    std::vector<std::string> list;
    for (const auto& event : events) list.push_back(event.event);
    events.clear();
    return list;
  };
  // The flag says whether a rejected link may be followed by approval recovery. The result is the
  // attempt's error, or null when it succeeded.
  const auto attempt = [&](bool recover) {
    return awaitError(io, client->authorizedConnection(support::Uuid::random(), recover,
                                                       [](ConnectedHomeReads) -> Task<void> { co_return; },
                                                       [&events](const HostAttemptDiagnostic& d) { events.push_back(d); }));
  };
  // The Mac answers, and the answer is no. That is final: recovery does not start even though the
  // attempt allows it.
  onRequest = [](Bytes) -> Task<Bytes> { co_return support::toBytes(R"({"authorized":false})"); };
  EXPECT_EQ(HostAttemptDiagnostic::failureCode(attempt(true), false), "authorizationFailed");
  auto list = names();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), "hostAttemptFailed");
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryStarted"), 0);

  // The Mac rejects the phone; the status says not paired.
  onRequest = [](Bytes body) -> Task<Bytes> {
    // A rejected call says nothing about why, so the handler tells the status question apart by
    // its method name and answers it, while everything else is refused.
    if (support::toString(body).find("pair.status") != std::string::npos) {
      co_return peer_listener::encodePairReceipt(peer_listener::PairReceipt{false, "claim-1"});
    }
    support::raise(peer_bindings::TransportError::Remote, "rejected");
  };
  // The path is: check rejected, status asked, status says not paired. The caller gets
  // pairingGrantNotFound, which tells more than the rejection would.
  EXPECT_EQ(HostAttemptDiagnostic::failureCode(attempt(true), false), "pairingGrantNotFound");
  list = names();
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryStarted"), 1);
  // Recovery itself did not fail, since the status question was answered, so
  // approvalRecoveryFailed is not among the events.
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryFailed"), 0);
  // With the same Mac but no recovery allowed, the first rejection comes out as it is.
  EXPECT_EQ(HostAttemptDiagnostic::failureCode(attempt(false), false), "remoteRejected");
  // Called only to throw away that attempt's events, so that the next list holds the successful
  // run alone.
  names();

  // Recovery confirmed, the second check succeeds.
  bool recovered = false;
  onRequest = [&recovered](Bytes body) -> Task<Bytes> {
    if (support::toString(body).find("pair.status") != std::string::npos) {
      recovered = true;
      co_return peer_listener::encodePairReceipt(peer_listener::PairReceipt{true, "claim-1"});
    }
    // Calls are rejected until the status has been asked for. The attempt can therefore succeed
    // only in the order check, status, second check.
    if (!recovered) support::raise(peer_bindings::TransportError::Remote, "rejected");
    co_return support::toBytes(R"({"authorized":true,"hostName":"Mac","turnArchive":true})");
  };
  const auto connected = await(io, client->authorizedConnection(support::Uuid::random(), true,
                                                                [](ConnectedHomeReads) -> Task<void> { co_return; },
                                                                [&events](const HostAttemptDiagnostic& d) { events.push_back(d); }));
  EXPECT_EQ(connected.hostName, "Mac");
  EXPECT_TRUE(connected.turnArchive);
  // The reply does not mention attachmentUpload; a capability that is left out reads as false.
  EXPECT_FALSE(connected.attachmentUpload);
  list = names();
  EXPECT_EQ(list.back(), "linkAuthorized");
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryConfirmed"), 1);
  // A successful attempt hands over an open connection, and closing it is up to the receiver.
  connected.connection->close();
}

// Uses the real server and client together. The server is started first because its loopback
// address goes into the client's configuration; the server's own entry for the phone has no
// address.
TEST(ProjectsServerTest, AnswersTheCatalogOnly) {
  boost::asio::io_context io;
  auto& relay = peer_bindings::testing::sharedRelay();
  const peer_listener::testing::Identity host;
  const peer_listener::testing::Identity phone;
  const ProjectsConfiguration serverConfiguration{"host", {host.secret, {phone.id, relay.url(), {}}, peer_bindings::IrohPathMode::automatic}};
  std::vector<std::string> asked;
  auto server = await(io, ProjectsServer::start(serverConfiguration, [&asked](std::string ecosystem) -> Task<Bytes> {
    asked.push_back(ecosystem);
    co_return support::toBytes("catalog of " + ecosystem);
  }));
  const auto direct = peer_bindings::testing::loopbackOf(await(io, server.addresses()));
  const ProjectsConfiguration clientConfiguration{"host", {phone.secret, {host.id, relay.url(), {direct}}, peer_bindings::IrohPathMode::directOnly}};
  // A configuration must survive being written as JSON and parsed again with the same content.
  EXPECT_EQ(support::parseJson(support::toString(support::toBytes(support::writeJson(support::encodeJson(clientConfiguration))))),
            support::encodeJson(clientConfiguration));
  ProjectsClient client(io.get_executor(), clientConfiguration, {std::make_shared<support::ManualClock>(), nullptr, nullptr});
  EXPECT_EQ(support::toString(await(io, client.projects("paseo", std::nullopt)).bytes), "catalog of paseo");
  // Goes around the typed client to send another method with the same ecosystem field. The server
  // must refuse it by its method, since the field alone looks like a catalog request.
  EXPECT_TRUE(awaitError(io, client.irpc()->call(support::toBytes(R"({"method":"projects.watch","ecosystem":"paseo"})"), 30'000)));
  // Both calls named the same ecosystem, so a single entry proves that the refused one did not
  // reach the catalog function.
  EXPECT_EQ(asked, (std::vector<std::string>{"paseo"}));
  await(io, client.close());
  await(io, server.close());
  EXPECT_TRUE(peer_bindings::testing::drain(io));
}

// Checks the pairing session's static helpers without a connection: the stored form of a pending
// pairing, the reading of a status reply, and the transport configuration made from the record.
TEST(TolmPairing, PendingRecordsAndStatusReplies) {
  const TolmPairingSession::Pending pending{std::string(32, 'a'), "kiv", "https://relay", "cred", 5, std::nullopt};
  // The exact text is compared, so key order counts: the keys come out alphabetically, not in the
  // order of the fields, and the empty optional is left out.
  EXPECT_EQ(support::writeJson(support::encodeJson(pending)),
            R"({"claim":")" + std::string(32, 'a') + R"(","credential":"cred","expires":5,"kiv":"kiv","relay":"https://relay"})");
  // The record lacks only expires. A pending pairing without an end must not be read as one, so
  // decoding throws instead of filling in a default.
  EXPECT_THROW(support::decodeJson<TolmPairingSession::Pending>(support::parseJson(R"({"claim":"c","kiv":"k","relay":"r","credential":"x"})")),
               support::DecodeError);
  EXPECT_TRUE(TolmPairingSession::decodeApprovalStatus(support::asBytes(R"({"paired":true,"claim":"c"})"), "c"));
  EXPECT_FALSE(TolmPairingSession::decodeApprovalStatus(support::asBytes(R"({"paired":false,"claim":"c"})"), "c"));
  // A reply about another claim is an error and not a plain false, because it says nothing about
  // whether this claim is paired.
  EXPECT_THROW(TolmPairingSession::decodeApprovalStatus(support::asBytes(R"({"paired":true,"claim":"c"})"), "d"), support::Error);
  const auto configuration = TolmPairingSession::configurationOf(pending, Bytes(32, 1), true);
  EXPECT_EQ(configuration.mode, peer_bindings::IrohPathMode::relayOnly);
  EXPECT_TRUE(configuration.peer.direct.empty());
}

// A download the Mac serves window by window from `image`; `drops` lists the
// windows (by their start) after whose first frame the phone's connection is
// dropped.
TEST_F(ClientTest, DownloadsResumeAfterDroppedConnections) {
  Bytes image(200'000);
  // The bytes differ from frame to frame. i * 7 alone repeats every 256 bytes, which would make
  // all full frames of 16,384 equal and hide a misplaced one; i / 251 shifts the pattern by 65 or
  // 66 from one frame to the next.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const IrohHistoryImageReference reference{"agent", "m1", {"i1", crypto::sha256(image)},
                                            static_cast<std::int64_t>(image.size()), "image/png"};
  std::vector<std::int64_t> windows;  // the start of every window asked for
  std::set<std::int64_t> drops;
  std::size_t crossing = 0;  // a frame of this size ends the first window (0: none)
  bool silent = false;
  onSubscription = [&](Bytes body, Output output) -> Task<void> {
    const auto request = decodeMessage<AttachmentDownloadRPC>(body);
    windows.push_back(request.startOffset());
    if (silent) {
      support::Go never;
      co_await never.waitCancellable();
      co_return;
    }
    // Sends the requested window in frames of at most 16,384 bytes, the last one cut at the
    // window's end.
    for (std::int64_t at = request.startOffset(); at < request.endOffset(); at += 16'384) {
      std::int64_t stop = std::min<std::int64_t>(at + 16'384, request.endOffset());
      // Makes the window's last frame too long. With crossing at 16,385, the first window's last
      // frame starts at 49,152 and stops at 65,537, one byte past its end.
      if (crossing && stop == request.endOffset()) stop = at + static_cast<std::int64_t>(crossing);
      Bytes frame(image.begin() + at, image.begin() + stop);
      co_await output->send(std::move(frame));
      // erase reports whether the start was listed and removes it in the same step, so each listed
      // window is dropped once, after its first frame has gone out.
      if (drops.erase(request.startOffset())) {
        // Dropped from outside the handler, as a failing link would be.
        support::spawn(io.get_executor(), [this]() -> Task<void> { co_await server.disconnect(phone.id); });
        support::Go never;
        // Keeps the stream open until the link fails. Returning here would end it normally, and
        // the client could see a short window instead of a lost connection.
        co_await never.waitCancellable();
        co_return;
      }
    }
  };
  std::vector<std::int64_t> resumedAt;
  std::vector<std::int64_t> progress;
  // Clears the three records and only then builds the task, so each run is judged by itself. The
  // clearing happens when download is called, before the task runs.
  const auto download = [&](std::int64_t offset) {
    resumedAt.clear();
    progress.clear();
    windows.clear();
    return client->downloadImage(AttachmentDownloadRPC(reference, support::Uuid::random(), offset),
                                 [&progress](std::int64_t bytes) { progress.push_back(bytes); },
                                 [&resumedAt](const AttachmentDownloadRPC& next) { resumedAt.push_back(next.startOffset()); },
                                 {});
  };

  // Two drops, each resumed from the bytes received so far.
  drops = {65'536, 81'920};
  EXPECT_EQ(await(io, download(0)), image);
  EXPECT_EQ(resumedAt, (std::vector<std::int64_t>{81'920, 98'304}));
  EXPECT_EQ(windows, (std::vector<std::int64_t>{0, 65'536, 81'920, 98'304, 163'840}));
  // Progress must not go backwards across a resume: bytes received before a drop stay counted.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 200'000);

  // A third drop is the download's failure.
  drops = {0, 16'384, 32'768};
  EXPECT_EQ(peer_bindings::diagnosticCode(awaitError(io, download(0))), std::optional<std::string>("connectionFailed"));
  // Starts at 0, 16,384 and 32,768 are each dropped after one frame. Two resumes are allowed in
  // one download, so the third drop comes out as the error.
  EXPECT_EQ(resumedAt, (std::vector<std::int64_t>{16'384, 32'768}));

  // Failures that are not a dropped connection are never resumed.
  drops.clear();
  crossing = 16'385;
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, download(0))), ChunkedReadFailure::resultTooLarge)
      << "a frame that crosses its window";
  EXPECT_TRUE(resumedAt.empty());
  crossing = 0;
  // The size is right and only the digest is wrong, so the whole image arrives before the check
  // can fail. It is reported as invalidData.
  const IrohHistoryImageReference otherDigest{"agent", "m1", {"i1", crypto::sha256(support::toBytes("other"))},
                                              static_cast<std::int64_t>(image.size()), "image/png"};
  EXPECT_EQ(codeOf<history_images::IrohImageArchiveFailure>(
                awaitError(io, client->downloadImage(AttachmentDownloadRPC(otherDigest, support::Uuid::random(), 0), {}, {}, {}))),
            history_images::IrohImageArchiveFailure::invalidData);
  windows.clear();
  EXPECT_EQ(codeOf<peer_protocol::IrohPairingFailure>(awaitError(io, download(5))), peer_protocol::IrohPairingFailure::invalidProof);
  EXPECT_TRUE(windows.empty()) << "a first request must start at byte 0";

  // A Mac that goes silent: the idle deadline ends the read, unresumed.
  silent = true;
  auto stalled = peer_bindings::testing::start(io, download(0));
  // Waits for the window to be asked for as well as for the idle timer. The request must have
  // reached the Mac, or the test would measure a slow start instead of a silent answer.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return windows.size() == 1 && clock->pendingSleepers() == 1; }));
  clock->advance(ProjectsClient::imageIdleTimeout);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return stalled->done; }));
  EXPECT_EQ(codeOf<ChunkedReadFailure>(stalled->error), ChunkedReadFailure::readIdleTimedOut);
  EXPECT_TRUE(resumedAt.empty());
}

// Full history images: the Mac (scripted) answers each access request with
// a ticket, the object store on 127.0.0.1:443 serves the sealed object.
class ObjectStorageTest : public ClientTest {
 protected:
  // The base set-up comes first, as the loop, the clock and the connection are used here. The
  // clock is then put at kNow, so that tickets ending at kNow + 300 are valid.
  void SetUp() override {
    ClientTest::SetUp();
    clock->setNow(support::Date::fromUnixSeconds(kNow));
    // The store looks up onObject for each request instead of copying it, so a test can replace
    // the handler while the store is running.
    objectStore = std::make_unique<net::testing::HttpsTestServer>(
        io, [this](net::testing::ServedRequest request) { return onObject(std::move(request)); }, 443);
    oss = std::make_unique<ProjectsClient>(
        irpc, std::string("claim-1"),
        ProjectsClientServices{clock,
                               std::make_shared<history_images::IrohHistoryImageHTTP>(
                                   io.get_executor(), history_images::ObjectStorageSettings{"127.0.0.1", objectStore->trust()}, clock),
                               std::make_shared<history_images::IrohHistoryImageDownloads>()});
    onRequest = [this](Bytes body) -> Task<Bytes> {
      const auto request = decodeMessage<HistoryImageAccessRPC>(body);
      // Counts the tickets given out. One pass is one ticket, so 2 after a read means that the
      // grant was refreshed.
      ++passes;
      co_return ticketReply(request.reference);
    };
    onObject = [this](net::testing::ServedRequest) -> Task<net::testing::ScriptedReply> {
      net::testing::ScriptedReply reply;
      reply.status = 200;
      // Seals at request time with the version that ticketReply stored. This works because the
      // phone must ask for a ticket before it can ask the store for anything.
      reply.pieces = {support::toString(history_images::IrohHistoryImageCipher::seal(served, key, version))};
      co_return reply;
    };
  }

  static constexpr std::int64_t kNow = 1'900'000'000;

  // The Mac's answer: a ticket for the reference's object.
  Bytes ticketReply(const IrohHistoryImageReference& reference) {
    // Derived from the reference as the phone sent it, and kept for the store's handler, so that
    // ticket and sealed object agree even when a test has changed the reference.
    version = history_images::IrohHistoryImageCipher::version(reference);
    const HistoryImageSignedObject object{"https://127.0.0.1/varn-tolm/history-images/v1/" + std::string(32, 'a') + "?signature=s",
                                          {{"host", "127.0.0.1"}},
                                          kNow + 300,
                                          "GET"};
    HistoryImageAccessReply reply;
    // Normally the ticket carries the key that the object is sealed with. Setting ticketKey
    // changes the ticket alone.
    reply.detail = HistoryImageObjectTicket{object, ticketKey.value_or(key), version};
    if (previewToo) reply.preview = support::toBytes("p");
    return reply.wireBytes(false);
  }

  // Reads `image` under its reference; the reference may be changed first.
  std::exception_ptr read(const Bytes& image, std::function<void(IrohHistoryImageReference&)> change = {}) {
    // The digest and size are taken from the bytes that will be served, so by default they match.
    // change alters the reference only, which lets a test break one field at a time.
    served = image;
    IrohHistoryImageReference reference{"agent", "m1", {"i1", crypto::sha256(image)}, static_cast<std::int64_t>(image.size()),
                                        "image/png"};
    if (change) change(reference);
    passes = 0;
    events.clear();
    return awaitError(io, oss->downloadImageFromOSS(AttachmentDownloadRPC(reference, support::Uuid::random(), 0),
                                                    [this](std::string_view event, std::int64_t) { events.emplace_back(event); }));
  }
  bool reported(const char* event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  // Static, so that handlers which do not capture this can use it. An empty body adds no piece at
  // all.
  static net::testing::ScriptedReply reply(int status, std::string body) {
    net::testing::ScriptedReply answer;
    answer.status = status;
    if (!body.empty()) answer.pieces.push_back(std::move(body));
    return answer;
  }

  std::unique_ptr<ProjectsClient> oss;
  std::function<Task<net::testing::ScriptedReply>(net::testing::ServedRequest)> onObject;
  Bytes key = crypto::randomBytes(32);
  std::optional<Bytes> ticketKey;  // another key in the ticket
  bool previewToo = false;
  std::string version;
  Bytes served;
  int passes = 0;
  std::vector<std::string> events;
};

TEST_F(ObjectStorageTest, AnExpiredGrantIsRefreshedOnce) {
  const Bytes image = history_images::testing::makePng({64, 48});
  EXPECT_FALSE(read(image));
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(events.front(), "ossGrantReceived");
  EXPECT_EQ(events.back(), "ossVerified");
  EXPECT_FALSE(reported("ossGrantRefreshing"));

  // The first grant has expired at the store: one new pass with a new ticket.
  int gets = 0;
  // Keeps the normal handler as a copy, so that the replacement can pass on to it after the first
  // request.
  const auto primary = onObject;
  onObject = [&gets, primary](net::testing::ServedRequest request) -> Task<net::testing::ScriptedReply> {
    // The first request gets 403 with the code ExpiredToken, later ones get the object. The phone
    // has to ask the Mac for a new ticket in between, hence two passes.
    if (++gets == 1) co_return reply(403, "<Error><Code>ExpiredToken</Code></Error>");
    co_return co_await primary(std::move(request));
  };
  EXPECT_FALSE(read(image));
  EXPECT_EQ(passes, 2);
  EXPECT_TRUE(reported("ossGrantRefreshing"));
  EXPECT_EQ(events.back(), "ossVerified");

  // Expired again: the refresh is not repeated.
  onObject = [&gets](net::testing::ServedRequest) -> Task<net::testing::ScriptedReply> {
    ++gets;
    // Status 410 counts as expired as well, even with an empty body.
    co_return reply(410, "");
  };
  gets = 0;
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(read(image)), HistoryImageTransferFailure::objectExpired);
  // Two tickets and two requests: the refresh happens once in a download, and the second expiry is
  // the answer.
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(gets, 2);

  // A store that stops answering is stalled, without a refresh.
  support::Go never;
  onObject = [never](net::testing::ServedRequest) -> Task<net::testing::ScriptedReply> {
    co_await never.waitCancellable();
    co_return net::testing::ScriptedReply{};
  };
  // This repeats what read does, because read waits for the result, and here the clock must be
  // moved while the download is still running.
  served = image;
  passes = 0;
  events.clear();
  const IrohHistoryImageReference reference{"agent", "m1", {"i1", crypto::sha256(image)}, static_cast<std::int64_t>(image.size()),
                                            "image/png"};
  const auto asked = objectStore->requests().size();
  auto waiting = peer_bindings::testing::start(
      io, oss->downloadImageFromOSS(AttachmentDownloadRPC(reference, support::Uuid::random(), 0),
                                    [this](std::string_view event, std::int64_t) { events.emplace_back(event); }));
  ASSERT_TRUE(peer_bindings::testing::runUntil(
      io, [&] { return objectStore->requests().size() == asked + 1 && clock->pendingSleepers() > 0; }));
  // The session arms its idle timer as it waits for the answer's first byte.
  for (int i = 0; i < 5 && !waiting->done; ++i) {
    // One step may come before the idle timer is armed and so not reach it, hence up to five. They
    // add up to 155 s at most, within the 300 s of the grant, so the result is a stall and not an
    // expiry.
    clock->advance(31s);
    peer_bindings::testing::runUntil(io, [&] { return waiting->done; }, 2s);
  }
  ASSERT_TRUE(waiting->done);
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(waiting->error), HistoryImageTransferFailure::stalled);
  EXPECT_EQ(passes, 1);
  EXPECT_FALSE(reported("ossGrantRefreshing"));
  // Lets the store's waiting handler return, so that it is not left on the loop when TearDown
  // drains it.
  never.signal();
}

TEST_F(ObjectStorageTest, OpenedImagesAreCheckedBeforeTheyAreKept) {
  // A 16,000 x 4,000 PNG is at the pixel limits and passes whole.
  const Bytes wide = history_images::testing::makePng({16'000, 4'000, history_images::testing::Fill::flat});
  ASSERT_LE(wide.size(), 524'288u);
  EXPECT_FALSE(read(wide));
  EXPECT_EQ(events.back(), "ossVerified");

  // Tickets the phone cannot use reach no store.
  const Bytes image = history_images::testing::makePng({64, 48});
  // The count before the two bad tickets is compared again afterwards: both must be refused on the
  // phone without a request to the store.
  const auto requestsBefore = objectStore->requests().size();
  ticketKey = crypto::randomBytes(31);
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(read(image)), HistoryImageTransferFailure::invalidResponse) << "a 31-byte key";
  // Each fault is undone before the next is set, so that every read has a single reason to fail.
  ticketKey.reset();
  previewToo = true;
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(read(image)), HistoryImageTransferFailure::invalidResponse) << "a preview and a ticket";
  previewToo = false;
  EXPECT_EQ(objectStore->requests().size(), requestsBefore);

  // Objects that open but are not the referenced image.
  struct Case {
    const char* what;
    Bytes image;
    std::function<void(IrohHistoryImageReference&)> change;
  };
  // All of these are sealed with the right key and open. The 16,001 x 1 picture has few pixels and
  // breaks only the width limit; the 10,000 x 10,000 one has a permitted width and breaks only the
  // pixel count, where 64,000,000 passed above.
  const Case cases[] = {
      {"another digest", image, [](IrohHistoryImageReference& r) { r.image.sha256 = crypto::sha256(support::toBytes("x")); }},
      {"another type", image, [](IrohHistoryImageReference& r) { r.mimeType = "image/jpeg"; }},
      {"16,001 pixels wide", history_images::testing::makePng({16'001, 1, history_images::testing::Fill::flat}), {}},
      {"100,000,000 pixels", history_images::testing::makePng({10'000, 10'000, history_images::testing::Fill::flat}), {}},
      {"cut short", [&] {
         // Cuts the last 100 bytes off the file. read takes digest and size from the cut bytes, so
         // both match, and only examining the PNG itself can show that it is incomplete.
         Bytes cut = history_images::testing::makePng({256, 256, history_images::testing::Fill::noise});
         cut.resize(cut.size() - 100);
         return cut;
       }(), {}},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.image.size(), 524'288u) << c.what;
    EXPECT_EQ(codeOf<HistoryImageTransferFailure>(read(c.image, c.change)), HistoryImageTransferFailure::integrity) << c.what;
    EXPECT_FALSE(reported("ossVerified")) << c.what;
    EXPECT_EQ(passes, 1) << c.what << ": integrity is not refreshed";
  }
  // Sealed under another key: the object does not open.
  const auto primary = onObject;
  onObject = [this, image](net::testing::ServedRequest) -> Task<net::testing::ScriptedReply> {
    net::testing::ScriptedReply reply;
    reply.status = 200;
    // Only the key differs: the version is the one in the ticket and the image is the referenced
    // one. The failure is the same integrity as for the objects that did open.
    reply.pieces = {support::toString(history_images::IrohHistoryImageCipher::seal(image, crypto::randomBytes(32), version))};
    co_return reply;
  };
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(read(image)), HistoryImageTransferFailure::integrity);
}

// The phone confirms its pairing over the peer link: again 0.4 s after a
// first failure while the invite holds, never a third time.
TEST_F(ClientTest, ConfirmationIsRetriedOnceWhileTheInviteHolds) {
  // Fixes the time that the invites below are measured against: one ending at 1,900,000,600 has
  // 600 s left.
  clock->setNow(support::Date::fromUnixSeconds(1'900'000'000));
  int confirms = 0;
  int failFirst = 0;
  onRequest = [&](Bytes body) -> Task<Bytes> {
    const auto command = support::parseJson(support::toString(body));
    EXPECT_EQ(command["method"], "pair.confirm");
    // The first failFirst confirmations are rejected and the next one would succeed, so the count
    // shows exactly how often the phone tried.
    if (++confirms <= failFirst) support::raise(peer_bindings::TransportError::Remote, "not yet");
    co_return peer_listener::encodePairReceipt(peer_listener::PairReceipt{true, "claim-1"});
  };
  const peer_listener::IrohPairingControl control(
      "https://control.test", "control.test",
      [](net::HTTPRequest) -> Task<peer_listener::IrohPairingControl::Reply> { co_return peer_listener::IrohPairingControl::Reply{}; },
      clock);
  const TolmPairingSession pairing(control, io.get_executor(), ProjectsClientServices{clock, nullptr, nullptr});
  const auto relay = peer_bindings::testing::sharedRelay().url();
  const auto pending = [&](std::int64_t expires) {
    return TolmPairingSession::Pending{"claim-1", mac.id, relay, "credential", expires, std::nullopt};
  };
  const auto confirm = [&](std::int64_t expires) {
    return peer_bindings::testing::start(io, pairing.confirm(pending(expires), phone.secret, true));
  };

  failFirst = 1;
  auto once = confirm(1'900'000'600);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return confirms == 1 && clock->pendingSleepers() == 1; }));
  clock->advance(399ms);
  // Polling runs whatever is ready without blocking. A retry that started too early would be
  // counted here, at 399 ms; the next 1 ms completes the 400.
  for (int i = 0; i < 20; ++i) io.poll();
  EXPECT_EQ(confirms, 1) << "not before 0.4 s";
  clock->advance(1ms);
  const ProjectsClient confirmed = peer_bindings::testing::finish(io, once);
  EXPECT_EQ(confirms, 2);
  EXPECT_EQ(confirmed.pairingClaim(), "claim-1");
  // A confirmed pairing yields a client with its own connection, which the fixture does not know
  // and the test must close.
  await(io, confirmed.close());

  // Two failures: the second is the answer.
  confirms = 0;
  // A third confirmation would succeed, so ending with remoteRejected shows that it was not tried.
  failFirst = 2;
  auto twice = confirm(1'900'000'600);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return clock->pendingSleepers() == 1; }));
  clock->advance(400ms);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return twice->done; }));
  EXPECT_EQ(peer_bindings::diagnosticCode(twice->error), std::optional<std::string>("remoteRejected"));
  EXPECT_EQ(confirms, 2);

  // An expired invite is not confirmed again.
  confirms = 0;
  failFirst = 1;
  // The invite ends at the very time the clock was set to, so it no longer holds when the first
  // attempt fails. That attempt is still made, but no pause follows it, as the missing sleeper
  // shows.
  auto expired = confirm(1'900'000'000);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return expired->done; }));
  EXPECT_TRUE(expired->error);
  EXPECT_EQ(confirms, 1);
  EXPECT_EQ(clock->pendingSleepers(), 0u);

  // A receipt that does not confirm this claim is refused like a failure.
  confirms = 0;
  onRequest = [&](Bytes) -> Task<Bytes> {
    ++confirms;
    co_return peer_listener::encodePairReceipt(peer_listener::PairReceipt{true, "claim-2"});
  };
  // Uses the expired invite again, so the refused receipt is the final answer and no 0.4 s pause
  // has to be stepped through.
  auto other = confirm(1'900'000'000);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return other->done; }));
  EXPECT_EQ(codeOf<peer_protocol::IrohPairingFailure>(other->error), peer_protocol::IrohPairingFailure::invalidProof);
}

}  // namespace projects_client_test
}  // namespace varn::peer_client
