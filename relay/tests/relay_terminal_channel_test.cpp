// The terminal channel through the test relay: the Mac's multiplexed socket
// and a device's socket, sealed requests and reply parts, refusals, the
// notices the Mac must judge, and the keepalive's ping, pong and deadline.

#include "relay/relay_terminal_channel.h"

#include <gtest/gtest.h>

#include "net/url_transport_error.h"
#include "relay/tests/relay_channel_fixture.h"
#include "relay/tests/relay_test_support.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace varn::relay {
namespace relay_terminal_channel_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using support::Uuid;
using Channel = RelayTerminalChannel;
using Socket = Channel::Socket;
using Direction = RelayTerminalCipher::Direction;

const Bytes sessionKey(32, 0x33);
const std::string connector = "conn-3";
const std::string device = "dev-9";
const std::string fingerprint = "fp";

struct TerminalChannelTest : testing::RelayChannelTest {
  Channel channel{sessions, relay.origin(), connector};

  Channel::Event nextEvent(const std::shared_ptr<Socket>& socket) {
    return await<Channel::Event>([socket]() -> Task<Channel::Event> { co_return co_await socket->nextKivEvent(); });
  }

  std::exception_ptr nextEventFails(const std::shared_ptr<Socket>& socket) {
    auto running =
        start<Channel::Event>([socket]() -> Task<Channel::Event> { co_return co_await socket->nextKivEvent(); });
    runUntil([&] { return running->ended(); });
    return errorOf(running);
  }

  void send(const std::shared_ptr<Socket>& socket, Bytes frame, std::optional<Uuid> route) {
    await<void>([socket, frame, route]() -> Task<void> { co_await socket->send(frame, route); });
  }
};

TEST_F(TerminalChannelTest, ARequestReachesTheMacAndItsReplyComesBackInParts) {
  const auto kiv = channel.openKiv("kiv-token");
  // The Mac's socket is open once the relay sees it; a device's terminal follows.
  runUntil([&] { return !relay.requestsTo("/terminal/v1/conn-3/kiv").empty(); });
  settle(100ms);
  const Uuid id = Uuid::random();
  const auto phone = channel.openDevice(device, fingerprint, id, "device-token");
  EXPECT_EQ(nextEvent(kiv), Channel::Event(Channel::EventOpen{id, device, fingerprint}));
  const auto upgrade = relay.requestsTo("/terminal/v1/conn-3/device/dev-9/" + support::toLowercase(id.text()));
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0].headers.find("X-Varn-Device-Key"), fingerprint);

  const RelayTerminalCipher cipher(sessionKey, connector, device, fingerprint, id);
  send(phone, cipher.seal(support::asBytes("ls -la"), 0, Direction::request), std::nullopt);
  const auto frame = std::get<Channel::EventFrame>(nextEvent(kiv));
  EXPECT_EQ(frame.id, id);
  EXPECT_EQ(support::toString(cipher.open(frame.ciphertext, 0, Direction::request)), "ls -la");

  Bytes reply(100'000);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i % 251);
  const auto parts = Channel::replyParts(reply);
  ASSERT_EQ(parts.size(), 2u);
  for (std::uint64_t ordinal = 0; ordinal < parts.size(); ++ordinal) {
    send(kiv, cipher.seal(parts[ordinal], ordinal, Direction::response), id);
  }
  Channel::ReplyAssembler assembler;
  std::optional<Bytes> whole;
  for (std::uint64_t ordinal = 0; ordinal < parts.size(); ++ordinal) {
    const Bytes sealed = await<Bytes>([phone]() -> Task<Bytes> { co_return co_await phone->receive(); });
    whole = assembler.append(cipher.open(sealed, ordinal, Direction::response));
  }
  EXPECT_EQ(whole, reply);

  // The Mac ends the terminal; the relay closes the device's socket.
  await<void>([kiv, id]() -> Task<void> { co_await kiv->reject(id); });
  auto ended = start<Bytes>([phone]() -> Task<Bytes> { co_return co_await phone->receive(); });
  runUntil([&] { return ended->ended(); });
  EXPECT_NE(urlCode(errorOf(ended)), 0);
  runUntil([&] { return relay.deviceTerminals() == 0; });

  // A device that goes away is announced to the Mac.
  const Uuid second = Uuid::random();
  auto other = channel.openDevice(device, fingerprint, second, "device-token");
  EXPECT_EQ(nextEvent(kiv), Channel::Event(Channel::EventOpen{second, device, fingerprint}));
  other->close();
  EXPECT_EQ(nextEvent(kiv), Channel::Event(Channel::EventClose{second}));
}

