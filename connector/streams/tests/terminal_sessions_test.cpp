// Terminal sessions on the Mac's socket of the relay terminal channel,
// against a test relay of our own and devices on its device sockets: ordinals
// across requests and reply parts, a request at another ordinal, the request
// size bound, a second request while one is answered, a close mid-reply, an
// empty reply, the bound of 16 terminals and a grant that refuses.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "connector/streams/tests/io_loop.h"
#include "connector/streams/terminal_sessions.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "support/task_handle.h"

namespace terminal_sessions_test {

using namespace varn;
using namespace varn::connector;
using relay::testing::TestRelay;
using Channel = relay::RelayTerminalChannel;
using Direction = relay::RelayTerminalCipher::Direction;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string connectorID = "connector-1";
const support::Bytes key(32, 0x21);
const std::string fingerprint = "0123456789abcdef";

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
std::string text(const support::Bytes& b) { return std::string(b.begin(), b.end()); }

struct Terminals {
  Terminals() {
    sessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{ioc.get_executor(), clock, relayService.trust()});
    channel = std::make_unique<Channel>(sessions, relayService.origin(), connectorID);
    kiv = channel->openKiv("kiv-token");
    waitFor([&] { return relayService.kivConnected(connectorID); });
    TerminalSessions::Grant grant = [this](const support::Uuid& id, const std::string& device,
                                           const std::string& fp) -> std::optional<TerminalSessionGrant> {
      if (device == "refused") return std::nullopt;
      auto cipher = std::make_shared<const relay::RelayTerminalCipher>(key, connectorID, device, fp, id);
      return TerminalSessionGrant{cipher, [this] { return authorized.load(); }};
    };
    TerminalSessions::Handle handle = [this](support::Bytes request,
                                             std::function<bool()>) -> support::Task<support::Bytes> {
      ++handled;
      const std::string asked = text(request);
      if (asked == "hold") {
        try {
          co_await clock->sleep(seconds(60));
        } catch (...) {
          ++cancelledHandlers;
          throw;
        }
      }
      if (asked == "empty") co_return support::Bytes{};
      if (asked.starts_with("big")) co_return support::Bytes(150'000, 'r');
      co_return bytes("re:" + asked.substr(0, 20));
    };
    terminals = std::make_shared<TerminalSessions>(ioc.get_executor(), kiv, grant, handle);
    running = support::spawn(ioc.get_executor(), [t = terminals]() -> support::Task<void> { co_await t->run(); });
  }
  ~Terminals() {
    running.cancel();
    poll();
    sessions->cancelAll();
    poll();
  }

  struct Device {
    support::Uuid id;
    std::string name;
    std::shared_ptr<Channel::Socket> socket;
    relay::RelayTerminalCipher cipher;
    std::uint64_t request = 0;
    std::uint64_t response = 0;
  };
  Device open(std::string name = "device-a") {
    const support::Uuid id = support::Uuid::random();
    auto socket = channel->openDevice(name, fingerprint, id, "device-token");
    return Device{id, name, socket, relay::RelayTerminalCipher(key, connectorID, name, fingerprint, id)};
  }
  // Each step's task keeps what it fills in, so that a step given up as hung
  // leaves no task writing into a returned frame.
  void ask(Device& d, std::string_view request) {
    support::Bytes sealed = d.cipher.seal(bytes(request), d.request++, Direction::request);
    auto sent = std::make_shared<bool>(false);
    support::spawn(ioc.get_executor(), [sent, socket = d.socket, sealed]() -> support::Task<void> {
      co_await socket->send(sealed, std::nullopt);
      *sent = true;
    });
    waitFor([&] { return *sent; });
  }
  // The whole reply, or none when the relay ended the device's socket.
  std::optional<support::Bytes> reply(Device& d) {
    Channel::ReplyAssembler assembler;
    for (;;) {
      struct Received {
        std::optional<support::Bytes> sealed;
        bool ended = false;
      };
      auto received = std::make_shared<Received>();
      support::spawn(ioc.get_executor(), [received, socket = d.socket]() -> support::Task<void> {
        try {
          received->sealed = co_await socket->receive();
        } catch (...) {
          // The relay ended the socket: no reply.
        }
        received->ended = true;
      });
      waitFor([&] { return received->ended; });
      if (!received->sealed) return std::nullopt;
      if (auto whole = assembler.append(d.cipher.open(*received->sealed, d.response++, Direction::response))) {
        return whole;
      }
    }
  }
  std::size_t openCount() {
    auto n = std::make_shared<std::optional<std::size_t>>();
    support::spawn(ioc.get_executor(), [n, table = terminals]() -> support::Task<void> {
      *n = co_await table->openTerminals();
    });
    waitFor([&] { return n->has_value(); });
    return n->value_or(0);
  }
  void poll() { io_loop::poll(ioc); }
  void waitFor(const std::function<bool()>& done) { io_loop::waitFor(ioc, done); }

