// The read channel's two halves through the test relay: a device's sealed
// read reaches the connector's claim and the sealed reply comes back; and the
// relay's answers the channel must judge (202 while pending, 503 with and
// without "consumerNotPolling", refused claims, redirects, bodies at their
// limits, slow heads racing the backup, deadlines and cancellation).

#include "relay/relay_read_channel.h"

#include <gtest/gtest.h>

#include "relay/relay_http_recovery_session.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/tests/relay_channel_fixture.h"
#include "relay/tests/relay_test_support.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace varn::relay {
namespace relay_read_channel_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using support::Uuid;
using testing::Running;
using testing::TestRelay;
using Lane = RelayReadLane;
using Claim = RelayReadChannel::Claim;

// Both halves build their ciphers from these four values, so what one side seals the other can
// open. The connector, device and fingerprint also appear in the paths and headers that the tests
// look up, such as /history/v1/conn-1/device/dev_1/.
const Bytes sessionKey(32, 0x5A);
const std::string connector = "conn-1";
const std::string device = "dev_1";
const std::string fingerprint = "1a2b3c4d5e6f7a8b";

// Each helper makes its own channel, so the device's half and the connector's half meet only
// through the relay. Tests wait with runUntil where the client's clock may stand still, and with
// runWithTime where a back-off, a repeat or a budget has to elapse on it.
struct ReadChannelTest : testing::RelayChannelTest {
  RelayReadChannel channel(Lane lane) { return RelayReadChannel(sessions, relay.origin(), connector, lane); }
  RelayReadCipher cipher(Lane lane) { return RelayReadCipher(sessionKey, connector, device, fingerprint, lane); }

  // The device's side: seals `text` and reads the sealed reply.
  std::shared_ptr<Running<Bytes>> deviceRead(Lane lane, const Uuid& operation, std::string text,
                                             std::optional<double> timeout = std::nullopt,
                                             RelayReadChannel::ProblemCallback onProblem = {}) {
    // The operation goes into the seal as well as into the request, so the caller must open the
    // reply with the same operation and with Direction::reply.
    auto sealed = cipher(lane).seal(support::asBytes(text), operation, RelayReadCipher::Direction::request);
    // The helper returns while the read is still under way. The shared pointer and the by-value
    // captures keep the channel and the sealed bytes alive until then; capturing these locals by
    // reference would leave the task with dangling ones.
    auto reader = std::make_shared<RelayReadChannel>(channel(lane));
    return start<Bytes>([=]() -> Task<Bytes> {
      co_return co_await reader->read(device, fingerprint, "device-token", operation, sealed, timeout, onProblem);
    });
  }

  // The connector's side: claims once.
  std::shared_ptr<Running<std::optional<Claim>>> claim(Lane lane, bool pipeline = false,
                                                       std::optional<Uuid> receipt = std::nullopt) {
    auto claimer = std::make_shared<RelayReadChannel>(channel(lane));
    // The result is an optional in an optional: the outer one is empty when the claim threw, the
    // inner one when the relay had no work. Each call claims under a fresh random id.
    return start<std::optional<Claim>>([=]() -> Task<std::optional<Claim>> {
      co_return co_await claimer->claim(Uuid::random(), "kiv-token", pipeline, receipt);
    });
  }

  // The work a claim that is already under way brings, asked again while the
  // relay answers it 204. The relay's long poll lasts a fixed while of wall
  // time, and on a loaded machine the device's read can reach the relay only
  // after it: a connector then simply claims again. The client's clock stands
  // meanwhile (nothing in a claim sleeps on it), so no client time-out runs
  // while the relay holds a poll. None when a claim failed.
  std::optional<Claim> claimedWork(std::shared_ptr<Running<std::optional<Claim>>> claimed,
                                   const std::function<std::shared_ptr<Running<std::optional<Claim>>>()>& again) {
    // The limit is measured on the wall clock because the client's clock does not move in this
    // loop. It is checked only between claims, so a poll begun just before the deadline still runs
    // to its end.
    const auto deadline = std::chrono::steady_clock::now() + wallLimit;
    for (;;) {
      runUntil([&] { return claimed->ended(); });
      // The claim's error is dropped here; a test that wants to judge it must keep the Running
      // itself and call errorOf.
      if (!claimed->result) return std::nullopt;
      if (*claimed->result) return **claimed->result;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      claimed = again();
    }
  }
  // This overload repeats a plain claim without a receipt. A pipelined test must pass its own
  // `again`, or a repeat after a 204 would lose the pipeline flag and the receipt.
  std::optional<Claim> claimedWork(std::shared_ptr<Running<std::optional<Claim>>> claimed, Lane lane) {
    return claimedWork(std::move(claimed), [this, lane] { return claim(lane); });
  }

