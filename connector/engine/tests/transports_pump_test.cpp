// The connector leg's frame pump and session resets over the LAN road.

#include <gtest/gtest.h>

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

}  // namespace transports_pump_test
