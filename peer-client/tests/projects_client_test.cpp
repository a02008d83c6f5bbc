// The phone-side client against a scripted peer server on the real transport:
// chunked reads and their limits, the idle deadline, first frames, message
// sends, uploads and their acknowledgements, the authorised connection and
// approval recovery, the projects server and the phone's pairing session.

#include <gtest/gtest.h>

#include "crypto/key_agreement.h"
#include "history-images/history_image_assets.h"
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

template <support::NamedEnum E>
std::optional<E> codeOf(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<E>(error);
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& relay = peer_bindings::testing::sharedRelay();
    peer_bindings::IrohServer::RequestFunction unary = [this](std::string, Bytes body) -> Task<IrohServerReply> {
      received.push_back(support::toString(body));
      const auto handler = onRequest;  // a test may replace it while this call runs
      Bytes reply = co_await handler(std::move(body));
      co_return IrohServerReply{std::move(reply), std::nullopt};
    };
    peer_bindings::IrohServer::SubscriptionFunction subscribe = [this](std::string, Bytes body, Output output) -> Task<void> {
      received.push_back(support::toString(body));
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
    client = std::make_unique<ProjectsClient>(irpc, std::string("claim-1"), ProjectsClientServices{clock, nullptr, nullptr});
  }
  void TearDown() override {
    await(io, irpc->close());
    await(io, server.close());
    EXPECT_TRUE(peer_bindings::testing::drain(io));
  }
  using Output = std::shared_ptr<peer_bindings::IrohSubscriptionOutput>;
  static Task<void> sendFrames(Output output, std::vector<std::size_t> sizes) {
    for (std::size_t size : sizes) {
      Bytes frame(size, 'x');
      co_await output->send(std::move(frame));
    }
  }

  boost::asio::io_context io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  peer_listener::testing::Identity mac;
  peer_listener::testing::Identity phone;
  peer_bindings::IRPCServer server;
  std::shared_ptr<peer_bindings::IRPCClient> irpc;
  std::unique_ptr<ProjectsClient> client;
  std::vector<std::string> received;
  std::function<Task<Bytes>(Bytes)> onRequest = [](Bytes) -> Task<Bytes> { co_return Bytes{}; };
  std::function<Task<void>(Bytes, Output)> onSubscription = [](Bytes, Output) -> Task<void> { co_return; };
  std::function<Task<void>(Bytes, std::shared_ptr<IrohDuplex>)> onStream = [](Bytes, std::shared_ptr<IrohDuplex>) -> Task<void> {
    co_return;
  };
};