  void publish(Lane lane, const Claim& claim, std::string text, std::optional<support::Instant> deadline = {}) {
    auto publisher = std::make_shared<RelayReadChannel>(channel(lane));
    // The reply is sealed for the operation the claim names, not for one the test remembers, so
    // the device can open it only if the relay handed out the right operation.
    const Bytes sealed = cipher(lane).seal(support::asBytes(text), claim.operation, RelayReadCipher::Direction::reply);
    await<void>([=]() -> Task<void> { co_await publisher->publish(sealed, claim, "kiv-token", deadline); });
  }

  std::optional<RelayError> failure(const std::exception_ptr& error) { return relayError(error); }
};

// One full round for each of four lanes: claim, read, open the request, publish, open the reply.
// The lanes share these steps but differ in path and headers, which is checked after the loop.
TEST_F(ReadChannelTest, ASealedReadReachesTheConnectorAndItsReplyComesBackOnEveryKindOfLane) {
  for (const Lane lane : {Lane::history, Lane::provider, Lane::pairing, Lane::foreground}) {
    SCOPED_TRACE(std::string(support::rawValue(lane)));
    const Uuid operation = Uuid::random();
    auto claimed = claim(lane);
    // The connector must be polling before the device reads, since a lane nobody polls may answer
    // 503 consumerNotPolling and end the read. Each lane has its own path prefix, so claims from
    // earlier rounds cannot satisfy this wait.
    runUntil([&] { return !relay.requestsTo("/" + std::string(support::rawValue(lane)) + "/").empty(); });
    auto read = deviceRead(lane, operation, "what is on the home screen?");
    const std::optional<Claim> work = claimedWork(claimed, lane);
    ASSERT_TRUE(work) << "no claim";
    const Claim& got = *work;
    EXPECT_EQ(got.operation, operation);
    EXPECT_EQ(got.device, device);
    EXPECT_EQ(got.fingerprint, fingerprint);
    // An unpipelined claim carries no time to live, so this stays empty.
    EXPECT_EQ(got.remaining, std::nullopt);
    const Bytes request = cipher(lane).open(got.ciphertext, operation, RelayReadCipher::Direction::request);
    EXPECT_EQ(support::toString(request), "what is on the home screen?");
    publish(lane, got, "three conversations");
    // The device may already have been answered 202 and be waiting on the client's clock to ask
    // again, so time has to move for it to fetch the reply.
    runWithTime([&] { return read->ended(); });
    ASSERT_TRUE(read->result) << (read->error ? "failed" : "");
    EXPECT_EQ(support::toString(cipher(lane).open(*read->result, operation, RelayReadCipher::Direction::reply)),
              "three conversations");
  }
  // Paths and headers as the relay saw them.
  const auto posts = relay.requestsTo("/pairing/v1/conn-1/handshake/device/dev_1/");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].headers.find("X-Varn-Device-Key"), fingerprint);
  EXPECT_EQ(posts[0].headers.find("X-Varn-Read-Error-Version"), "2");
  // The pairing lane does not ask for an asynchronous answer, while the history lane below sends
  // respond-async.
  EXPECT_FALSE(posts[0].headers.contains("Prefer"));
  const auto history = relay.requestsTo("/history/v1/conn-1/device/dev_1/");
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].headers.find("Prefer"), "respond-async");
  EXPECT_EQ(history[0].headers.find("X-Varn-Read-Buffer"), "1");
  EXPECT_EQ(history[0].headers.find("Content-Type"), "application/octet-stream");
}