TEST_F(TerminalChannelTest, TheMacJudgesWhatTheRelaySendsIt) {
  const auto kiv = channel.openKiv("kiv-token");
  runUntil([&] { return !relay.requestsTo("/terminal/v1/conn-3/kiv").empty(); });
  settle(100ms);
  const Uuid id = Uuid::random();
  const auto sendText = [&](std::string text) { relay.sendToKiv(connector, support::toBytes(text), true); };
  const RelayError invalid(RelayTransportError::invalidResponse);

  relay.sendToKiv(connector, Bytes(36, 'a'), false);
  EXPECT_EQ(relayError(nextEventFails(kiv)), invalid);
  Bytes routed = support::toBytes(id.text());  // upper case: accepted
  routed.push_back(0x7F);
  relay.sendToKiv(connector, routed, false);
  EXPECT_EQ(nextEvent(kiv), Channel::Event(Channel::EventFrame{id, Bytes{0x7F}}));

  sendText(R"({"event":"close","id":")" + id.text() + R"(","extra":1})");
  EXPECT_EQ(nextEvent(kiv), Channel::Event(Channel::EventClose{id}));
  for (const std::string& bad : {R"({"event":"open","id":")" + id.text() + R"(","device":"d"})",
                                 R"({"event":"open","id":")" + id.text() + R"(","device":"d","fingerprint":null})",
                                 R"({"event":"Open","id":")" + id.text() + R"(","device":"d","fingerprint":"f"})"}) {
    sendText(bad);
    EXPECT_EQ(relayError(nextEventFails(kiv)), invalid) << bad;
  }
  sendText("not json");
  try {
    std::rethrow_exception(nextEventFails(kiv));
  } catch (const support::DecodeError&) {
    // the decoder's own error
  } catch (...) {
    ADD_FAILURE() << "not the decoder's error";
  }
  // Frames the channel refuses to send.
  for (const std::size_t size : {28u, 262'145u}) {
    auto refused = start<void>([kiv, size]() -> Task<void> {
      const Bytes frame(size, 1);
      co_await kiv->send(frame, std::nullopt);
    });
    runUntil([&] { return refused->ended(); });
    EXPECT_EQ(relayError(errorOf(refused)), invalid) << size;
  }
}

TEST_F(TerminalChannelTest, KeepAlivePingsEveryFifteenSecondsAfterThePong) {
  const auto kiv = channel.openKiv("kiv-token");
  // A reading loop runs beside the keepalive, as on the Mac.
  auto reading = start<Channel::Event>([kiv]() -> Task<Channel::Event> { co_return co_await kiv->nextKivEvent(); });
  auto alive = start<void>([kiv]() -> Task<void> { co_await kiv->keepAlive(); });
  runUntil([&] { return relay.pingsReceived() == 1; });
  settle(200ms);  // the pong arrives; the pause begins
  advance(14s);
  settle(100ms);
  EXPECT_EQ(relay.pingsReceived(), 1u);
  advance(1s);
  runUntil([&] { return relay.pingsReceived() == 2; });
  // Cancelled during the pause: the socket stays open.
  settle(200ms);
  alive->handle.cancel();
  runUntil([&] { return alive->ended(); });
  EXPECT_TRUE(isCancellation(errorOf(alive)));
  settle(100ms);
  EXPECT_FALSE(reading->ended());
}

TEST_F(TerminalChannelTest, KeepAliveClosesASocketWhosePongNeverComes) {
  relay.stallTerminal(true);
  const auto kiv = channel.openKiv("kiv-token");
  auto reading = start<Channel::Event>([kiv]() -> Task<Channel::Event> { co_return co_await kiv->nextKivEvent(); });
  auto alive = start<void>([kiv]() -> Task<void> { co_await kiv->keepAlive(); });
  runUntil([&] { return !relay.requestsTo("/terminal/v1/conn-3/kiv").empty(); });
  settle(200ms);
  advance(6s);
  settle(100ms);
  EXPECT_FALSE(alive->ended());
  advance(1s);
  runUntil([&] { return alive->ended(); });
  EXPECT_EQ(relayError(errorOf(alive)), RelayError(RelayTransportError::deadlineExceeded));
  runUntil([&] { return reading->ended(); });  // the deadline closed the socket
  EXPECT_EQ(urlCode(errorOf(reading)), net::URLTransportError::cancelled);
  relay.stallTerminal(false);
}

TEST_F(TerminalChannelTest, APingsFirstOutcomeWins) {
  // The pong may come before the task suspends, and a late second outcome is dropped.
  await<void>([]() -> Task<void> {
    Socket::StartPing start = [](std::function<void(std::exception_ptr)> onPong) {
      onPong(nullptr);
      onPong(std::make_exception_ptr(std::runtime_error("late")));
    };
    co_await Socket::awaitPing(std::move(start));
  });
  auto failed = start<void>([]() -> Task<void> {
    Socket::StartPing start = [](std::function<void(std::exception_ptr)> onPong) {
      onPong(std::make_exception_ptr(std::runtime_error("ping failed")));
      onPong(nullptr);
    };
    co_await Socket::awaitPing(std::move(start));
  });
  runUntil([&] { return failed->ended(); });
  try {
    std::rethrow_exception(errorOf(failed));
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ping failed");
  }
  // Cancelled before any pong: the waiting task resumes with the cancellation.
  std::function<void(std::exception_ptr)> kept;
  auto cancelled = start<void>([&]() -> Task<void> {
    Socket::StartPing start = [&](std::function<void(std::exception_ptr)> onPong) { kept = std::move(onPong); };
    co_await Socket::awaitPing(std::move(start));
  });
  runUntil([&] { return static_cast<bool>(kept); });
  cancelled->handle.cancel();
  runUntil([&] { return cancelled->ended(); });
  EXPECT_TRUE(isCancellation(errorOf(cancelled)));
  kept(nullptr);  // too late: changes nothing
  settle();
}

TEST_F(TerminalChannelTest, ChannelsAndDeviceSocketsCheckTheirIds) {
  const RelayError invalid(RelayTransportError::invalidConfiguration);
  EXPECT_EQ(Channel(sessions, "WSS://relay.example:8443/", connector).endpoint(),
            "https://relay.example:8443/terminal/v1/conn-3");
  for (const char* origin : {"http://relay.example", "https://relay.example?q", "https://relay.example/x"}) {
    EXPECT_EQ(testing::failureOf([&] { Channel(sessions, origin, connector); }), invalid) << origin;
  }
  for (const char* bad : {"", "a.b", "a/b", "a b"}) {
    EXPECT_EQ(testing::failureOf([&] { Channel(sessions, relay.origin(), bad); }), invalid) << bad;
    EXPECT_EQ(testing::failureOf([&] { channel.openDevice(bad, fingerprint, Uuid::random(), "t"); }), invalid) << bad;
  }
}

}  // namespace relay_terminal_channel_test
}  // namespace varn::relay