TEST_F(ClientTest, ChunkedReadsKeepTheirLimits) {
  std::vector<std::size_t> sizes{1'000, 24};
  onSubscription = [&sizes](Bytes, Output output) -> Task<void> { co_await sendFrames(output, sizes); };
  EXPECT_EQ(await(io, client->readChunks(support::toBytes("{}"), 1'024, 15s)).size(), 1'024u);
  sizes = {1'000, 25};
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, client->readChunks(support::toBytes("{}"), 1'024, 15s))),
            ChunkedReadFailure::resultTooLarge);
  sizes = {};
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, client->readChunks(support::toBytes("{}"), 1'024, 15s))),
            ChunkedReadFailure::incompleteResponse);
  sizes = {0, 5};
  EXPECT_EQ(codeOf<ChunkedReadFailure>(awaitError(io, client->readChunks(support::toBytes("{}"), 1'024, 15s))),
            ChunkedReadFailure::incompleteResponse);
  // A stream still sending when the budget runs out.
  support::Go never;
  onSubscription = [never](Bytes, Output output) -> Task<void> {
    std::vector<std::size_t> one{10};
    co_await sendFrames(output, std::move(one));
    co_await never.waitCancellable();
  };
  auto reading = peer_bindings::testing::start(io, client->readChunks(support::toBytes("{}"), 1'024, 15s));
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
  EXPECT_EQ(codeOf<WatchFailure>(watchError()), WatchFailure::streamClosed);
  support::Go never;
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
  EXPECT_EQ(reported, 0);
  // A first frame in time is reported once and handed on.
  onSubscription = [](Bytes, Output output) -> Task<void> {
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

TEST(IdleDeadline, ProgressKeepsAReadAliveAndSilenceEndsIt) {
  boost::asio::io_context io;
  support::ManualClock clock;
  int touches = 0;
  auto reading = peer_bindings::testing::start(
      io, ProjectsClient::withImageReadIdleTimeout(clock, 30s, [&](std::function<Task<void>()> touch) -> Task<Bytes> {
        for (; touches < 6; ++touches) {
          co_await clock.sleep(15s);
          co_await touch();
        }
        co_return Bytes{7};
      }));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return clock.pendingSleepers() == 2; }));
    clock.advance(15s);
  }
  EXPECT_EQ(peer_bindings::testing::finish(io, reading), Bytes{7}) << "three minutes, touched every 15 s";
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

TEST_F(ClientTest, MessagesGoAsOneRequestOrStreamed) {
  onRequest = [](Bytes) -> Task<Bytes> { co_return support::toBytes("unary"); };
  std::vector<std::size_t> frames;
  onStream = [&frames](Bytes, std::shared_ptr<IrohDuplex> stream) -> Task<void> {
    for (;;) {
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
  ASSERT_GT(length, 32'768u);
  EXPECT_EQ(frames, (std::vector<std::size_t>{16'384, 16'384, length - 32'768}));
}

TEST_F(ClientTest, UploadsFollowTheAcknowledgements) {
  const Bytes image(40'000, 0x42);
  const AttachmentUploadRPC request("a", "m", {"i", crypto::sha256(image)}, "image/png", 40'000, support::Uuid::random());
  const auto acks = [](std::vector<AttachmentUploadAcknowledgement> list, bool readFrames) {
    return [list, readFrames](Bytes, std::shared_ptr<IrohDuplex> stream) -> Task<void> {
      for (const auto& ack : list) {
        Bytes frame = encodeMessageBytes(ack);
        co_await stream->send(std::move(frame), 30'000);
        if (readFrames && !ack.complete) co_await stream->next(30'000);
      }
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
  onStream = acks({{4'096, false}}, false);
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(upload()), history_images::IrohImageUploadError::invalidFrame);
  onStream = acks({{0, false}, {16'384, false}, {16'384, false}}, true);
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(upload()), history_images::IrohImageUploadError::invalidFrame);
  onStream = acks({{0, false}, {40'000, true}}, true);
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(upload()), history_images::IrohImageUploadError::invalidFrame)
      << "complete before the whole image was acknowledged";
  progress.clear();
  onStream = acks({{0, false}, {16'384, false}, {32'768, false}, {40'000, false}, {40'000, true}}, true);
  EXPECT_FALSE(upload());
  EXPECT_EQ(progress, (std::vector<std::int64_t>{16'384, 32'768, 40'000}));
  auto wrongCount = request;
  wrongCount.byteCount = 39'999;
  EXPECT_EQ(codeOf<history_images::IrohImageUploadError>(awaitError(io, client->uploadImage(wrongCount, image, {}))),
            history_images::IrohImageUploadError::invalidImage);
}

TEST_F(ClientTest, AuthorisedConnectionsCheckTheLinkAndRecoverApprovals) {
  std::vector<HostAttemptDiagnostic> events;
  const auto names = [&] {
    std::vector<std::string> list;
    for (const auto& event : events) list.push_back(event.event);
    events.clear();
    return list;
  };
  const auto attempt = [&](bool recover) {
    return awaitError(io, client->authorizedConnection(support::Uuid::random(), recover,
                                                       [](ConnectedHomeReads) -> Task<void> { co_return; },
                                                       [&events](const HostAttemptDiagnostic& d) { events.push_back(d); }));
  };
  onRequest = [](Bytes) -> Task<Bytes> { co_return support::toBytes(R"({"authorized":false})"); };
  EXPECT_EQ(HostAttemptDiagnostic::failureCode(attempt(true), false), "authorizationFailed");
  auto list = names();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), "hostAttemptFailed");
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryStarted"), 0);

  // The Mac rejects the phone; the status says not paired.
  onRequest = [](Bytes body) -> Task<Bytes> {
    if (support::toString(body).find("pair.status") != std::string::npos) {
      co_return peer_listener::encodePairReceipt(peer_listener::PairReceipt{false, "claim-1"});
    }
    support::raise(peer_bindings::TransportError::Remote, "rejected");
  };
  EXPECT_EQ(HostAttemptDiagnostic::failureCode(attempt(true), false), "pairingGrantNotFound");
  list = names();
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryStarted"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryFailed"), 0);
  EXPECT_EQ(HostAttemptDiagnostic::failureCode(attempt(false), false), "remoteRejected");
  names();

  // Recovery confirmed, the second check succeeds.
  bool recovered = false;
  onRequest = [&recovered](Bytes body) -> Task<Bytes> {
    if (support::toString(body).find("pair.status") != std::string::npos) {
      recovered = true;
      co_return peer_listener::encodePairReceipt(peer_listener::PairReceipt{true, "claim-1"});
    }
    if (!recovered) support::raise(peer_bindings::TransportError::Remote, "rejected");
    co_return support::toBytes(R"({"authorized":true,"hostName":"Mac","turnArchive":true})");
  };
  const auto connected = await(io, client->authorizedConnection(support::Uuid::random(), true,
                                                                [](ConnectedHomeReads) -> Task<void> { co_return; },
                                                                [&events](const HostAttemptDiagnostic& d) { events.push_back(d); }));
  EXPECT_EQ(connected.hostName, "Mac");
  EXPECT_TRUE(connected.turnArchive);
  EXPECT_FALSE(connected.attachmentUpload);
  list = names();
  EXPECT_EQ(list.back(), "linkAuthorized");
  EXPECT_EQ(std::count(list.begin(), list.end(), "approvalRecoveryConfirmed"), 1);
  connected.connection->close();
}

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
  EXPECT_EQ(support::parseJson(support::toString(support::toBytes(support::writeJson(support::encodeJson(clientConfiguration))))),
            support::encodeJson(clientConfiguration));
  ProjectsClient client(io.get_executor(), clientConfiguration, {std::make_shared<support::ManualClock>(), nullptr, nullptr});
  EXPECT_EQ(support::toString(await(io, client.projects("paseo", std::nullopt)).bytes), "catalog of paseo");
  EXPECT_TRUE(awaitError(io, client.irpc()->call(support::toBytes(R"({"method":"projects.watch","ecosystem":"paseo"})"), 30'000)));
  EXPECT_EQ(asked, (std::vector<std::string>{"paseo"}));
  await(io, client.close());
  await(io, server.close());
  EXPECT_TRUE(peer_bindings::testing::drain(io));
}

TEST(TolmPairing, PendingRecordsAndStatusReplies) {
  const TolmPairingSession::Pending pending{std::string(32, 'a'), "kiv", "https://relay", "cred", 5, std::nullopt};
  EXPECT_EQ(support::writeJson(support::encodeJson(pending)),
            R"({"claim":")" + std::string(32, 'a') + R"(","credential":"cred","expires":5,"kiv":"kiv","relay":"https://relay"})");
  EXPECT_THROW(support::decodeJson<TolmPairingSession::Pending>(support::parseJson(R"({"claim":"c","kiv":"k","relay":"r","credential":"x"})")),
               support::DecodeError);
  EXPECT_TRUE(TolmPairingSession::decodeApprovalStatus(support::asBytes(R"({"paired":true,"claim":"c"})"), "c"));
  EXPECT_FALSE(TolmPairingSession::decodeApprovalStatus(support::asBytes(R"({"paired":false,"claim":"c"})"), "c"));
  EXPECT_THROW(TolmPairingSession::decodeApprovalStatus(support::asBytes(R"({"paired":true,"claim":"c"})"), "d"), support::Error);
  const auto configuration = TolmPairingSession::configurationOf(pending, Bytes(32, 1), true);
  EXPECT_EQ(configuration.mode, peer_bindings::IrohPathMode::relayOnly);
  EXPECT_TRUE(configuration.peer.direct.empty());
}

}  // namespace projects_client_test
}  // namespace varn::peer_client