  TestRelay relayService;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<relay::RelaySessions> sessions;
  std::unique_ptr<Channel> channel;
  std::shared_ptr<Channel::Socket> kiv;
  std::shared_ptr<TerminalSessions> terminals;
  support::TaskHandle<void> running;
  std::atomic<bool> authorized{true};
  std::atomic<int> handled{0};
  std::atomic<int> cancelledHandlers{0};
};

TEST(TerminalSessions, OrdinalsRunAcrossRequestsAndReplyParts) {
  Terminals t;
  auto d = t.open();
  t.ask(d, "first");
  EXPECT_EQ(t.reply(d), bytes("re:first"));
  t.ask(d, "big");  // three parts: response ordinals 1, 2 and 3
  EXPECT_EQ(t.reply(d), support::Bytes(150'000, 'r'));
  t.ask(d, "third");
  EXPECT_EQ(t.reply(d), bytes("re:third"));
  EXPECT_EQ(d.response, 5u);
  // An empty reply sends nothing and leaves the terminal ready for the next.
  t.ask(d, "empty");
  t.waitFor([&] { return t.handled.load() == 4; });
  t.ask(d, "after");
  EXPECT_EQ(t.reply(d), bytes("re:after"));
  EXPECT_EQ(t.openCount(), 1u);
}

TEST(TerminalSessions, ARequestOverTheBoundOrWhileBusyCostsTheTerminal) {
  Terminals t;
  auto exact = t.open();
  t.ask(exact, std::string(16'384, 'q'));
  EXPECT_EQ(t.reply(exact), bytes("re:" + std::string(20, 'q')));
  auto over = t.open();
  t.ask(over, std::string(16'385, 'q'));
  EXPECT_EQ(t.reply(over), std::nullopt);  // "close:<id>": the relay ends its socket
  auto busy = t.open();
  t.ask(busy, "hold");
  t.waitFor([&] { return t.handled.load() == 2; });
  t.ask(busy, "second");
  EXPECT_EQ(t.reply(busy), std::nullopt);
  t.waitFor([&] { return t.cancelledHandlers.load() == 1; });
  EXPECT_EQ(t.openCount(), 1u);
  EXPECT_EQ(t.handled.load(), 2);
}

TEST(TerminalSessions, ACloseWhileTheHandlerRunsSendsNothingAndFreesTheTerminal) {
  Terminals t;
  auto d = t.open();
  t.ask(d, "hold");
  t.waitFor([&] { return t.handled.load() == 1; });
  d.socket->close();
  t.waitFor([&] { return t.cancelledHandlers.load() == 1; });
  t.waitFor([&] { return t.openCount() == 0; });
}

TEST(TerminalSessions, ACloseBetweenReplyPartsFreesTheTerminalAndTheNextOneIsServed) {
  Terminals t;
  auto d = t.open();
  t.ask(d, "big");  // three parts
  // The device takes the first part only, then goes.
  std::optional<support::Bytes> first;
  bool ended = false;
  support::spawn(t.ioc.get_executor(), [&, socket = d.socket]() -> support::Task<void> {
    try {
      first = co_await socket->receive();
    } catch (...) {
      // The test reads only whether a part came and that the receive ended.
    }
    ended = true;
  });
  t.waitFor([&] { return ended; });
  ASSERT_TRUE(first);
  d.socket->close();
  t.waitFor([&] { return t.openCount() == 0; });
  auto next = t.open("device-b");
  t.ask(next, "after");
  EXPECT_EQ(t.reply(next), bytes("re:after"));
}

TEST(TerminalSessions, SixteenTerminalsAtMostAndAGrantThatRefusesRejects) {
  Terminals t;
  std::vector<Terminals::Device> devices;
  for (int i = 0; i < 16; ++i) {
    devices.push_back(t.open());
    t.ask(devices.back(), "hi");
    EXPECT_EQ(t.reply(devices.back()), bytes("re:hi"));
  }
  auto seventeenth = t.open();
  EXPECT_EQ(t.reply(seventeenth), std::nullopt);
  devices.front().socket->close();
  t.waitFor([&] { return t.openCount() == 15; });
  auto admitted = t.open();
  t.ask(admitted, "late");
  EXPECT_EQ(t.reply(admitted), bytes("re:late"));
  auto refused = t.open("refused");
  EXPECT_EQ(t.reply(refused), std::nullopt);
  // Authorisation withdrawn: the next frame costs the terminal.
  t.authorized = false;
  t.ask(admitted, "again");
  EXPECT_EQ(t.reply(admitted), std::nullopt);
}

TEST(TerminalSessions, ARequestSealedAtAnotherOrdinalCostsOnlyThatTerminal) {
  for (const bool replayed : {false, true}) {
    SCOPED_TRACE(replayed ? "a request sealed again at its ordinal" : "an ordinal skipped");
    Terminals t;
    auto other = t.open();
    auto wrong = t.open();
    t.ask(wrong, "first");
    EXPECT_EQ(t.reply(wrong), bytes("re:first"));
    wrong.request = replayed ? 0 : 2;  // the terminal expects its request 1
    t.ask(wrong, "second");
    EXPECT_EQ(t.reply(wrong), std::nullopt);
    EXPECT_EQ(t.handled.load(), 1);
    t.ask(other, "hi");
    EXPECT_EQ(t.reply(other), bytes("re:hi"));
    EXPECT_EQ(t.openCount(), 1u);
  }
}

}  // namespace terminal_sessions_test
