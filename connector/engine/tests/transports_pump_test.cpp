// The connector leg's frame pump and session resets over the LAN road.

#include <gtest/gtest.h>

#include "connector/engine/engine_state.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/transport/relay_signal.h"

namespace transports_pump_test {

using namespace transport_road;

TEST(TransportsPump, FramesReachIngressInOrderAndTheirBytesComeBack) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  road.sendData(a, bytesOf("one"), 1);
  road.sendData(a, bytesOf("two"), 2);
  pairing::RelayFrameHeader error = controlHeaderOf(a.session.connID);
  error.type = pairing::RelayFrameType::error;
  road.send(a, error, bytesOf("oops"));
  road.sendData(a, bytesOf("three"), 3);
  road.waitUntil([&] { return road.ingress->count() == 4; });

  const auto handled = road.ingress->handled();
  ASSERT_EQ(handled.size(), 4u);
  EXPECT_EQ(handled[0].header.type, pairing::RelayFrameType::control);  // the device's first pong
  EXPECT_EQ(textOf(handled[1].payload), "one");
  EXPECT_EQ(textOf(handled[2].payload), "two");
  EXPECT_EQ(textOf(handled[3].payload), "three");
  for (const auto& frame : handled) EXPECT_EQ(frame.legGeneration, 1u);
  EXPECT_EQ(road.core().withState([](EngineBox& box) { return box.stats.badFrames; }), 1);
  EXPECT_EQ(road.retainedBytes(), 0);
}

// An ingress that takes data frames in the reader's turn gets them from the
// reader only while the dispatcher holds nothing: a data frame read while a
// control frame waits in ingress queues behind it, and the next one, read
// with the dispatcher idle again, is taken at once.
TEST(TransportsPump, ADataFrameTakenInTheReadersTurnNeverOvertakesAHeldOne) {
  Road road;
  road.ingress->answerNow = true;
  road.start();
  Device& a = road.addDevice();
  road.waitUntil([&] { return road.ingress->count() == 1; });  // the device's first pong
  road.ingress->closeGate();
  road.send(a, controlHeaderOf(a.session.connID), bytesOf("held"));
  road.sendData(a, bytesOf("one"), 1);
  road.settle();
  EXPECT_EQ(road.ingress->count(), 1u);  // the data frame waits behind the held control frame
  road.ingress->openGate();
  road.waitUntil([&] { return road.ingress->count() == 3; });
  road.sendData(a, bytesOf("two"), 2);
  road.waitUntil([&] { return road.ingress->count() == 4; });

  const auto handled = road.ingress->handled();
  ASSERT_EQ(handled.size(), 4u);
  EXPECT_EQ(textOf(handled[1].payload), "held");
  EXPECT_EQ(textOf(handled[2].payload), "one");
  EXPECT_EQ(textOf(handled[3].payload), "two");
  EXPECT_EQ(road.retainedBytes(), 0);
}

}  // namespace transports_pump_test

namespace transports_pump_test {

std::int64_t badFrames(Road& road) {
  return road.core().withState([](EngineBox& box) { return box.stats.badFrames; });
}

TEST(TransportsPump, AFrameOfTheLargestSizeIsDispatchedAndOneByteMoreCostsTheLeg) {
  Road road;
  road.start();
  Device& stranger = road.addStranger();
  // A connection without a session over its budget is reported once (the
  // frame dropped); while that standing overflow lasts only the process
  // budget stops its frames.
  road.sendData(stranger, support::Bytes(9 * 1024 * 1024, 'z'));
  road.settle();
  EXPECT_EQ(road.ingress->count(), 1u);
  const std::int64_t largest = road.core().scheduler().policy().maxFrameBytes;
  road.sendData(stranger, support::Bytes(static_cast<std::size_t>(largest), 'a'));
  road.waitUntil([&] { return road.ingress->count() == 2; });
  const auto handled = road.ingress->handled();
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].payload.size(), static_cast<std::size_t>(largest));
  EXPECT_EQ(road.generation(), 1u);
  EXPECT_EQ(road.retainedBytes(), 0);

  road.sendData(stranger, support::Bytes(static_cast<std::size_t>(largest) + 1, 'b'));
  road.waitUntil([&] { return road.generation() >= 2; });
  EXPECT_EQ(road.ingress->count(), 2u);  // the oversize frame never reached ingress
  road.h->advance(std::chrono::seconds(1));
  road.waitUntil([&] { return road.generation() == 3; });  // the next leg
  EXPECT_EQ(road.h->log->count("relayDisconnect"), 1u);
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsPump, FramesQueuedWhenTheLegEndsAreReleasedWithoutDispatch) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  road.ingress->closeGate();
  road.sendData(a, bytesOf("first"), 1);
  road.sendData(a, bytesOf("second"), 2);
  road.sendData(a, bytesOf("third"), 3);
  road.settle();
  EXPECT_EQ(road.retainedBytes(), 5 + 6 + 5);  // all charged, the first waiting in ingress

  road.transports().retireLegIfCurrent(1, true);
  road.settle();
  road.ingress->openGate();
  road.waitUntil([&] { return road.retainedBytes() == 0 && road.h->log->count("relayDisconnect") == 1; });
  const auto handled = road.ingress->handled();
  ASSERT_EQ(handled.size(), 2u);  // the pong and the frame that was in ingress
  EXPECT_EQ(textOf(handled[1].payload), "first");
  // The loss swept the session and logged its close.
  const auto closed = road.h->log->withEvent("sessionClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(std::get<observability::PublicValue>(closed[0].fields.at("trigger")).text, "connectorLegLost");
  EXPECT_EQ(std::get<observability::PublicValue>(closed[0].fields.at("reason")).text, "peerClosed");
}

