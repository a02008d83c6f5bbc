// The LAN hub over in-memory socket pairs: routes, foreign frames, peer-closed
// notices both ways, engine leg replacement and tear-down; the LAN transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include "connector/lan/lan_hub.h"
#include "connector/transport/relay_signal.h"
#include "net/tests/net_test_support.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::connector {
namespace lan_hub_test {

using net::testing::Loop;

// The number goes into the last byte alone, so ids differ for 0 to 255 and 256 would wrap to 0.
// One test reads the number back from that byte to group frames by connection.
support::Uuid id(int n) {
  support::Uuid u;
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

// The type keeps its default, which the tests count as data. The sequence number starts at 1,
// since a peer-closed notice is recognised by sequence number 0.
pairing::RelayFrameHeader dataHeader(const support::Uuid& connID, std::uint32_t seq = 1) {
  pairing::RelayFrameHeader h;
  h.connID = connID;
  h.seq = seq;
  return h;
}

// Reads a stream into a list until it ends.
template <class T>
struct Collector {
  Loop& loop;
  std::vector<T> items;
  bool ended = false;
  support::TaskHandle<void> task;
  // The reading task holds a pointer to this object, so it must stay where it was built.
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  // The poll after the cancel lets the task unwind while the members it writes to still exist.
  ~Collector() {
    task.cancel();
    loop.poll();
  }
  // The stream is held by reference and must outlive the collector. The poll at the end runs the
  // task up to its first wait, so a reader is already waiting when the constructor returns.
  Collector(Loop& loop_, support::AsyncStream<T>& stream) : loop(loop_) {
    task = support::spawn(loop.executor(), [this, &stream]() -> support::Task<void> {
      while (auto item = co_await stream.next()) items.push_back(std::move(*item));
      // Set once next() has returned nothing; tests use it to tell a stream that ended from one
      // that is merely quiet.
      ended = true;
    });
    loop.poll();
  }
};

// One device: the hub holds `hubSide`, the test speaks through `device`.
struct Device {
  std::shared_ptr<InMemoryLanSocket> hubSide;
  std::shared_ptr<InMemoryLanSocket> device;
  std::unique_ptr<Collector<support::Bytes>> received;

  Device(Loop& loop) {
    auto [a, b] = LanSocketPair::make();
    hubSide = a;
    device = b;
    received = std::make_unique<Collector<support::Bytes>>(loop, device->incoming());
  }
  // The send runs to its end first; the poll then lets the hub's pump take the frame and pass it
  // on, so its effects can be checked right after this call.
  void sendFrame(Loop& loop, const support::Uuid& connID, const std::string& payload) {
    loop.run(device->send(pairing::RelayFrame::encode(dataHeader(connID), support::toBytes(payload))));
    loop.poll();
  }
  // The frames the hub sent to this device.
  std::vector<pairing::DecodedRelayFrame> frames() const {
    std::vector<pairing::DecodedRelayFrame> out;
    // A message that does not decode makes std::get throw, which fails the test instead of hiding
    // the bad frame.
    for (const auto& bytes : received->items) out.push_back(std::get<pairing::DecodedRelayFrame>(pairing::RelayFrame::decode(bytes)));
    return out;
  }
};

// The order of the members matters on destruction: the engine's collector goes first, while the
// leg whose stream it reads and the loop it polls are still there.
struct Hub {
  Loop loop;
  std::shared_ptr<LanHub> hub = std::make_shared<LanHub>(loop.executor());
  std::shared_ptr<RelayLeg> leg;
  std::unique_ptr<Collector<RelayLegFrame>> engine;

  // A second call replaces the leg before the old collector is destroyed. A test that wants to
  // look at the old pair moves or copies both out first.
  void openLeg() {
    leg = hub->makeEngineLeg();
    engine = std::make_unique<Collector<RelayLegFrame>>(loop, leg->frames());
  }
  void engineSend(const support::Uuid& connID, const std::string& payload) {
    loop.run(leg->send(dataHeader(connID), support::toBytes(payload)));
    loop.poll();
  }
  // Holds the payload of every frame received, control notices included, so it suits tests that
  // expect data frames alone.
  std::vector<std::string> enginePayloads() const {
    std::vector<std::string> out;
    for (const auto& f : engine->items) out.push_back(support::toString(f.payload));
    return out;
  }
};

// A notice is a control frame with sequence number 0 that names the connection twice, in the
// header and in the payload. Both must match.
bool isPeerClosedFor(const pairing::RelayFrameHeader& header, support::ByteView payload, const support::Uuid& connID) {
  return header.type == pairing::RelayFrameType::control && header.seq == 0 && header.connID == connID &&
         RelaySignal::parsePeerClosed(payload) == connID.text();
}

// The first socket to send on a connection id owns its route. Ids 1 and 2 go to the first device,
// so the second device's frame on id 1 is counted as foreign and creates no route: two routes, one
// drop.
TEST(LanHub, RoutesFollowTheFirstSenderAndForeignFramesAreDropped) {
  Hub h;
  h.openLeg();
  Device first(h.loop), second(h.loop);
  h.hub->attach(first.hubSide, "d1");
  h.hub->attach(second.hubSide, "d2");
  h.loop.poll();
  first.sendFrame(h.loop, id(1), "a");
  first.sendFrame(h.loop, id(2), "b");
  second.sendFrame(h.loop, id(1), "forged");  // id 1 belongs to the first socket
  EXPECT_EQ(h.enginePayloads(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.hub->foreignFrameDrops(), 1u);
  EXPECT_EQ(h.hub->routeCount(), 2u);

  h.engineSend(id(2), "to-b");
  h.engineSend(id(1), "to-a");
  h.engineSend(id(3), "nowhere");  // no route: dropped without error
  // Both replies reach the first device in the order the engine sent them, "to-b" before "to-a",
  // and the frame for id 3 reaches neither.
  ASSERT_EQ(first.frames().size(), 2u);
  EXPECT_EQ(support::toString(first.frames()[0].payload), "to-b");
  EXPECT_EQ(first.frames()[1].header.connID, id(1));
  EXPECT_TRUE(second.frames().empty());
}

TEST(LanHub, TheWaitingReaderGetsEachSocketsFramesInOrderAndNoneAfterItsDetach) {
  Hub h;
  h.openLeg();  // the engine's reader waits from here on
  Device a(h.loop), b(h.loop);
  h.hub->attach(a.hubSide, "a");
  h.hub->attach(b.hubSide, "b");
  h.loop.poll();
  // Sends queued in one turn: each pump hands a frame to the waiting reader
  // or, while it is still busy with another, queues it behind.
  std::vector<support::TaskHandle<void>> sends;
  // Starts a send without running the loop, so several sends pile up and are worked off together
  // by the next poll.
  auto queue = [&](Device& device, int conn, const std::string& payload) {
    sends.push_back(support::spawn(
        h.loop.executor(), device.device->send(pairing::RelayFrame::encode(dataHeader(id(conn)), support::toBytes(payload)))));
  };
  queue(a, 1, "a1");
  queue(b, 2, "b1");
  queue(a, 1, "a2");
  queue(a, 1, "a3");
  queue(b, 2, "b2");
  h.loop.poll();
  queue(a, 1, "a4");  // received by the hub's side, but the detach comes first
  // run() drives the detach while the send of "a4" is also waiting its turn on the loop.
  h.loop.run(h.hub->detach(a.hubSide));
  h.loop.poll();
  // The other socket must go on working after the detach, so "b3" is expected behind "b1" and
  // "b2".
  queue(b, 2, "b3");
  h.loop.poll();

  std::map<int, std::vector<std::string>> byConnection;
  for (const auto& frame : h.engine->items) {
    // The notice for the detached socket is in the same list, so data frames are picked out before
    // the orders are compared.
    if (frame.header.type == pairing::RelayFrameType::data) {
      byConnection[frame.header.connID.bytes[15]].push_back(support::toString(frame.payload));
    }
  }
  EXPECT_EQ(byConnection[1], (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(byConnection[2], (std::vector<std::string>{"b1", "b2", "b3"}));
  // The notice must be the last word on connection 1: a data frame behind it would reach an engine
  // that already took the connection for closed.
  const auto closed = std::find_if(h.engine->items.begin(), h.engine->items.end(), [](const RelayLegFrame& f) {
    return isPeerClosedFor(f.header, f.payload, id(1));
  });
  ASSERT_NE(closed, h.engine->items.end());
  EXPECT_TRUE(std::none_of(std::next(closed), h.engine->items.end(),
                           [](const RelayLegFrame& f) { return f.header.connID == id(1); }));
}

TEST(LanHub, FramesWithoutALegAreDroppedButRouteAndUndecodableMessagesAreSkipped) {
  Hub h;
  Device device(h.loop);
  h.hub->attach(device.hubSide, "d");
  // Attaching the same socket again changes nothing: the count stays at 1 and "later" arrives
  // once.
  h.hub->attach(device.hubSide, "d");  // one pump only
  h.loop.poll();
  // With no leg open the payload is lost, not kept for later, so the engine's first frame is
  // "later".
  device.sendFrame(h.loop, id(1), "early");
  // The hub's pump must pass over this message and go on reading, or "later" would not arrive.
  h.loop.run(device.device->send(support::Bytes(5, 1)));  // too short for a frame
  h.openLeg();
  device.sendFrame(h.loop, id(1), "later");
  EXPECT_EQ(h.enginePayloads(), std::vector<std::string>{"later"});
  EXPECT_EQ(h.hub->attachedCount(), 1u);
  h.engineSend(id(1), "reply");
  EXPECT_EQ(device.frames().size(), 1u);
}

TEST(LanHub, ASocketThatEndsIsReportedOncePerConnection) {
  Hub h;
  h.openLeg();
  Device device(h.loop);
  h.hub->attach(device.hubSide, "d");
  h.loop.poll();
  device.sendFrame(h.loop, id(1), "a");
  device.sendFrame(h.loop, id(2), "b");
  device.device->closeNow();
  h.loop.poll();
  EXPECT_EQ(h.hub->attachedCount(), 0u);
  EXPECT_EQ(h.hub->routeCount(), 0u);
  // Two data frames and then one notice for each of the two connections.
  ASSERT_EQ(h.engine->items.size(), 4u);
  // The order of the two notices is left open, so they are collected in a set. A connection
  // reported twice would leave the set one short.
  std::set<support::Uuid> closed;
  for (std::size_t i = 2; i < 4; ++i) {
    const auto& f = h.engine->items[i];
    EXPECT_TRUE(isPeerClosedFor(f.header, f.payload, f.header.connID));
    closed.insert(f.header.connID);
  }
  EXPECT_EQ(closed, (std::set{id(1), id(2)}));
}

TEST(LanHub, DetachClosesAlwaysAndReportsOnlyAttachedSockets) {
  Hub h;
  h.openLeg();
  Device stranger(h.loop);
  // The hub does not know this socket. It is closed all the same, but there is no connection to
  // report, so the engine hears nothing.
  h.loop.run(h.hub->detach(stranger.hubSide));
  h.loop.poll();
  EXPECT_TRUE(stranger.received->ended);
  EXPECT_TRUE(h.engine->items.empty());

  Device device(h.loop);
  h.hub->attach(device.hubSide, "d");
  h.loop.poll();
  device.sendFrame(h.loop, id(7), "x");
  h.loop.run(h.hub->detach(device.hubSide));
  h.loop.poll();
  // The data frame "x" and the notice for connection 7, which only the attached socket brings.
  ASSERT_EQ(h.engine->items.size(), 2u);
  EXPECT_TRUE(isPeerClosedFor(h.engine->items[1].header, h.engine->items[1].payload, id(7)));
  EXPECT_TRUE(device.received->ended);
}

// The engine's send holds the routed socket itself: the hub letting go of a
// socket whose device went away leaves the send a closed socket, not a freed one.
TEST(LanHub, AnEngineSendKeepsItsSocketWhenTheHubLetsGoOfIt) {
  Hub h;
  h.openLeg();
  Device device(h.loop);
  h.hub->attach(device.hubSide, "d");
  h.loop.poll();
  device.sendFrame(h.loop, id(4), "x");
  const std::weak_ptr<InMemoryLanSocket> hubSide = device.hubSide;
  device.hubSide.reset();  // the hub's is the last reference
  // The task is created but not run, so whatever keeps the socket alive from here was taken during
  // the call to send.
  support::Task<void> send = h.leg->send(dataHeader(id(4)), support::toBytes("late"));
  device.device->closeNow();
  // The hub's pump sees the end of the stream and lets the socket go, which leaves the unfinished
  // send as its one owner.
  h.loop.poll();
  EXPECT_EQ(h.hub->attachedCount(), 0u);
  EXPECT_FALSE(hubSide.expired());  // held by the send
  EXPECT_RAISES(LanSocketError::closed, h.loop.run(std::move(send))) << "sent";
  // run() took the task by move, so the last reference went away with it.
  EXPECT_TRUE(hubSide.expired());
}

TEST(LanHub, ANewLegKeepsRoutesAndClosingTheCurrentOneTellsTheDevices) {
  Hub h;
  h.openLeg();
  auto firstLeg = h.leg;
  // Moved out so that openLeg() does not destroy it; the test still needs to see its stream end.
  auto firstEngine = std::move(h.engine);
  Device a(h.loop), b(h.loop);
  h.hub->attach(a.hubSide, "a");
  h.hub->attach(b.hubSide, "b");
  h.loop.poll();
  a.sendFrame(h.loop, id(1), "a");
  b.sendFrame(h.loop, id(2), "b");

  h.openLeg();
  h.loop.poll();
  // Making a new leg ends the old one's stream but leaves the routes, so devices need not send
  // again before the engine can answer them.
  EXPECT_TRUE(firstEngine->ended);
  EXPECT_EQ(h.hub->routeCount(), 2u);
  h.loop.run(firstLeg->close());  // no longer current: nothing but its own stream
  h.loop.poll();
  EXPECT_EQ(h.hub->routeCount(), 2u);
  EXPECT_TRUE(a.frames().empty());

  // Closing the current leg is different: its stream ends, the routes go, and each device is told
  // about its own connection alone. The sockets stay attached for the next leg.
  h.loop.run(h.leg->close());
  h.loop.poll();
  EXPECT_TRUE(h.engine->ended);
  EXPECT_EQ(h.hub->routeCount(), 0u);
  ASSERT_EQ(a.frames().size(), 1u);
  EXPECT_TRUE(isPeerClosedFor(a.frames()[0].header, a.frames()[0].payload, id(1)));
  ASSERT_EQ(b.frames().size(), 1u);
  EXPECT_TRUE(isPeerClosedFor(b.frames()[0].header, b.frames()[0].payload, id(2)));
  EXPECT_EQ(h.hub->attachedCount(), 2u);  // the devices stay
}

TEST(LanHub, TheEngineCancellingItsReaderRetiresTheLeg) {
  Hub h;
  h.openLeg();
  Device device(h.loop);
  h.hub->attach(device.hubSide, "d");
  h.loop.poll();
  device.sendFrame(h.loop, id(1), "a");
  // Cancelling the reader must have the same effect as closing the current leg, since nobody is
  // left to take frames: the route goes and the device gets its notice.
  h.engine->task.cancel();
  h.loop.poll();
  EXPECT_EQ(h.hub->routeCount(), 0u);
  ASSERT_EQ(device.frames().size(), 1u);
  EXPECT_TRUE(isPeerClosedFor(device.frames()[0].header, device.frames()[0].payload, id(1)));
}

TEST(LanHub, TearDownClosesEverythingForGood) {
  Hub h;
  h.openLeg();
  Device device(h.loop);
  h.hub->attach(device.hubSide, "d");
  h.loop.poll();
  h.loop.run(h.hub->tearDown());
  h.loop.poll();
  EXPECT_TRUE(h.engine->ended);
  EXPECT_TRUE(device.received->ended);
  EXPECT_TRUE(device.frames().empty());  // no peer_closed on tear-down

  // The tear-down lasts. A socket attached afterwards is closed and not counted, and a leg made
  // afterwards has a stream that has already ended.
  Device late(h.loop);
  h.hub->attach(late.hubSide, "late");
  h.loop.poll();
  EXPECT_TRUE(late.received->ended);
  EXPECT_EQ(h.hub->attachedCount(), 0u);
  h.openLeg();
  EXPECT_TRUE(h.engine->ended);
}

TEST(LanHubTransport, OffersOnlyConnectorLegs) {
  Loop loop;
  auto transport = std::make_shared<LanHubTransport>(std::make_shared<LanHub>(loop.executor()));
  EXPECT_FALSE(transport->supportsAgentModelLane());
  EXPECT_FALSE(transport->supportsReadRelayV2());
  // The two lanes that are not offered answer differently: this leg exists, the agent model leg
  // comes back empty without an error, and the two calls below throw.
  EXPECT_TRUE(loop.run(transport->connectorLeg()));
  EXPECT_FALSE(loop.run(transport->agentModelConnectorLeg()));
  // Wrapped in functions so that each call is made inside the check, where an error thrown by the
  // call itself is caught as well.
  for (auto call : {std::function<support::Task<std::shared_ptr<RelayLeg>>()>(
                        [&] { return transport->connectDevice("d"); }),
                    std::function<support::Task<std::shared_ptr<RelayLeg>>()>(
                        [&] { return transport->readRelayV2Leg(std::nullopt); })}) {
    EXPECT_RAISES(RelayTransportError::legUnavailable, loop.run(call())) << "opened";
  }
}

TEST(LanSocketPair, ConnectsBothWaysAndClosesBoth) {
  Loop loop;
  auto [first, second] = LanSocketPair::make();
  Collector<support::Bytes> atFirst(loop, first->incoming());
  Collector<support::Bytes> atSecond(loop, second->incoming());
  // A message goes to the other end and does not echo back to its sender.
  loop.run(first->send(support::toBytes("x")));
  loop.poll();
  EXPECT_EQ(atSecond.items.size(), 1u);
  EXPECT_TRUE(atFirst.items.empty());
  // Closed from the second end, yet the first end's stream finishes too and its next send is
  // refused.
  loop.run(second->close());
  loop.poll();
  EXPECT_TRUE(atFirst.ended);
  EXPECT_TRUE(atSecond.ended);
  EXPECT_RAISES(LanSocketError::closed, loop.run(first->send(support::toBytes("y")))) << "sent";
}

TEST(LanSocketPair, ASendKeepsItsSocketUntilItEnds) {
  Loop loop;
  auto [first, second] = LanSocketPair::make();
  Collector<support::Bytes> atSecond(loop, second->incoming());
  support::Task<void> send = first->send(support::toBytes("x"));
  // The test drops its reference before the send has run, so the task must hold one of its own for
  // "x" to arrive.
  first.reset();
  loop.run(std::move(send));
  loop.poll();
  ASSERT_EQ(atSecond.items.size(), 1u);
  EXPECT_EQ(support::toString(atSecond.items[0]), "x");
}

}  // namespace lan_hub_test
}  // namespace varn::connector