// The resumable pairing handshake, both halves, through the pairing lane: the
// request with the device's key in the clear, the pending receipt with its
// challenge, and the activation envelope that returns it.
TEST_F(ReadChannelTest, APairingHandshakeRunsThroughThePairingLane) {
  namespace handshake = RelayPairingHandshake;
  // Here `lane` is the pairing lane's cipher, not a RelayReadLane; the handshake functions and the
  // reply both use it.
  const RelayReadCipher lane = cipher(Lane::pairing);
  const Bytes devicePublic(32, 0xD7);
  // One device message and the connector's answer to it.
  const auto exchange = [&](const Uuid& operation, Bytes message,
                            std::function<Bytes(const Claim&)> answer) -> std::optional<Bytes> {
    auto claimed = claim(Lane::pairing);
    runUntil([&] { return !relay.requestsTo("/pairing/v1/conn-1/handshake/claim").empty(); });
    // The message is already sealed by the handshake functions, so it goes to the channel
    // directly; deviceRead would seal it a second time.
    auto reader = std::make_shared<RelayReadChannel>(channel(Lane::pairing));
    auto read = start<Bytes>([=]() -> Task<Bytes> {
      co_return co_await reader->read(device, fingerprint, "device-token", operation, message, std::nullopt);
    });
    const std::optional<Claim> work = claimedWork(claimed, Lane::pairing);
    if (!work) return std::nullopt;
    const Claim got = *work;
    const Bytes reply = lane.seal(answer(got), got.operation, RelayReadCipher::Direction::reply);
    auto publisher = std::make_shared<RelayReadChannel>(channel(Lane::pairing));
    await<void>([=]() -> Task<void> { co_await publisher->publish(reply, got, "kiv-token", std::nullopt); });
    runWithTime([&] { return read->ended(); });
    // The next exchange waits for a claim to show up in the relay's record. With this round's
    // claim still there, that wait would end at once and the device could read before anyone
    // polls.
    relay.clearRequests();
    if (!read->result) return std::nullopt;
    return lane.open(*read->result, operation, RelayReadCipher::Direction::reply);
  };

  const Uuid requestOperation = Uuid::random();
  const Uuid challenge = Uuid::random();
  const auto pending = exchange(requestOperation, handshake::seal({"Pixel"}, devicePublic, lane, requestOperation),
                                [&](const Claim& got) {
                                  // Reading the public key needs no cipher, unlike opening the
                                  // request on the next line, so the connector can know the
                                  // device's key before it decrypts anything.
                                  EXPECT_EQ(handshake::publicKey(got.ciphertext), devicePublic);
                                  EXPECT_EQ(handshake::open(got.ciphertext, lane, got.operation).name, "Pixel");
                                  const handshake::PendingReceipt receipt{{Bytes{1, 2, 3}, "Mac"}, challenge};
                                  return support::toBytes(support::encodeJsonText(receipt));
                                });
  ASSERT_TRUE(pending);
  // The second exchange uses the challenge decoded from this reply, not the local one, so the
  // value must survive the full trip from connector to device and back.
  const auto receipt = support::decodeJsonText<handshake::PendingReceipt>(support::toString(*pending));
  EXPECT_EQ(receipt.challenge, challenge);

  const Uuid pairing = Uuid::random();
  const Uuid activationOperation = Uuid::random();
  const auto activated =
      exchange(activationOperation, handshake::sealActivation(pairing, receipt.challenge, lane, activationOperation),
               [&](const Claim& got) {
                 // Parsing yields the pairing id without the cipher; the challenge comes out only
                 // through open, with the claim's operation.
                 const auto envelope = handshake::ActivationEnvelope::parse(got.ciphertext);
                 EXPECT_EQ(envelope.pairing, pairing);
                 EXPECT_EQ(envelope.open(lane, got.operation), challenge);
                 return support::toBytes("{}");
               });
  ASSERT_TRUE(activated);
  EXPECT_EQ(support::toString(*activated), "{}");
}

