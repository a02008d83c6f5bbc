/*
 * Drives a HappySocket against an in-process service and checks what crosses the wire, which
 * states are reported and which frames are handed to the capture handler. The fixture owns the
 * socket and an injected clock: a test opens a socket, connects it, pushes raw Engine.IO and
 * Socket.IO text frames from the service, then inspects the frames the client sent back. Timeouts
 * are reached by advancing that clock rather than by waiting. Network input arrives in its own
 * time, so tests poll for its effect with until before they assert on it.
 */
#include <gtest/gtest.h>

#include "bridges/happy/client/happy_socket.h"
#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "bridges/happy/client/tests/happy_client_test_support.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/task_handle.h"

namespace varn::happy {
namespace happy_socket_test {

using namespace happy_client_test_support;
using namespace std::chrono_literals;
using State = HappySocket::State;
using support::Json;

// Both vectors gather entries from each socket the fixture opens, in order, and are not cleared
// between sockets. A test that opens several must compare with an earlier count or look at the
// last entry.
struct SocketFixture : ServiceFixture {
  std::vector<State> states;
  std::vector<HappyTransportFrame> captured;
  std::shared_ptr<HappySocket> socket;

  // The socket's handlers capture this and write to the vectors, so the close and the work it
  // leaves queued are run here, while those members still exist.
  ~SocketFixture() {
    if (socket) socket->close();
    socket.reset();
    settle();
  }