TEST(TransportsPump, ASessionOverItsBudgetIsClosedAndTheDeviceTold) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  Device& b = road.addDevice();
  road.ingress->closeGate();
  const std::size_t third = 3 * 1024 * 1024;
  for (std::uint32_t seq = 1; seq <= 3; ++seq) road.sendData(a, support::Bytes(third, 'x'), seq);
  road.waitUntil([&] { return a.controlTexts().size() == 1; });
  EXPECT_EQ(a.controlTexts()[0], textOf(RelaySignal::peerClosedPayload(a.session.connID)));
  const auto sessions = road.core().withState([](EngineBox& box) { return box.sessions.size(); });
  EXPECT_EQ(sessions, 1u);  // b stays
  EXPECT_TRUE(road.core().withState([&](EngineBox& box) { return box.sessions.count(b.session.connID) == 1; }));
  const auto closed = road.h->log->withEvent("sessionClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(std::get<observability::PublicValue>(closed[0].fields.at("trigger")).text, "sessionMemoryLimit");
  EXPECT_EQ(road.generation(), 1u);  // the leg stays
  road.ingress->openGate();
  road.waitUntil([&] { return road.retainedBytes() == 0; });
}

TEST(TransportsPump, TheProcessBudgetCrossedRetiresTheLeg) {
  Road road;
  road.start();
  Device& stranger = road.addStranger();
  road.sendData(stranger, support::Bytes(9 * 1024 * 1024, 'z'));  // reported once, dropped (see above)
  road.settle();
  road.ingress->closeGate();
  const std::size_t big = 20 * 1024 * 1024;
  road.sendData(stranger, support::Bytes(big, 'x'), 1);
  road.sendData(stranger, support::Bytes(big, 'y'), 2);
  road.waitUntil([&] { return road.generation() >= 2; });
  road.ingress->openGate();
  road.waitUntil([&] { return road.retainedBytes() == 0 && road.h->log->count("relayDisconnect") == 1; });
  EXPECT_EQ(road.ingress->count(), 2u);  // the pong and the first frame
}

TEST(TransportsPump, VersionTwoFramesAreCountedAndNeverDispatched) {
  Road road;
  road.start();
  // A leg of its own (the hub refuses other versions itself), pumped under a
  // generation that is not current, so its end retires nothing.
  auto leg = std::make_shared<ScriptedLeg>();
  pairing::RelayFrameHeader header;
  header.version = 2;
  header.connID = support::Uuid::random();
  leg->deliver(RelayLegFrame{header, bytesOf("v2")});
  header.version = 1;
  leg->deliver(RelayLegFrame{header, bytesOf("v1")});
  leg->deliver(RelayLegFrame{header, {}});  // an empty payload charges nothing and still goes through
  const std::size_t before = road.ingress->count();
  bool pumped = false;
  support::spawn(road.h->ioc.get_executor(), [&]() -> support::Task<void> {
    co_await road.transports().pumpLeg(leg, 99);
    pumped = true;
  });
  road.waitUntil([&] { return road.ingress->count() == before + 2; });
  EXPECT_FALSE(pumped);
  leg->end();
  road.waitUntil([&] { return pumped; });
  EXPECT_EQ(road.ingress->count(), before + 2);
  EXPECT_EQ(badFrames(road), 1);
  EXPECT_EQ(road.retainedBytes(), 0);
  EXPECT_EQ(road.generation(), 1u);
}

}  // namespace transports_pump_test