TEST_F(ReadChannelTest, APendingReadIsAskedAgainWhileTheRelayAnswers202) {
  const Uuid operation = Uuid::random();
  auto claimed = claim(Lane::home);
  runUntil([&] { return !relay.requestsTo("/home/").empty(); });
  auto read = deviceRead(Lane::home, operation, "watch");
  const std::optional<Claim> work = claimedWork(claimed, Lane::home);
  ASSERT_TRUE(work);
  // The reply takes a while: the relay answers the device 202 meanwhile.
  runWithTime([&] { return relay.requestsTo("/home/v1/conn-1/device/").size() >= 3; });
  EXPECT_FALSE(read->ended());
  publish(Lane::home, *work, "ready");
  runWithTime([&] { return read->ended(); });
  ASSERT_TRUE(read->result);
}

TEST_F(ReadChannelTest, ALaneNobodyPollsAnswers503ConsumerNotPolling) {
  // No claim comes before these reads, so neither lane has a consumer.
  for (const Lane lane : {Lane::history, Lane::provider}) {
    int problems = 0;
    auto read = deviceRead(lane, Uuid::random(), "x", std::nullopt,
                           [&](const RelayReadHTTPProblem& problem) { problems += problem.isConsumerNotPolling(); });
    // Both reads end without the client's clock being moved. The history lane repeats a bare 503,
    // but consumerNotPolling stops it at once, as it does the provider lane.
    runUntil([&] { return read->ended(); });
    try {
      std::rethrow_exception(errorOf(read));
    } catch (const RelayReadHTTPProblem& problem) {
      EXPECT_TRUE(problem.isConsumerNotPolling());
      EXPECT_EQ(problem.status(), 503);
    }
    // The callback adds one for each matching problem, so 1 means it was told exactly once and the
    // read did not collect the same refusal again.
    EXPECT_EQ(problems, 1);
  }
  // A 503 without the problem: a plain lane fails with its status, a
  // recovery lane repeats it until its budget ends.
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "POST") return std::nullopt;
    return TestRelay::ScriptedReply{503};
  });
  auto plain = deviceRead(Lane::provider, Uuid::random(), "x");
  runUntil([&] { return plain->ended(); });
  EXPECT_EQ(failure(errorOf(plain)), RelayError::status(503));
  // The budget of 3.0 seconds runs on the client's clock, hence runWithTime; the provider read
  // above fails on its first 503 and needs no time.
  auto repeated = deviceRead(Lane::history, Uuid::random(), "x", 3.0);
  runWithTime([&] { return repeated->ended(); });
  EXPECT_EQ(failure(errorOf(repeated)), RelayError(RelayTransportError::deadlineExceeded));
  // The record was not cleared, so the history read from the loop above is counted too: of the
  // four, one is that read and at least three belong to the repeated one.
  EXPECT_GE(relay.requestsTo("/history/").size(), 4u);
}