  // Without a token it logs in and uses the one the client then holds; a given token is passed on
  // unchecked, which lets a test connect with one the service does not acknowledge. It replaces
  // the previous socket without closing it.
  std::shared_ptr<HappySocket> open(std::optional<std::string> token = std::nullopt) {
    if (!token) {
      login();
      token = *client->token();
    }
    socket = HappySocket::make(ioc.get_executor(), service.origin(), *token, HappySocket::Scope::userScoped(), 3,
                               HappySocket::Options{service.trust(), clock});
    socket->setOnStateChange([this](State s) { states.push_back(s); });
    // Returns a reference numbered by the frame's 1-based position in captured. Event handlers
    // receive this reference beside the payload, so returning nullopt here would break the check
    // that a wire reference is present.
    socket->setOnTransportFrame([this](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
      captured.push_back(frame);
      return HappyWireReference{static_cast<std::int64_t>(captured.size()), "sha"};
    });
    return socket;
  }
  std::vector<std::string> framesFromClient() const { return service.socketFrames(); }
  bool clientSent(const std::string& frame) const {
    const std::vector<std::string> frames = framesFromClient();
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  }
  template <class T>
  support::TaskHandle<T> start(support::Task<T> task) {
    // Settling lets the task run up to its first wait, so its waiter and timer exist before a test
    // advances the clock, cancels it or closes the socket.
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    settle();
    return handle;
  }
  void advance(support::Duration by) {
    clock->advance(by);
    settle();
  }
  // Turns the outcome into one comparable string: code "handshakeFailed" with detail "timeout"
  // gives "handshakeFailed: timeout", an empty detail gives the code alone, and a normal finish
  // gives "none". Exceptions other than support::Error pass through and fail the test.
  std::string failureCode(const auto& handle) {
    try {
      support::testing::finishedValue(ioc, handle);
    } catch (const support::Error& error) {
      return error.code() + (error.detail().empty() ? "" : ": " + error.detail());
    }
    return "none";
  }
};

TEST(HappySocket, NormalisesTheServerAndBuildsTheAuthObject) {
  boost::asio::io_context ioc;
  const auto make = [&](std::string server, HappySocket::Scope scope = HappySocket::Scope::userScoped()) {
    return HappySocket::make(ioc.get_executor(), std::move(server), "tok", std::move(scope), 1);
  };
  EXPECT_EQ(make("https://a.example/")->server(), "wss://a.example");
  // Just one trailing slash is dropped, so two in the input leave one.
  EXPECT_EQ(make("http://a.example//")->server(), "ws://a.example/");
  EXPECT_EQ(make("wss://a.example")->server(), "wss://a.example");
  EXPECT_EQ(make("x")->handshakeAuth(),
            Json({{"token", "tok"}, {"clientType", "user-scoped"}, {"happyClient", "varntolm-cli/0.1"}}));
  EXPECT_EQ(make("x", HappySocket::Scope::sessionScoped("s1"))->handshakeAuth(),
            Json({{"token", "tok"}, {"clientType", "session-scoped"}, {"sessionId", "s1"}, {"happyClient", "varntolm-cli/0.1"}}));
  EXPECT_EQ(support::rawValue(State::connecting), "connecting");
  EXPECT_EQ(support::enumFromRaw<State>("failed"), State::failed);
  EXPECT_FALSE(support::enumFromRaw<State>("Failed"));
}

TEST(HappySocket, ConnectsWithTheTokenInTheConnectPacketOnly) {
  SocketFixture f;
  f.open();
  f.run(f.socket->connect());
  EXPECT_EQ(f.socket->state(), State::connected);
  EXPECT_EQ(f.states, (std::vector<State>{State::connecting, State::connected}));
  const testing::ServiceRequest upgrade = f.service.requests().back();
  // The target is compared whole, so a token added to the query would fail here, as one in a
  // header would on the next line.
  EXPECT_EQ(upgrade.target, "/v1/updates/?EIO=4&transport=websocket");
  EXPECT_FALSE(upgrade.headers.find("Authorization"));
  const std::string connect = f.framesFromClient().front();
  // "40" is an Engine.IO message (4) carrying a Socket.IO connect (0); the auth object follows
  // directly, hence the substr(2).
  ASSERT_TRUE(connect.starts_with("40"));
  EXPECT_EQ(support::parseJson(connect.substr(2)), f.socket->handshakeAuth());
  ASSERT_FALSE(f.captured.empty());
  EXPECT_EQ(f.captured.front().kind, "redacted-auth");
  EXPECT_TRUE(f.captured.front().isCredential);
  EXPECT_FALSE(f.captured.front().bytes);
  // The epoch is the 3 that open passes to make.
  EXPECT_EQ(f.captured.front().epoch, 3);

  // A second acknowledgement changes nothing.
  f.service.sendToSockets("40");
  f.settle();
  EXPECT_EQ(f.states.size(), 2u);
}

TEST(HappySocket, DeliversEventsAndAnswersPingsAndRpcRequests) {
  SocketFixture f;
  f.open();
  std::vector<std::pair<std::string, Json>> plain;
  std::vector<std::tuple<std::string, Json, std::optional<HappyWireReference>>> wired;
  // With both event handlers set, the one that takes the wire reference gets the events and the
  // plain one gets none.
  f.socket->setOnEvent([&](const std::string& name, const Json& payload) { plain.emplace_back(name, payload); });
  f.socket->setOnEventWithWire([&](const std::string& name, const Json& payload, const auto& wire) {
    wired.emplace_back(name, payload, wire);
  });
  f.socket->setOnRPCRequest([](std::string method, std::string params) -> support::Task<std::string> {
    co_return method + ":" + params;
  });
  f.run(f.socket->connect());
  // Digits after "42" are an acknowledgement id. Of the events sent below, four reach the handler:
  // update, bare, the rpc-request without an id, and auth. The event with id 7, the rpc-request
  // with id 9 whose params are not a string, and the one for the /admin namespace do not.
  f.service.sendToSockets(R"(42["update",{"a":1}])");
  f.service.sendToSockets(R"(42["bare"])");
  f.service.sendToSockets(R"(427["acked",{}])");
  f.service.sendToSockets(R"(42["rpc-request",{"method":"m","params":"p"}])");
  f.service.sendToSockets(R"(429["rpc-request",{"method":"m","params":{}}])");
  f.service.sendToSockets(R"(42/admin,["x",{}])");
  f.service.sendToSockets(R"(42["auth",{"token":"t"}])");
  // A bare "2" is an Engine.IO ping; the expected answer is the pong "3".
  f.service.sendToSockets("2");
  f.service.sendToSockets(R"(4211["rpc-request",{"method":"get","params":"p1"}])");
  // Id 11 comes back after "43", giving 4311. That request is the last frame sent on an ordered
  // connection, so its answer shows the earlier frames were read before the assertions run.
  f.until([&] { return f.clientSent(R"(4311["get:p1"])") && f.clientSent("3"); });
  EXPECT_TRUE(plain.empty());
  ASSERT_EQ(wired.size(), 4u);
  EXPECT_EQ(std::get<0>(wired[0]), "update");
  EXPECT_EQ(std::get<1>(wired[0]), Json({{"a", 1}}));
  EXPECT_TRUE(std::get<2>(wired[0]).has_value());
  // An event without a payload is delivered with an empty object.
  EXPECT_EQ(std::get<1>(wired[1]), Json::object());
  EXPECT_EQ(std::get<0>(wired[2]), "rpc-request");  // no acknowledgement id: an ordinary event
  EXPECT_EQ(std::get<0>(wired[3]), "auth");
  // The credential event was captured without its bytes.
  const auto credential = std::find_if(f.captured.begin(), f.captured.end(), [](const HappyTransportFrame& c) {
    return c.direction == HappyTransportDirection::upstreamToTolm && c.isCredential;
  });
  ASSERT_NE(credential, f.captured.end());
  EXPECT_FALSE(credential->bytes);
  // Pongs and acknowledgements are not captured going out.
  for (const HappyTransportFrame& frame : f.captured) {
    // The connect packet is outgoing too, but has no bytes and is skipped. A captured "3" or
    // "4311..." would fail the prefix check.
    if (frame.direction == HappyTransportDirection::tolmToUpstream && frame.bytes) {
      EXPECT_TRUE(support::toString(*frame.bytes).starts_with("42"));
    }
  }
}

TEST(HappySocket, CallsWithFreshIdsAndWaitsForTheirAcknowledgement) {
  SocketFixture f;
  f.open();
  f.service.setRpcHandler([](const std::string& method, const std::string& params) {
    return Json{{"ok", true}, {"echo", method + "/" + params}};
  });
  f.run(f.socket->connect());
  EXPECT_EQ(f.run(f.socket->rpcCall("machine:bash", "c2VhbGVk")), Json({{"ok", true}, {"echo", "machine:bash/c2VhbGVk"}}));
  // "421" is the event prefix 42 followed by id 1, the first id of this socket.
  EXPECT_TRUE(f.clientSent(R"(421["rpc-call",{"method":"machine:bash","params":"c2VhbGVk"}])"));
  const auto outbound = std::find_if(f.captured.begin(), f.captured.end(), [](const HappyTransportFrame& c) {
    return c.direction == HappyTransportDirection::tolmToUpstream && c.bytes;
  });
  ASSERT_NE(outbound, f.captured.end());
  EXPECT_EQ(outbound->route, "unexpected_write");
  EXPECT_EQ(outbound->kind, "socket_io_event");
  // An event sent without expecting an answer has no id and uses none up: the next calls get 2 (x)
  // and 3 (y).
  f.run(f.socket->sendEventAwaitingWrite("replay-ack", Json{{"seq", 4}}));
  EXPECT_TRUE(f.clientSent(R"(42["replay-ack",{"seq":4}])"));

  // Without an answer the call ends after 20 s; ids are never reused.
  f.service.setRpcHandler({});
  auto waiting = f.start(f.socket->call("x", Json::object()));
  f.advance(19s);
  EXPECT_FALSE(waiting.isDone());
  f.advance(1s);
  EXPECT_EQ(f.failureCode(waiting), "rpcTimeout");
  (void)f.start(f.socket->call("y", Json::object()));
  EXPECT_TRUE(f.clientSent(R"(423["y",{}])"));
  // An acknowledgement whose arguments are not objects, or an unknown id, is ignored.
  f.service.sendToSockets(R"(433[1])");
  f.service.sendToSockets(R"(439[{"x":1}])");
  f.settle();
  EXPECT_EQ(f.socket->state(), State::connected);
}

// A caller that gives up on a call (its task cancelled) learns that it was
// cancelled, not that the socket went, and leaves no waiter behind.
TEST(HappySocket, ACancelledCallEndsAsCancelledAndLeavesNoWaiter) {
  SocketFixture f;
  f.open();
  f.run(f.socket->connect());
  f.service.setRpcHandler({});  // no answer comes
  auto waiting = f.start(f.socket->call("x", Json::object()));
  EXPECT_EQ(f.socket->pendingCallCount(), 1u);
  waiting.cancel();
  f.settle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, waiting)) << f.failureCode(waiting);
  EXPECT_EQ(f.socket->pendingCallCount(), 0u);
  EXPECT_EQ(f.socket->state(), State::connected);
}

