// Every method of the message set over the real transport, directly and
// through varn-peer-relay: a phone on the RPC client, a listener with canned
// answers on the RPC server behind the receiving gate. Also what the gate
// refuses on the wire: a phone without a grant, streamed sends whose chunks
// are of the wrong size, short or overlong.

#include <gtest/gtest.h>

#include "pairing/workspace_files_wire.h"
#include "peer-bindings/irpc_client.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/peer_asking.h"
#include "peer-protocol/tests/canned_peer_server.h"
#include "support/json_codec.h"

namespace varn::peer_protocol {
namespace peer_exchange_test {

using namespace std::chrono_literals;
using peer_bindings::IrohDuplex;
using peer_bindings::IrohPathMode;
using peer_bindings::IRPCClient;
using peer_bindings::TransportError;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using support::Bytes;
using support::Task;
using support::Uuid;
using testing::bytesOf;

// Runs a client and a canned server on one io_context in the test's own thread, so the coroutines
// advance while a test awaits or runs that context. SetUp starts the server with a grant for the
// phone's identity and then connects the phone's client through the path mode under test. The
// helpers turn a record into a request body and collect the reply as one body, a list of frames or
// a joined chunked read. Uploads and streamed sends use a two-way stream, whose callback sends its
// chunks, finishes sending and then waits for the reply. TearDown closes both ends and checks that
// nothing is left running.
constexpr std::uint64_t kTimeout = 30'000;

std::string text(const Bytes& bytes) { return support::toString(bytes); }

// The parameter is the path mode, which clientFor hands to each client it builds.
class PeerExchangeTest : public ::testing::TestWithParam<IrohPathMode> {
 protected:
  // The order matters: the server has to be listening before its addresses can be asked for, and
  // clientFor reads `direct` for its configuration.
  void SetUp() override {
    auto& relay = peer_bindings::testing::sharedRelay();
    server = await(io, testing::CannedPeerServer::start(serverSecret, relay.url(),
                                                        {peer_bindings::endpointIdentity(phoneSecret)}));
    direct = peer_bindings::testing::loopbackOf(await(io, server->rpc().addresses()));
    phone = clientFor(phoneSecret);
  }
  // Closes the clients before the server they talk to, and drains last, when no further calls are
  // being started.
  void TearDown() override {
    for (auto& c : clients) await(io, c->close());
    await(io, server->rpc().close());
    EXPECT_TRUE(peer_bindings::testing::drain(io)) << "a library call outlived the test";
  }

  // Gives the client both the relay URL and the loopback address; GetParam() decides which path it
  // may use. The client is also kept in `clients`, so TearDown closes it even if the test drops
  // its own pointer.
  std::shared_ptr<IRPCClient> clientFor(Bytes secret) {
    auto& relay = peer_bindings::testing::sharedRelay();
    auto client = std::make_shared<IRPCClient>(
        io.get_executor(),
        peer_bindings::IRPCConfiguration{
            std::move(secret), {peer_bindings::endpointIdentity(serverSecret), relay.url(), {direct}}, GetParam()});
    clients.push_back(client);
    return client;
  }

  // Returns the reply bytes as they came. Methods that answer with a JSON frame need
  // IRPCJSONFrame::decode on the result, which the callers apply themselves.
  template <class T>
  Bytes call(const T& record, const std::shared_ptr<IRPCClient>& client) {
    return await(io, client->call(requestBody(record), kTimeout)).bytes;
  }
  template <class T>
  Bytes call(const T& record) {
    return call(record, phone);
  }

  // Reads until next() gives no value, which marks the end of the subscription. It suits only
  // methods whose canned answer ends; on an open one it would keep waiting.
  template <class T>
  std::vector<Bytes> frames(const T& record) {
    auto subscription = await(io, phone->subscribe(requestBody(record), kTimeout));
    std::vector<Bytes> all;
    for (;;) {
      auto frame = await(io, subscription->next());
      if (!frame) return all;
      all.push_back(std::move(*frame));
    }
  }

  // Joins the frames into a single reply, with `limit` as the bound on its size.
  template <class T>
  Bytes chunked(const T& record, std::size_t limit) {
    auto subscription = await(io, phone->subscribe(requestBody(record), kTimeout));
    return await(io, readChunkedReply(subscription, limit));
  }