TEST_F(ReadChannelTest, PipelinedClaimsCarryTheirReceiptAndTimeToLive) {
  const Uuid receipt = Uuid::random();
  auto claimed = claim(Lane::live, true, receipt);
  runUntil([&] { return !relay.requestsTo("/live/").empty(); });
  auto read = deviceRead(Lane::live, Uuid::random(), "x");
  // A repeat must be pipelined and carry the same receipt, since the checks below expect a
  // remaining time and look at the receipt header.
  const std::optional<Claim> work = claimedWork(claimed, [&] { return claim(Lane::live, true, receipt); });
  ASSERT_TRUE(work);
  EXPECT_EQ(work->remaining, std::chrono::milliseconds(20'000));
  EXPECT_EQ(relay.requestsTo("/live/v1/conn-1/claim")[0].headers.find("X-Varn-Claim-Receipt"),
            support::toLowercase(receipt.text()));

  // What a pipelined answer must carry, and what an unpipelined claim ignores.
  struct Case {
    std::optional<std::string> ttl;
    bool pipeline;
    std::optional<RelayTransportError> failure;
  };
  // The time to live must be a number from 1 to 40000: 40000 passes, while 40001, 0, "x" and a
  // missing header make the answer invalid. The last case sends 40001 to an unpipelined claim,
  // which succeeds because it does not look at the header.
  for (const Case& c :
       {Case{"40000", true, std::nullopt}, Case{"40001", true, RelayTransportError::invalidResponse},
        Case{"0", true, RelayTransportError::invalidResponse}, Case{"x", true, RelayTransportError::invalidResponse},
        Case{std::nullopt, true, RelayTransportError::invalidResponse}, Case{"40001", false, std::nullopt}}) {
    relay.clearScripts();
    // The case is copied into the script because the relay keeps the script beyond this loop
    // round.
    relay.script([c](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (!request.path.ends_with("/claim")) return std::nullopt;
      TestRelay::ScriptedReply reply{200};
      reply.headers = {{"X-Varn-Operation", Uuid::random().text()},
                       {"X-Varn-Lease", Uuid::random().text()},
                       {"X-Varn-Device", "d"},
                       {"X-Varn-Device-Key", ""},
                       {"X-Varn-Read-Pipeline", "1"}};
      if (c.ttl) reply.headers.emplace_back("X-Varn-Claim-TTL-Ms", *c.ttl);
      reply.body = Bytes(10, 1);
      return reply;
    });
    auto answer = claim(Lane::pages, c.pipeline);
    runUntil([&] { return answer->ended(); });
    if (c.failure) {
      EXPECT_EQ(failure(errorOf(answer)), RelayError(*c.failure)) << c.ttl.value_or("none");
    } else {
      ASSERT_TRUE(answer->result && *answer->result);
      EXPECT_EQ((*answer->result)->remaining, c.pipeline ? std::optional(40'000ms) : std::nullopt);
      EXPECT_EQ((*answer->result)->fingerprint, "");  // present, if empty
    }
  }
  // Without a receipt a pipelined claim says "-"; an unpipelined one says nothing.
  relay.clearRequests();
  // The last case's script is still in force and sends 40001, so the pipelined claim ends with an
  // error. That does not matter here: only the headers of the two requests are checked, and both
  // claims merely have to end.
  auto first = claim(Lane::transcript, true);
  auto plain = claim(Lane::catalog, false);
  runUntil([&] { return first->ended() && plain->ended(); });
  EXPECT_EQ(relay.requestsTo("/transcript/")[0].headers.find("X-Varn-Claim-Receipt"), "-");
  EXPECT_FALSE(relay.requestsTo("/catalog/")[0].headers.contains("X-Varn-Claim-Receipt"));
}

TEST_F(ReadChannelTest, RefusedClaimsRedirectsAndMalformedAnswersFailWithTheirCodes) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    RelayError expected;
  };
  // An error status is reported as that status, with or without a code header, and so is the
  // redirect. A 200 whose operation is not a UUID is an invalid response instead, since the status
  // itself was fine.
  const std::vector<Case> cases = {
      {409, {{"X-Varn-Read-Error-Code", "consumerMismatch"}}, RelayError::status(409)},
      {404, {{"X-Varn-Read-Error-Code", "laneUnavailable"}}, RelayError::status(404)},
      {302, {{"Location", "/elsewhere"}}, RelayError::status(302)},
      {200, {{"X-Varn-Operation", "nope"}}, RelayError(RelayTransportError::invalidResponse)},
  };
  for (const auto& c : cases) {
    relay.clearScripts();
    relay.script([c](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (!request.path.ends_with("/claim")) return std::nullopt;
      return TestRelay::ScriptedReply{c.status, c.headers, Bytes(4, 1)};
    });
    std::vector<std::string> problems;
    // The claim helper takes no problem callback, so the test calls the channel itself. `problems`
    // may be captured by reference because the claim has ended before the loop round does.
    auto claimer = std::make_shared<RelayReadChannel>(channel(Lane::options));
    auto answer = start<std::optional<Claim>>([&, claimer]() -> Task<std::optional<Claim>> {
      co_return co_await claimer->claim(Uuid::random(), "t", false, std::nullopt,
                                        [&](const RelayReadHTTPProblem& p) { problems.push_back(p.code()); });
    });
    runUntil([&] { return answer->ended(); });
    EXPECT_EQ(failure(errorOf(answer)), c.expected) << c.status;
    // For answers that name an error code the callback must get that code exactly once, besides
    // the error the claim ends with.
    if (!c.headers.empty() && c.headers[0].first == "X-Varn-Read-Error-Code") {
      EXPECT_EQ(problems, std::vector<std::string>{c.headers[0].second});
    }
  }
  EXPECT_TRUE(relay.requestsTo("/elsewhere").empty());  // the redirect was never followed

  relay.clearScripts();
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (!request.path.ends_with("/claim")) return std::nullopt;
    return TestRelay::ScriptedReply{204};
  });
  // A 204 is a successful claim without work: the outer optional is set and the inner one empty.
  // claimedWork depends on this difference to tell when to claim again and when to give up.
  auto empty = claim(Lane::provider);
  runUntil([&] { return empty->ended(); });
  ASSERT_TRUE(empty->result);
  EXPECT_EQ(*empty->result, std::nullopt);
}