TEST(HappySocket, EndsWaitersWhenTheHandshakeTimesOutOrTheSocketFails) {
  SocketFixture f;
  f.open("not-a-token");
  auto connecting = f.start(f.socket->connect());
  // Waits until the connect packet has reached the service, so the 7 s and 1 s steps measure a
  // handshake left without an acknowledgement. The limit is 8 s, and the state stays connecting
  // afterwards.
  f.until([&] { return !f.framesFromClient().empty(); });
  f.advance(7s);
  EXPECT_FALSE(connecting.isDone());
  f.advance(1s);
  EXPECT_EQ(f.failureCode(connecting), "handshakeFailed: timeout");
  EXPECT_EQ(f.socket->state(), State::connecting);

  // A failed socket fails its waiting call at once, not at its timer.
  f.open();
  f.run(f.socket->connect());
  auto call = f.start(f.socket->call("z", Json::object()));
  f.service.closeSockets();
  // The clock is not advanced here, so the call can end only through the closed connection, not
  // through its 20 s timeout.
  f.until([&] { return call.isDone(); });
  EXPECT_EQ(f.failureCode(call), "notConnected");
  EXPECT_EQ(f.socket->state(), State::failed);
  EXPECT_EQ(f.states.back(), State::failed);
  EXPECT_EQ(f.failureCode(f.start(f.socket->call("late", Json::object()))), "notConnected");

  // An inbound message over 16 MiB fails the connection and its waiting
  // calls; one of exactly 16 MiB is read.
  f.open();
  f.run(f.socket->connect());
  const auto event = [](std::size_t bytes) {
    const std::string head = R"(42["update",")";
    // The head is 13 characters and the tail 2, so the filler is bytes - 15 and the whole frame is
    // exactly bytes long. A size below 15 would wrap the unsigned subtraction.
    return head + std::string(bytes - head.size() - 2, 'x') + R"("])";
  };
  const std::size_t capturedBefore = f.captured.size();
  f.service.sendToSockets(event(HappySocketFrameCodec::kMaxFrameBytes));
  // The growing capture count shows that the largest allowed frame was read, before one byte more
  // is tried.
  f.until([&] { return f.captured.size() > capturedBefore; });
  EXPECT_EQ(f.socket->state(), State::connected);
  auto pending = f.start(f.socket->call("after", Json::object()));
  f.service.sendToSockets(event(HappySocketFrameCodec::kMaxFrameBytes + 1));
  f.until([&] { return pending.isDone(); });
  EXPECT_EQ(f.failureCode(pending), "notConnected");
  EXPECT_EQ(f.socket->state(), State::failed);
  EXPECT_EQ(f.states.back(), State::failed);

  // Closing while connecting fails the connect; every close is reported.
  f.open("not-a-token");
  auto closing = f.start(f.socket->connect());
  f.socket->close();
  f.socket->close();
  EXPECT_EQ(f.failureCode(closing), "notConnected");
  // Earlier sockets in this test ended as connecting or failed, so both closed entries come from
  // the two close calls above.
  EXPECT_EQ(std::count(f.states.begin(), f.states.end(), State::closed), 2);
}

}  // namespace happy_socket_test
}  // namespace varn::happy