  // Declared first and so destroyed last: the clients hold its executor, and the server was
  // started on it.
  boost::asio::io_context io;
  Bytes serverSecret = peer_bindings::generateIdentity();
  Bytes phoneSecret = peer_bindings::generateIdentity();
  std::shared_ptr<testing::CannedPeerServer> server;
  std::string direct;
  std::shared_ptr<IRPCClient> phone;
  std::vector<std::shared_ptr<IRPCClient>> clients;
};

// The length of 100,000 has to agree with the canned image that the download test compares
// against.
IrohHistoryImageReference imageReference() {
  return IrohHistoryImageReference{"agent-1", "message-1", {"image-1", Bytes(32, 9)}, 100'000, "image/png"};
}

TEST_P(PeerExchangeTest, EveryRequestMethodIsAnswered) {
  EXPECT_EQ(text(IRPCJSONFrame::decode(call(ProjectCatalogRequest("paseo", Uuid::random(), 2)))),
            testing::kCatalogJson);
  // This request and the next differ in the flag and the directory, and the canned reply names
  // which of the two ways was taken: created or validated.
  EXPECT_EQ(text(call(ProjectCreationRequest("app", false, std::nullopt, Uuid::random()))),
            R"({"created":{"directory":"/w/app"}})");
  EXPECT_EQ(text(call(ProjectCreationRequest("app", true, "/w/app", Uuid::random()))),
            R"({"validated":{"directory":"/w/app"}})");
  EXPECT_EQ(text(call(HomeConversationsRequest{})), testing::kGroupJson);
  EXPECT_EQ(
      HistoryImageAccessReply::decodePreview(call(HistoryImageAccessRPC(imageReference(), 144, Uuid::random(), true))),
      testing::cannedImage(16));
  EXPECT_EQ(HistoryImageAccessReply::decodePreview(
                call(HistoryImageAccessRPC(imageReference(), 256, Uuid::random(), std::nullopt))),
            testing::cannedImage(16));
  // With a size, 144 or 256 above, the reply decodes as a preview image. Without one it is JSON
  // whose detail names an object, checked here against the host it allows.
  EXPECT_TRUE(HistoryImageAccessReply::decodeJSON(
                  call(HistoryImageAccessRPC(imageReference(), std::nullopt, Uuid::random(), std::nullopt)))
                  .detail->object.isAllowed("storage.test"));
  EXPECT_EQ(text(call(CreationSelectorRequest(CreationSelectorKind::models, "/w/app", "claude"))), "[]");
  EXPECT_EQ(call(PushControlRPC(bytesOf(R"({"v":1})"))), bytesOf(R"({"v":1})"));
  EXPECT_EQ(call(ServiceTierRPC(bytesOf(R"({"v":2})"))), bytesOf(R"({"v":2})"));
  EXPECT_EQ(call(ComposerOptionsRPC(ComposerOption::model, bytesOf("{}"), false)), bytesOf("{}"));
  EXPECT_EQ(call(ComposerOptionsRPC(ComposerOption::planExit, bytesOf("{}"), true)), bytesOf("{}"));
  EXPECT_EQ(text(call(SessionCreationRPC(SessionCreationMethod::create, "op-1", bytesOf("{}"), std::nullopt))),
            testing::kStatusJson);
  EXPECT_EQ(text(call(SessionCreationRPC(SessionCreationMethod::status, "op-1", std::nullopt, std::nullopt))),
            testing::kStatusJson);
  EXPECT_EQ(text(call(SessionCreationRPC(SessionCreationMethod::confirm, "op-1", bytesOf("{}"), "agent-9"))), "true");
  EXPECT_EQ(text(call(ApprovalResponseRPC(bytesOf(R"({"id":"p"})"), "approve", Uuid::random()))),
            R"({"accepted":true})");
  EXPECT_EQ(text(call(QuestionResponseRPC(bytesOf(R"({"id":"q"})"), Uuid::random(), {{"q1", {"yes"}}}))),
            R"({"accepted":true})");
  EXPECT_EQ(text(call(QuestionRecoveryRPC(bytesOf(R"({"id":"q"})"), Uuid::random()))), "true");
  EXPECT_EQ(text(call(TurnInterruptRPC("agent-1", "turn-1", Uuid::random()))), R"({"accepted":true})");
  EXPECT_EQ(decodeMessage<LinkCheckResponse>(call(LinkCheckRequest(std::nullopt, Uuid::random()))),
            (LinkCheckResponse{true, std::nullopt, std::nullopt, std::nullopt}));
  // Goes through the asking helper, whose answer carries a host name; the bare request above gets
  // a response with the three optional fields absent.
  EXPECT_EQ(await(io, checkLink(*phone, Uuid::random())).hostName, "test-mac");
  EXPECT_EQ(
      text(IRPCJSONFrame::decode(call(TimelineHistoryRequest("agent-1", "c1", 50, Uuid::random(), std::nullopt)))),
      testing::kHistoryJson);
  EXPECT_EQ(
      text(IRPCJSONFrame::decode(call(TimelineHistoryRequest("sub-1", std::nullopt, 50, Uuid::random(), "agent-1")))),
      testing::kHistoryJson);
  const TimelineForkRequest fork("agent-1", "epoch/1", 12, Uuid::random());
  const auto forked = await(io, askForkContext(*phone, fork));
  // matches() ties the reply to the fork that was asked for. The slash in "epoch/1" also has to
  // survive the encoding both ways.
  EXPECT_TRUE(forked.matches(fork));
  EXPECT_EQ(text(*forked.text), testing::kForkText);
  // The pairing methods are sent as literal JSON, since no record type is used for them here.
  EXPECT_EQ(text(await(io, phone->call(bytesOf(R"({"method":"pair.status","claim":"c"})"), kTimeout)).bytes),
            testing::kPairedReply);
}

TEST_P(PeerExchangeTest, EverySubscriptionMethodIsAnswered) {
  const auto catalog = frames(ProjectCatalogWatchRequest(Uuid::random()));
  ASSERT_EQ(catalog.size(), 2u);
  const auto first = decodeMessage<ProjectCatalogWatchFrame>(IRPCJSONFrame::decode(catalog[0]));
  EXPECT_EQ(first.revision, 1u);
  EXPECT_EQ(first.catalog, JsonDocument::parse(testing::kCatalogJson));
  // The second frame carries no catalog, so a reader has to accept a frame without one.
  EXPECT_FALSE(decodeMessage<ProjectCatalogWatchFrame>(IRPCJSONFrame::decode(catalog[1])).catalog);

  EXPECT_EQ(frames(HomeWatchRequest(Uuid::random())),
            std::vector<Bytes>{IRPCJSONFrame::encode(bytesOf(testing::kGroupJson))});

  const SkillCatalogRequest skills("app", Uuid::random());
  const auto reply = await(io, askSkillCatalog(*phone, skills));
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_TRUE(reply.items[1].isProject);

  const AttachmentDownloadRPC download(imageReference(), Uuid::random(), 65'536);
  const Bytes image = testing::cannedImage(100'000);
  // The download starts at offset 65,536, so of 100,000 bytes the last 34,464 are expected, joined
  // from however many frames they came in.
  EXPECT_EQ(chunked(download, AttachmentDownloadRPC::maximumWindowBytes), Bytes(image.begin() + 65'536, image.end()));

  EXPECT_EQ(frames(SessionCreationRPC(SessionCreationMethod::watch, "op-1", std::nullopt, std::nullopt)).size(), 2u);

  const auto timeline = frames(TimelineWatchRequest("agent-1", Uuid::random(), true, std::nullopt));
  ASSERT_EQ(timeline.size(), 2u);
  // The order is part of the check: the head comes first and the update after it.
  EXPECT_EQ(text(IRPCJSONFrame::decode(timeline[0])), testing::kHeadJson);
  EXPECT_EQ(text(IRPCJSONFrame::decode(timeline[1])), testing::kUpdateJson);

  EXPECT_EQ(text(await(io, readGitDiff(*phone, GitDiffReadRPC("agent-1", "src/a.c", Uuid::random())))),
            testing::kDiffJson);

  // No path and an expanded catalog make usesExpandedCatalog() true, so replyLimit() gives 16 MiB
  // and not 1 MiB.
  const WorkspaceFilesReadRPC files(Uuid::random(), "agent-1", std::nullopt, true);
  const auto response = support::decodeJsonText<pairing::WorkspaceFilesWire::Response>(
      text(await(io, readWorkspaceFiles(*phone, files))));
  EXPECT_EQ(response.id, files.attemptID);

  const TurnDiffReadRPC turn("agent-1", {"tool-1", "tool-2"}, Uuid::random());
  const auto snapshot = await(io, askTurnDiff(*phone, turn));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->toolFiles.at("tool-1").at(0).path, "src/a.c");
}

// A git diff read whose reply never ends fails with Deadline once its 15 s
// budget has passed on the reader's clock, however the frames came.
TEST_P(PeerExchangeTest, AChunkedReadThatNeverEndsFailsAfterItsBudget) {
  // The budget runs on a manual clock, so the test decides when it has passed and need not wait
  // for it.
  auto clock = std::make_shared<support::ManualClock>();
  const GitDiffReadRPC stalled("agent-1", std::string(testing::CannedPeerServer::kStalledPath), Uuid::random());
  auto reading = peer_bindings::testing::start(io, readGitDiff(*phone, stalled, clock));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waits until the read has gone to sleep on the clock. Advancing earlier could move the time
  // before the budget is being measured. The 120 seconds are real time and only keep a failing
  // test from hanging.
  while (clock->pendingSleepers() == 0 && !reading->done && std::chrono::steady_clock::now() < giveUp) {
    // An io_context that ran out of work stays stopped, and later runs return at once until it is
    // restarted.
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(clock->pendingSleepers(), 1u) << "the read's budget is not watched";
  // Stops one millisecond short of the budget and runs whatever is ready, to show that the read
  // does not give up early; the next millisecond then has to end it.
  clock->advance(chunkedReadBudget - std::chrono::milliseconds(1));
  io.restart();
  io.poll();
  EXPECT_FALSE(reading->done);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return reading->done; }));
  EXPECT_EQ(peer_bindings::testing::transportErrorOf(reading->error), TransportError::Deadline);
  // Releases the server's stalled reads before TearDown closes the server and drains the context.
  server->stalledReads().signal();
}

// Sends `image` as an upload in chunks of `chunk` bytes and gives the
// listener's acknowledgement.
Task<AttachmentUploadAcknowledgement> upload(std::shared_ptr<IrohDuplex> duplex, Bytes image, std::size_t chunk) {
  // The last piece takes what is left: 10 bytes in chunks of 4 go out as 4, 4 and 2. An empty
  // image sends no piece at all. `chunk` must be above zero, or the offset would never move.
  for (std::size_t offset = 0; offset < image.size(); offset += chunk) {
    Bytes piece(image.begin() + static_cast<std::ptrdiff_t>(offset),
                image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), offset + chunk)));
    co_await duplex->send(std::move(piece), kTimeout);
  }
  // Ends the sending side first, then waits for the acknowledgement on the same stream.
  co_await duplex->finishSending();
  std::optional<Bytes> acknowledgement = co_await duplex->next(kTimeout);
  // value() throws when the stream ended without a reply, so a missing acknowledgement surfaces as
  // an error and not as an empty record.
  co_return decodeMessage<AttachmentUploadAcknowledgement>(acknowledgement.value());
}

TEST_P(PeerExchangeTest, UploadsAndMessageSendsTravelOverTwoWayStreams) {
  const Bytes image = testing::cannedImage(40'000);
  const AttachmentUploadRPC announce("agent-1", "message-1", {"image-1", Bytes(32, 1)}, "image/png", 40'000,
                                     Uuid::random());
  // The lambda is no coroutine itself: it passes a copy of the image to upload, whose parameters
  // live in the coroutine's own frame across its suspensions.
  const std::function<Task<AttachmentUploadAcknowledgement>(std::shared_ptr<IrohDuplex>)> sendImage =
      [image](std::shared_ptr<IrohDuplex> duplex) {
        return upload(std::move(duplex), image, AttachmentUploadRPC::chunkBytes);
      };
  const auto acknowledged = await(io, phone->withBidi(requestBody(announce), kTimeout, sendImage));
  EXPECT_EQ(acknowledged, (AttachmentUploadAcknowledgement{40'000, true}));

  const MessageSendRPC small("agent-1", "m-1", "hello/there", {}, std::nullopt);
  EXPECT_EQ(text(await(io, sendMessage(*phone, small))), "sent:hello/there");
  // The prefix of the reply tells which way sendMessage chose. 50,000 characters are too many for
  // one request body, and the count that comes back shows that the whole text arrived.
  const std::string longText(50'000, 'x');
  const MessageSendRPC large("agent-1", "m-2", longText, {}, std::nullopt);
  EXPECT_EQ(text(await(io, sendMessage(*phone, large))), "streamed:50000");
}

// Sends chunks of the given sizes after a stream header, finishes, and says
// whether a reply came.
std::function<Task<bool>(std::shared_ptr<IrohDuplex>)> chunksOf(std::vector<std::size_t> chunks) {
  // The lambda is a coroutine that reads `chunks` from its closure, not from its frame, so the
  // closure has to live until the task has finished.
  return [chunks](std::shared_ptr<IrohDuplex> duplex) -> Task<bool> {
    for (const std::size_t size : chunks) {
      Bytes chunk(size, 'x');
      co_await duplex->send(std::move(chunk), kTimeout);
    }
    co_await duplex->finishSending();
    std::optional<Bytes> reply = co_await duplex->next(kTimeout);
    co_return reply.has_value();
  };
}

TEST_P(PeerExchangeTest, StreamedSendsWithChunksOfTheWrongSizeAreRefused) {
  // The header announces 40,000 bytes, for which the accepted split would be 16,384, 16,384 and
  // 7,232. The first case also adds up to 40,000, so only the size of its middle chunk is wrong.
  const Bytes header = requestBody(MessageSendStreamHeader(40'000));
  const std::vector<std::size_t> cases[] = {
      {16'384, 16'000, 7'616},     // a middle chunk short of 16 KiB
      {16'384, 16'384},            // the stream ends after 32,768 of 40,000
      {16'384, 16'384, 7'232, 1},  // a chunk after the end
      {16'384, 16'384, 7'233},     // a last chunk one byte over
  };
  for (const auto& chunks : cases) {
    // An error is required, not merely a missing reply: the callback returning false would leave
    // `failure` empty and fail the check.
    const auto failure = awaitError(io, phone->withBidi(header, kTimeout, chunksOf(chunks)));
    EXPECT_TRUE(failure) << chunks.size() << " chunks: the listener closes the stream instead of replying";
  }
}

TEST_P(PeerExchangeTest, APhoneWithoutAGrantIsRefusedAllButPairing) {
  // A fresh identity that is not in the list given to the server in SetUp.
  auto stranger = clientFor(peer_bindings::generateIdentity());
  const auto refused = [&](const Bytes& body) {
    return peer_bindings::testing::transportErrorOf(awaitError(io, stranger->call(body, kTimeout)));
  };
  EXPECT_EQ(refused(requestBody(LinkCheckRequest(true, Uuid::random()))), TransportError::Remote);
  EXPECT_EQ(refused(requestBody(HomeConversationsRequest{})), TransportError::Remote);
  // Run between the stranger's calls to show that the refusal depends on the identity and does not
  // disturb other connections. Without an attempt ID the answer is the bare "true".
  EXPECT_EQ(text(call(LinkCheckRequest(std::nullopt, std::nullopt), phone)), "true") << "the granted phone still works";
  EXPECT_EQ(
      text(await(io, stranger->call(bytesOf(R"({"method":"pair.confirm","claim":"c","credential":"x.y"})"), kTimeout))
               .bytes),
      testing::kPairedReply);
  // Opening the subscription succeeds even for the stranger; the refusal arrives with the first
  // next().
  auto subscription = await(io, stranger->subscribe(requestBody(HomeWatchRequest(Uuid::random())), kTimeout));
  EXPECT_EQ(peer_bindings::testing::transportErrorOf(awaitError(io, subscription->next())), TransportError::Remote);
}

// Runs each test once per path mode. The mode's raw value becomes the suffix of the test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, PeerExchangeTest, ::testing::Values(IrohPathMode::directOnly, IrohPathMode::relayOnly),
                         [](const auto& info) { return std::string(support::rawValue(info.param)); });

}  // namespace peer_exchange_test
}  // namespace varn::peer_protocol
