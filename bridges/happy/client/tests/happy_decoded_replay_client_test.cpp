/*
 * Runs the replay client against the scripted service: a bootstrap request first, then a live
 * socket feed whose envelopes pass through a handler and are acknowledged or refused. The
 * fixture's handler records envelopes in live, fails those listed in refused, and parks on gate at
 * the one named by held until opener yields. Tests compare live and the count of failure hook
 * calls with the frames the service recorded. Everything shares one io_context that the tests
 * drive themselves, so a sent frame takes effect only while settle, until or run is pumping it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "bridges/happy/client/tests/happy_client_test_support.h"
#include "support/async_stream.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/task_handle.h"

namespace varn::happy {
namespace happy_decoded_replay_client_test {

using namespace happy_client_test_support;
using support::Json;
using support::Task;

// An envelope as the replay server sends it, written out by hand.
Json envelopeJson(std::int64_t seq, std::string payload = "e30=") {
  // Every number follows from seq, so an envelope can be recognised by any of its fields: seq 5
  // gives message m5, digest-5 and a creation time ending in 005.
  return Json{{"agentID", "agent-1"},
              {"source", "socket"},
              {"messageID", "m" + std::to_string(seq)},
              {"messageSeq", seq},
              {"createdAtMilliseconds", 1'700'000'000'000 + seq},
              {"payload", std::move(payload)},
              {"wire", {{"seq", seq}, {"sha256", "digest-" + std::to_string(seq)}}}};
}

// In "42", 4 is the engine.io message type and 2 the socket.io event type. No acknowledgement id
// follows, so the replay protocol answers with events of its own.
std::string event(const std::string& name, const Json& payload) {
  return "42" + support::writeJson(Json::array({name, payload}));
}

// The base is built first and destroyed last, so the service, session and clock outlive the replay
// client that uses them.
struct ReplayFixture : ServiceFixture {
  std::string token = support::base64Encode(pattern(32, 40));
  std::shared_ptr<HappyDecodedReplayClient> replay;
  // Envelopes in the order the handler took them, refused ones included.
  std::vector<HappyReplayEnvelope> live;
  // Calls of the hook that connect() passes in; hooks given to the client directly are counted by
  // the tests themselves.
  int failures = 0;
  // Envelopes whose handler fails.
  std::set<std::int64_t> refused;
  // When set, the handler for this sequence number waits for `gate`.
  std::optional<std::int64_t> held;
  // Each value yielded through opener lets one waiting handler go on.
  std::shared_ptr<support::AsyncStream<int>> gate;
  support::StreamContinuation<int> opener;

  ReplayFixture() {
    service.setReplay(token, {envelopeJson(1), envelopeJson(2)});
    replay = makeReplay(service.origin(), service.socketOrigin(), token);
    auto [stream, continuation] = support::makeAsyncStream<int>();
    gate = std::make_shared<support::AsyncStream<int>>(std::move(stream));
    opener = continuation;
  }
  // The client must disconnect while the loop and the service still work, so this comes before the
  // base destructor closes the sockets. The disconnect may still call the failure hook, which
  // writes to failures, so the members have to be alive as well.
  ~ReplayFixture() {
    if (replay) run(replay->disconnect());
    replay.reset();
    settle();
  }

  // The socket gets the fixture's manual clock, which lets a test reach the socket's time limits
  // by advancing it.
  std::shared_ptr<HappyDecodedReplayClient> makeReplay(std::string rest, std::string updates, std::string withToken) {
    return HappyDecodedReplayClient::make(ioc.get_executor(), std::move(rest), std::move(updates),
                                          std::move(withToken), session, {}, HappySocket::Options{service.trust(), clock});
  }

  HappyDecodedReplayClient::LiveHandler handler() {
    // The coroutine reaches this through the closure, so whoever stores the handler must keep it
    // until the returned task has ended.
    return [this](HappyReplayEnvelope envelope) -> Task<void> {
      // Read here because the envelope is moved into live before the last check.
      const std::int64_t seq = envelope.wire.seq;
      if (held && *held == seq) (void)co_await gate->next();
      // Recorded before the throw, so a refused envelope is in live too.
      live.push_back(std::move(envelope));
      if (refused.contains(seq)) throw std::runtime_error("projection failed");
    };
  }
  void connect() {
    run(replay->connect([this] { ++failures; }, handler()));
  }
  // One settle does not prove that the client has answered, so tests that need the answer follow
  // this with until.
  void send(const std::string& frame) {
    service.sendToSockets(frame);
    settle();
  }
  // Waits until the client's socket has taken every frame sent so far. The
  // kernel may hold part of a burst back for a while (pacing, acknowledgements),
  // longer than a settle looks; the socket answers an engine.io ping only after
  // the frames before it, so the pong marks that all of them arrived.
  bool untilDelivered() {
    const auto pongs = [this] {
      const std::vector<std::string> frames = service.socketFrames();
      return std::count(frames.begin(), frames.end(), "3");
    };
    // Counted before the ping goes out, so that a pong from earlier cannot satisfy the wait.
    const auto before = pongs();
    service.sendToSockets("2");
    return until([&] { return pongs() > before; });
  }
  // Compares whole frames as text, so the expected string must have the same key order and spacing
  // as the client's.
  bool sent(const std::string& frame) const {
    const std::vector<std::string> frames = service.socketFrames();
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  }
  // Returns only replay client codes. Any other error passes through, and a task that ends
  // normally raises a logic_error, so success cannot be taken for the expected failure.
  HappyReplayClientError failureOf(Task<void> task) {
    try {
      run(std::move(task));
    } catch (const support::Error& error) {
      if (const auto code = error.as<HappyReplayClientError>()) return *code;
      throw;
    }
    throw std::logic_error("no replay client error");
  }
  HappyReplayClientError bootstrapFailure() {
    // The client is a parameter and not a capture, so the coroutine frame owns its reference and
    // does not depend on the closure's lifetime.
    return failureOf([](std::shared_ptr<HappyDecodedReplayClient> r) -> Task<void> {
      (void)co_await r->bootstrap();
    }(replay));
  }
};

TEST(HappyDecodedReplayClient, TalksOnlyToLoopbackAddressesWithA32ByteToken) {
  EXPECT_TRUE(HappyDecodedReplayClient::isLoopback("https://127.0.0.1:4100/"));
  EXPECT_TRUE(HappyDecodedReplayClient::isLoopback("ws://[::1]:4100"));
  EXPECT_TRUE(HappyDecodedReplayClient::isLoopback("HTTP://127.0.0.1:1"));
  EXPECT_FALSE(HappyDecodedReplayClient::isLoopback("https://localhost:4100"));
  EXPECT_FALSE(HappyDecodedReplayClient::isLoopback("https://127.0.0.1/"));
  EXPECT_FALSE(HappyDecodedReplayClient::isLoopback("ftp://127.0.0.1:21"));
  EXPECT_FALSE(HappyDecodedReplayClient::isLoopback("https://127.0.0.2:4100"));

  ReplayFixture f;
  const auto refusal = [&](std::string rest, std::string updates, std::string token) {
    try {
      (void)f.makeReplay(std::move(rest), std::move(updates), std::move(token));
    } catch (const support::Error& error) {
      return error.as<HappyReplayClientError>();
    }
    return std::optional<HappyReplayClientError>{};
  };
  EXPECT_EQ(refusal("https://localhost:1", f.service.socketOrigin(), f.token), HappyReplayClientError::invalidEndpoint);
  EXPECT_EQ(refusal("https://127.0.0.1", f.service.socketOrigin(), f.token), HappyReplayClientError::invalidEndpoint);
  EXPECT_EQ(refusal(f.service.origin(), "wss://localhost:1", f.token), HappyReplayClientError::invalidEndpoint);
  // 31 and 33 bytes sit on either side of the one accepted length.
  EXPECT_EQ(refusal(f.service.origin(), f.service.socketOrigin(), support::base64Encode(pattern(31, 1))),
            HappyReplayClientError::invalidEndpoint);
  EXPECT_EQ(refusal(f.service.origin(), f.service.socketOrigin(), support::base64Encode(pattern(33, 1))),
            HappyReplayClientError::invalidEndpoint);
  // The length is right here and the alphabet is wrong. The first byte, 250, starts with six bits
  // worth 62, which is "+" in base64 but "-" in base64url.
  EXPECT_EQ(refusal(f.service.origin(), f.service.socketOrigin(), support::base64UrlEncode(pattern(32, 250))),
            HappyReplayClientError::invalidEndpoint);
  // The REST address may use a ws scheme, and the updates address may carry a path and a query.
  EXPECT_FALSE(refusal("ws://[::1]:4100", "wss://[::1]:4100/path?x", f.token));
}

TEST(HappyDecodedReplayClient, BootstrapsWithTheBearerTokenAndReadsUpTo8MiB) {
  ReplayFixture f;
  const std::vector<HappyReplayEnvelope> first = f.run(f.replay->bootstrap());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].wire, (HappyWireReference{2, "digest-2"}));
  EXPECT_EQ(first[0].payload, support::toBytes("{}"));
  EXPECT_EQ(first[0].createdAtMilliseconds, 1'700'000'000'001);
  const testing::ServiceRequest request = f.service.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/__replay/bootstrap");
  EXPECT_EQ(request.headers.find("Authorization"), "Bearer " + f.token);

  // Another token: 401.
  f.replay = f.makeReplay(f.service.origin() + "/", f.service.socketOrigin(), support::base64Encode(pattern(32, 9)));
  EXPECT_EQ(f.bootstrapFailure(), HappyReplayClientError::unauthorized);

  // Exactly 8 MiB decodes; one byte more does not.
  std::size_t size = HappyDecodedReplayClient::kMaxBootstrapBytes;
  int status = 200;
  // Size and status are captured by reference, so the assignments below change the next reply
  // without a new override.
  f.service.setOverride([&](const testing::ServiceRequest& r) -> std::optional<testing::ServiceReply> {
    if (r.path != "/__replay/bootstrap") return std::nullopt;
    if (status != 200) return testing::ServiceReply{status, {}, "[]"};
    // Spaces between the brackets are legal JSON, so the body is an empty array at any size from 2
    // up, and only the limit can make it fail.
    std::string body = "[" + std::string(size - 2, ' ') + "]";
    return testing::ServiceReply{200, {}, std::move(body)};
  });
  EXPECT_TRUE(f.run(f.replay->bootstrap()).empty());
  size += 1;
  EXPECT_EQ(f.bootstrapFailure(), HappyReplayClientError::invalidResponse);
  // A 403 counts as an invalid response; the unauthorized code is checked for 401.
  status = 403;
  EXPECT_EQ(f.bootstrapFailure(), HappyReplayClientError::invalidResponse);
  status = 401;
  EXPECT_EQ(f.bootstrapFailure(), HappyReplayClientError::unauthorized);
  // One element with missing fields fails the whole bootstrap.
  f.service.setOverride([](const testing::ServiceRequest&) -> std::optional<testing::ServiceReply> {
    return testing::ServiceReply{200, {}, R"([{"agentID":"a"}])"};
  });
  EXPECT_EQ(f.bootstrapFailure(), HappyReplayClientError::invalidResponse);
}

TEST(HappyDecodedReplayClient, HandsEachLiveEnvelopeOnAndAcknowledgesIt) {
  ReplayFixture f;
  f.connect();
  EXPECT_EQ(f.service.socketConnections(), 1);
  const std::vector<std::string> frames = f.service.socketFrames();
  ASSERT_FALSE(frames.empty());
  // The first frame is the connect packet, "40" followed by a JSON object. Cutting two characters
  // leaves the object that carries the token.
  EXPECT_EQ(support::parseJson(frames[0].substr(2))["token"], f.token);

  f.send(event("replay-decoded", envelopeJson(5)));
  f.until([&] { return f.sent(R"(42["replay-ack",{"seq":5}])"); });
  ASSERT_EQ(f.live.size(), 1u);
  EXPECT_EQ(f.live[0].messageID, "m5");

  // A second connect changes nothing: same socket, same handler and hook.
  int otherFailures = 0;
  f.run(f.replay->connect([&] { ++otherFailures; }, [](HappyReplayEnvelope) -> Task<void> { co_return; }));
  EXPECT_EQ(f.service.socketConnections(), 1);
  f.send(event("replay-decoded", envelopeJson(6)));
  f.until([&] { return f.sent(R"(42["replay-ack",{"seq":6}])"); });
  // The second handler records nothing, so a second entry in live shows that the first one is
  // still in use.
  EXPECT_EQ(f.live.size(), 2u);

  // A failed handler: refused as projection_failed, then disconnected.
  f.refused.insert(17);
  f.send(event("replay-decoded", envelopeJson(17)));
  f.until([&] { return f.failures == 1; });
  EXPECT_TRUE(f.sent(R"(42["replay-nack",{"code":"projection_failed","seq":17}])"));
  EXPECT_FALSE(f.sent(R"(42["replay-ack",{"seq":17}])"));
  EXPECT_EQ(otherFailures, 0);
  f.until([&] { return f.service.openSockets() == 0; });
  // The client has already disconnected by itself, so this call must not run the hook again.
  f.run(f.replay->disconnect());
  EXPECT_EQ(f.failures, 1);
}

TEST(HappyDecodedReplayClient, RefusesUnusableEventsAndDisconnects) {
  // None of these answers carries a seq, unlike the refusal after a failed handler. A resume whose
  // token has 31 bytes is refused like one with no token.
  const std::vector<std::pair<std::string, std::string>> cases{
      {event("replay-decoded", Json{{"agentID", "a"}}), R"(42["replay-nack",{"code":"invalid_frame"}])"},
      {event("other-event", Json::object()), R"(42["replay-nack",{"code":"invalid_frame"}])"},
      {event("replay-resume", Json::object()), R"(42["replay-nack",{"code":"invalid_frame"}])"},
      {event("replay-resume", Json{{"token", support::base64Encode(pattern(31, 2))}}),
       R"(42["replay-nack",{"code":"invalid_frame"}])"},
  };
  // A refusal ends the connection, so each case starts with a fresh fixture.
  for (const auto& [inbound, answer] : cases) {
    ReplayFixture f;
    f.connect();
    f.send(inbound);
    f.until([&] { return f.failures == 1; });
    EXPECT_TRUE(f.sent(answer)) << inbound;
    f.run(f.replay->disconnect());
    EXPECT_EQ(f.failures, 1) << inbound;
  }
}

TEST(HappyDecodedReplayClient, ResumesWithTheNewTokenAndSkipsWhatTheOldSocketLeft) {
  ReplayFixture f;
  f.connect();
  const std::string fresh = support::base64Encode(pattern(32, 77));
  // The service has to know the new token before the resume event makes the client connect with
  // it.
  f.service.acceptToken(fresh);
  // Holding envelope 1 keeps the resume and envelope 3 waiting behind it, so both are already
  // queued when the handler is released.
  f.held = 1;
  f.send(event("replay-decoded", envelopeJson(1)));
  f.send(event("replay-resume", Json{{"token", fresh}}));
  f.send(event("replay-decoded", envelopeJson(3)));
  // Envelope 1 now finishes and is acknowledged, then the resume replaces the socket. Envelope 3
  // came over the old socket after the resume, so it is neither handled nor acknowledged.
  f.opener.yield(1);
  // Lists the token of each connect packet in order, which shows how often the client connected
  // and with what.
  const auto connects = [&] {
    std::vector<std::string> tokens;
    for (const std::string& frame : f.service.socketFrames()) {
      if (frame.starts_with("40")) tokens.push_back(support::parseJson(frame.substr(2))["token"]);
    }
    return tokens;
  };
  // Two connects with one open socket mean that the new socket is up and the old one gone.
  EXPECT_TRUE(f.until([&] { return connects().size() == 2 && f.service.openSockets() == 1; }));
  f.settle();
  EXPECT_EQ(connects(), (std::vector<std::string>{f.token, fresh}));
  EXPECT_TRUE(f.sent(R"(42["replay-ack",{"seq":1}])"));
  EXPECT_FALSE(f.sent(R"(42["replay-ack",{"seq":3}])"));
  ASSERT_EQ(f.live.size(), 1u);

  f.send(event("replay-decoded", envelopeJson(4)));
  f.until([&] { return f.sent(R"(42["replay-ack",{"seq":4}])"); });
  // A resume is not a failure, so the hook stays silent.
  EXPECT_EQ(f.failures, 0);
}

TEST(HappyDecodedReplayClient, CallsTheFailureHookOncePerConnect) {
  ReplayFixture f;
  f.connect();
  f.run(f.replay->disconnect());
  f.run(f.replay->disconnect());
  EXPECT_EQ(f.failures, 1);
  f.until([&] { return f.service.openSockets() == 0; });
  // The client closing its socket produces nothing more.
  f.settle();
  EXPECT_EQ(f.failures, 1);

  // A socket that fails while live ends the feed through a disconnect.
  f.connect();
  // This time the service ends the connection. The hook runs once for this connect, and the
  // disconnect that follows adds nothing.
  f.service.closeSockets();
  f.until([&] { return f.failures == 2; });
  f.run(f.replay->disconnect());
  EXPECT_EQ(f.failures, 2);

  // A refused handshake fails the connect after a disconnect.
  f.replay = f.makeReplay(f.service.origin(), f.service.socketOrigin(), support::base64Encode(pattern(32, 3)));
  // (The service answers with an error packet; the socket's 8 s limit ends it.)
  int hook = 0;
  const std::size_t before = f.service.socketFrames().size();
  // Spawned rather than run, because this connect ends only after the clock has been advanced
  // below.
  auto connecting = support::spawn(f.ioc.get_executor(), f.replay->connect([&] { ++hook; }, f.handler()));
  // Waits for the client's connect frame first, so that the handshake is under way when the clock
  // jumps.
  f.until([&] { return f.service.socketFrames().size() > before; });
  f.clock->advance(std::chrono::seconds(8));
  f.settle();
  try {
    support::testing::finishedValue(f.ioc, connecting);
    ADD_FAILURE() << "connected";
  } catch (const support::Error& error) {
    // The caller gets the socket's own error code, not a replay client code.
    EXPECT_EQ(error.as<HappySocketErrorCode>(), HappySocketErrorCode::handshakeFailed);
  }
  EXPECT_EQ(hook, 1);
}

TEST(HappyDecodedReplayClient, RefusesTheFirstFrameAFullFeedDropsAfterTheOnesBeforeIt) {
  ReplayFixture f;
  f.connect();
  f.held = 1;
  // One envelope sits in the handler, kLiveBuffer wait in the feed, and three more find it full.
  // With a buffer of 4, for example, 8 are sent: 1 is held, 2 to 5 wait and 6 is the first
  // dropped.
  const std::int64_t total = 1 + static_cast<std::int64_t>(HappyDecodedReplayClient::kLiveBuffer) + 3;
  for (std::int64_t seq = 1; seq <= total; ++seq) f.service.sendToSockets(event("replay-decoded", envelopeJson(seq)));
  // The feed must have filled (and dropped) while seq 1 is held.
  ASSERT_TRUE(f.untilDelivered());
  EXPECT_TRUE(f.live.empty());
  // One value is enough, since only seq 1 waits on the gate; the buffered envelopes then run
  // through in order.
  f.opener.yield(1);
  f.until([&] { return f.failures == 1; });
  // Seq 1 is in the handler and the buffer holds 2 to kLiveBuffer + 1, so the next number is the
  // first without a place.
  const std::int64_t firstDropped = 2 + static_cast<std::int64_t>(HappyDecodedReplayClient::kLiveBuffer);
  EXPECT_TRUE(f.sent(R"(42["replay-ack",{"seq":)" + std::to_string(firstDropped - 1) + "}]"));
  EXPECT_FALSE(f.sent(R"(42["replay-ack",{"seq":)" + std::to_string(firstDropped) + "}]"));
  // The dropped envelope was well formed, yet it is refused as invalid_frame, this time with its
  // seq.
  EXPECT_TRUE(f.sent(R"(42["replay-nack",{"code":"invalid_frame","seq":)" + std::to_string(firstDropped) + "}]"));
  EXPECT_EQ(f.live.size(), firstDropped - 1);
}

}  // namespace happy_decoded_replay_client_test
}  // namespace varn::happy