TEST_F(ReadChannelTest, BodiesAreHeldToTheirLanesLimits) {
  // A plain lane's reply, and a foreground lane's streamed one: at the limit,
  // one byte past it, and empty.
  struct Case {
    Lane lane;
    std::size_t size;
    bool accepted;
  };
  // A provider reply may have 65,536 bytes and a foreground one 1,048,576; one more byte in either
  // is refused, and so is an empty foreground body.
  for (const Case& c : {Case{Lane::provider, 65'536, true}, Case{Lane::provider, 65'537, false},
                        Case{Lane::foreground, 1'048'576, true}, Case{Lane::foreground, 1'048'577, false},
                        Case{Lane::foreground, 0, false}}) {
    relay.clearScripts();
    relay.script([size = c.size](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (request.method != "POST") return std::nullopt;
      // The body is filler that no cipher sealed, and the channel still returns it. It judges the
      // size only; opening the reply is the caller's work.
      return TestRelay::ScriptedReply{200, {}, Bytes(size, 7)};
    });
    auto read = deviceRead(c.lane, Uuid::random(), "x");
    runUntil([&] { return read->ended(); });
    if (c.accepted) {
      ASSERT_TRUE(read->result) << c.size;
      EXPECT_EQ(read->result->size(), c.size);
    } else {
      EXPECT_EQ(failure(errorOf(read)), RelayError(RelayTransportError::invalidResponse)) << c.size;
    }
  }
  relay.clearRequests();
  // Runs one call on a provider channel and returns its error. The channel is moved into the
  // call's own parameter, so it lives as long as the coroutine that uses it.
  const auto refused = [&](std::function<Task<void>(RelayReadChannel)> call) {
    auto running = start<void>([&, call]() -> Task<void> {
      RelayReadChannel provider = channel(Lane::provider);
      co_await call(std::move(provider));
    });
    runUntil([&] { return running->ended(); });
    return failure(errorOf(running));
  };
  const RelayError configuration(RelayTransportError::invalidConfiguration);
  EXPECT_EQ(refused([](RelayReadChannel c) -> Task<void> {
              // A request is held to a far smaller limit than a reply: 2,049 bytes are refused
              // here, on a lane that accepts 65,536 coming back.
              const Bytes tooLarge(2'049, 1);
              co_await c.read(device, fingerprint, "t", Uuid::random(), tooLarge, std::nullopt);
            }),
            configuration);
  EXPECT_EQ(refused([](RelayReadChannel c) -> Task<void> {
              const Bytes small(10, 1);
              // The device becomes one segment of the request's path, and a slash would split it
              // into two.
              co_await c.read("dev/1", fingerprint, "t", Uuid::random(), small, std::nullopt);
            }),
            configuration);
  // A given timeout must be positive and finite; zero or infinity is not taken to mean "no limit".
  for (const double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(refused([timeout](RelayReadChannel c) -> Task<void> {
                const Bytes small(10, 1);
                co_await c.read(device, fingerprint, "t", Uuid::random(), small, timeout);
              }),
              configuration);
  }
  EXPECT_EQ(refused([](RelayReadChannel c) -> Task<void> {
              // One byte past the provider's reply limit. Publishing reports this as an invalid
              // response, whereas the oversized request above is a configuration error.
              const Bytes tooLarge(65'537, 1);
              const Claim none{};
              co_await c.publish(tooLarge, none, "t", std::nullopt);
            }),
            RelayError(RelayTransportError::invalidResponse));
  EXPECT_TRUE(relay.requests().empty());  // nothing was sent
}

TEST_F(ReadChannelTest, ASlowHeadIsRacedByABackupOnAForegroundLane) {
  auto gate = std::make_shared<TestRelay::Gate>();
  int posts = 0;
  relay.script([&](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "POST") return std::nullopt;
    // The relay holds the first answer at the gate and gives the second at once, so whichever text
    // the read returns shows which request won.
    if (++posts == 1) return TestRelay::ScriptedReply{200, {}, support::toBytes("primary"), gate};
    return TestRelay::ScriptedReply{200, {}, support::toBytes("backup")};
  });
  auto read = deviceRead(Lane::foreground, Uuid::random(), "x");
  // The primary must be held at the relay before the clock moves, so that the seconds below pass
  // while its head is outstanding.
  runUntil([&] { return gate->waiting == 1; });
  // The backup's start is pinned between two points: after 3 s there is still one POST, and after
  // 3 + 1 = 4 s the second has been sent and answers the read.
  advance(3s);
  settle();
  EXPECT_EQ(posts, 1);  // no backup yet
  advance(1s);
  runUntil([&] { return read->ended(); });
  ASSERT_TRUE(read->result);
  EXPECT_EQ(support::toString(*read->result), "backup");
  // Opening the gate lets the relay finish the first answer, which nobody waits for any more.
  gate->open = true;

  // A head that arrives in time wins: no backup starts, however long the body takes.
  posts = 0;
  relay.clearScripts();
  relay.script([&](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "POST") return std::nullopt;
    ++posts;
    return TestRelay::ScriptedReply{200, {}, support::toBytes("primary")};
  });
  auto quick = deviceRead(Lane::projects, Uuid::random(), "x");
  runUntil([&] { return quick->ended(); });
  // The read is already over; 5 s goes past the 4 s by which a backup would have started, so a
  // timer left running would show as a second POST.
  advance(5s);
  settle();
  EXPECT_EQ(support::toString(quick->result.value_or(Bytes{})), "primary");
  EXPECT_EQ(posts, 1);
}

TEST_F(ReadChannelTest, PublishesKeepTheirDeadlineOnRecoveryLanesOnly) {
  // This claim is made up, so the relay has no read to match it. It serves only to show whether a
  // publish is sent at all.
  const Claim stale{Uuid::random(), device, fingerprint, Uuid::random(), Bytes(5, 1), std::nullopt};
  // The deadline is taken before the clock advances, so it lies one second in the past when either
  // publish starts.
  const auto past = clock->monotonicNow();
  advance(1s);
  const Bytes reply(40, 1);
  const std::optional<support::Instant> deadline = past;
  auto home = start<void>([&]() -> Task<void> {
    const RelayReadChannel homeChannel = channel(Lane::home);
    co_await homeChannel.publish(reply, stale, "t", deadline);
  });
  runUntil([&] { return home->ended(); });
  // The home lane gives up before it sends anything, as the empty record on the next line shows;
  // the options lane ignores the same deadline.
  EXPECT_EQ(failure(errorOf(home)), RelayError(RelayTransportError::deadlineExceeded));
  EXPECT_TRUE(relay.requestsTo("/home/").empty());
  auto options = start<void>([&]() -> Task<void> {
    const RelayReadChannel optionsChannel = channel(Lane::options);
    co_await optionsChannel.publish(reply, stale, "t", deadline);
  });
  runUntil([&] { return options->ended(); });
  EXPECT_EQ(failure(errorOf(options)), RelayError::status(409));  // sent anyway; the relay knows no such read
  EXPECT_EQ(relay.requestsTo("/options/").size(), 1u);
}

TEST_F(ReadChannelTest, AReadOutlivesARelayRestartWithinItsBudget) {
  const Uuid operation = Uuid::random();
  // An unpolled history lane would answer consumerNotPolling, which ends a read at once instead of
  // letting it retry. This claim runs to its end before the relay stops.
  auto first = claim(Lane::history);  // the lane is polled from now on
  runUntil([&] { return first->ended(); });
  relay.stop();
  // The outage is measured on the client's clock, the one the retries sleep on, and not in real
  // time.
  const auto stopped = clock->monotonicNow();
  auto read = deviceRead(Lane::history, operation, "after the restart");
  // Refused connections are retried with back-off on the client's clock.
  runWithTime([&] { return clock->monotonicNow() - stopped >= 3s; });
  EXPECT_FALSE(read->ended());
  EXPECT_TRUE(relay.requestsTo("/history/v1/conn-1/device/").empty());
  relay.start();
  // The read comes back on its own back-off; the relay keeps it for the
  // lane's next claim.
  runWithTime([&] { return !relay.requestsTo("/history/v1/conn-1/device/").empty(); });
  // Unlike in the other tests the claim starts after the read has arrived, so this also shows that
  // the relay holds a read until a connector asks for it.
  const std::optional<Claim> work = claimedWork(claim(Lane::history), Lane::history);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->operation, operation);
  publish(Lane::history, *work, "served");
  runWithTime([&] { return read->ended(); });
  ASSERT_TRUE(read->result);
  EXPECT_EQ(support::toString(cipher(Lane::history).open(*read->result, operation, RelayReadCipher::Direction::reply)),
            "served");
}

TEST_F(ReadChannelTest, CancellingAWaitingReadEndsItWithTheCancellationError) {
  // A 202 to every POST keeps the read waiting for good, so only the cancellation can end it here.
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "POST") return std::nullopt;
    return TestRelay::ScriptedReply{202};
  });
  auto read = deviceRead(Lane::catalog, Uuid::random(), "x");
  // The request must have reached the relay and sleeps must be pending on the clock before the
  // cancel; otherwise it could hit a read that is only starting and not one that waits.
  runUntil([&] { return !relay.requestsTo("/catalog/").empty() && clock->pendingSleepers() >= 2; });
  settle();
  read->handle.cancel();
  runUntil([&] { return read->ended(); });
  EXPECT_TRUE(isCancellation(errorOf(read)));
}

TEST_F(ReadChannelTest, ChannelsNeedABareHttpsOriginAndASegmentConnector) {
  // The scheme is matched without regard to case, wss counts as https, and a single trailing slash
  // is allowed.
  for (const char* origin : {"WSS://127.0.0.1:8443/", "https://relay.example", "wss://relay.example:1"}) {
    EXPECT_NO_THROW(RelayReadChannel(sessions, origin, connector, Lane::home)) << origin;
  }
  EXPECT_EQ(RelayReadChannel(sessions, "WSS://127.0.0.1:8443/", connector, Lane::home).origin(),
            "https://127.0.0.1:8443");
  // Each of these breaks one rule: unencrypted scheme, path, query, credentials, fragment, and no
  // scheme at all. The constructor throws, so a bad origin never gets as far as a request.
  for (const char* origin : {"http://relay.example", "https://relay.example/v1", "https://relay.example?q=1",
                             "https://u:p@relay.example", "https://relay.example#f", "relay.example"}) {
    EXPECT_EQ(testing::failureOf([&] { RelayReadChannel(sessions, origin, connector, Lane::home); }),
              RelayError(RelayTransportError::invalidConfiguration))
        << origin;
  }
  // The connector is a path segment too, so it may not be empty or hold a slash, space, dot or
  // non-ASCII letter; the hyphen in "conn-1" is allowed.
  for (const char* bad : {"", "a/b", "a b", "a.b", "\xC3\xA9"}) {
    EXPECT_EQ(testing::failureOf([&] { RelayReadChannel(sessions, relay.origin(), bad, Lane::home); }),
              RelayError(RelayTransportError::invalidConfiguration))
        << bad;
  }
  // The fingerprint is the first 8 bytes of the SHA-256 digest as 16 lowercase hex digits; the
  // digest of "abc" begins with ba7816bf8f01cfea.
  EXPECT_EQ(RelayReadChannel::fingerprint(support::asBytes("abc")), "ba7816bf8f01cfea");
}

}  // namespace relay_read_channel_test
}  // namespace varn::relay
