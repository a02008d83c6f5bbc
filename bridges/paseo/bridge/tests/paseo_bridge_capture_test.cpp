/*
 * Checks what the bridge hands to its capture hooks while a scripted daemon and the bridge
 * exchange frames. The attach helper installs three hooks that write into one Capture: raw frames,
 * decoding stages, and wires that decoded to nothing. The reference returned for a frame comes
 * back in later reports, which ties a stage to its wire. Hooks go on after connecting, so the
 * hello exchange is not recorded and numbering starts at the first frame a test causes.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "support/bytes.h"

namespace varn::paseo {
namespace paseo_bridge_capture_test {

using namespace bridge_test_support;
namespace se = domain::sync_event;

// What a capture tool set on the bridge was handed.
struct Capture {
  struct Stage {
    PaseoCaptureStage stage;
    std::optional<PaseoDecodedTrace> trace;
    std::optional<domain::SyncEvent> event;
  };
  std::vector<PaseoTransportFrame> frames;
  std::vector<Stage> stages;
  std::vector<PaseoWireReference> nothingDecoded;
  // Numbers the captured frames. It is raised before use, so the first frame gets reference 1 and
  // "sha-1".
  std::int64_t references = 0;

  // Filters by direction and keeps the order, so index 1 is the second frame sent even when daemon
  // replies lie between the two in frames.
  std::vector<PaseoTransportFrame> sent() const {
    std::vector<PaseoTransportFrame> out;
    for (const PaseoTransportFrame& frame : frames) {
      if (frame.direction == PaseoTransportDirection::tolmToDaemon) out.push_back(frame);
    }
    return out;
  }
};

// The hooks hold the Capture by reference, so it has to stay alive and in place while the bridge
// may still call them.
void attach(PaseoBridge& bridge, Capture& capture) {
  bridge.setOnTransportFrame([&capture](PaseoTransportFrame frame) -> std::optional<PaseoWireReference> {
    capture.frames.push_back(frame);
    ++capture.references;
    return PaseoWireReference{capture.references, "sha-" + std::to_string(capture.references)};
  });
  bridge.setOnCaptureStage([&capture](PaseoCaptureStage stage, std::optional<PaseoDecodedTrace> trace,
                                      std::optional<domain::SyncEvent> event) {
    capture.stages.push_back({stage, std::move(trace), std::move(event)});
  });
  bridge.setOnZeroDecodedFrame([&capture](PaseoWireReference wire) { capture.nothingDecoded.push_back(std::move(wire)); });
}

TEST(PaseoBridgeCapture, AReceivedFrameIsFollowedFromTheWireToItsEvents) {
  BridgeFixture f;
  f.connect();
  Capture c;
  attach(*f.bridge, c);
  f.bridge->setCaptureLineageAgentID("a1");

  f.daemon.push(dm::assistantStream("a1", "e1", 4, "m1", "hello"));
  // One frame leads to at least two stages, first the decoding and then what was emitted, so a
  // wait for one stage would end too early.
  ASSERT_TRUE(f.runUntil([&] { return c.stages.size() >= 2; }));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].direction, PaseoTransportDirection::daemonToTolm);
  EXPECT_EQ(c.frames[0].kind, "session");
  EXPECT_EQ(c.frames[0].connectionEpoch, f.bridge->connectionEpoch());
  EXPECT_EQ(c.stages[0].stage, PaseoCaptureStage::wireDecoded);
  ASSERT_TRUE(c.stages[0].trace.has_value());
  EXPECT_EQ(c.stages[0].trace->wire, (PaseoWireReference{1, "sha-1"}));
  EXPECT_EQ(c.stages[0].trace->agentID, "a1");
  EXPECT_EQ(c.stages[0].trace->kind, "session/agent_stream");
  EXPECT_FALSE(c.stages[0].event.has_value());
  // The emitted stage reports the frame's records with the same trace.
  const bool record = std::any_of(c.stages.begin() + 1, c.stages.end(), [&](const Capture::Stage& s) {
    // The event is tested before it is read, because a stage may carry none, as the decoding stage
    // does.
    return s.stage == PaseoCaptureStage::bridgeEmitted && s.trace == c.stages[0].trace && s.event &&
           s.event->as<se::Record>() != nullptr;
  });
  EXPECT_TRUE(record);
  EXPECT_TRUE(c.nothingDecoded.empty());

  // Another agent's frame counts as nothing for the captured lineage and is still decoded.
  c.stages.clear();
  f.daemon.push(dm::assistantStream("b", "e1", 4, "m2", "other"));
  // The two reports arrive through different hooks, so the wait covers both and assumes no order
  // between them.
  ASSERT_TRUE(f.runUntil([&] { return !c.nothingDecoded.empty() && !c.stages.empty(); }));
  EXPECT_EQ(c.nothingDecoded[0], (PaseoWireReference{2, "sha-2"}));
  EXPECT_EQ(c.stages[0].stage, PaseoCaptureStage::wireDecoded);
  EXPECT_EQ(c.stages[0].trace->agentID, "b");

  // A fork context reply is never captured; text that is no JSON still is.
  f.daemon.push(Json{{"type", "agent.fork_context.response"}, {"payload", {{"requestId", "x"}}}});
  // Pushed after the fork context reply on the same link. Two frames are already recorded, so a
  // captured reply would take index 2 and the text comparison below would fail.
  f.daemon.pushText("not json");
  ASSERT_TRUE(f.runUntil([&] { return c.frames.size() == 3; }));
  EXPECT_EQ(support::toString(*c.frames[2].bytes), "not json");
  EXPECT_EQ(c.frames[2].kind, "session");
}

TEST(PaseoBridgeCapture, SentFramesAreTappedWithTheirRouteButQuestionAnswersNever) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {Json{{"type", "fetch_workspaces_response"}, {"payload", {{"requestId", request["requestId"]}}}}};
  });
  f.connect();
  Capture c;
  attach(*f.bridge, c);

  f.run(f.bridge->send(domain::InterruptCommand{"a1"}));
  ASSERT_EQ(c.sent().size(), 1u);
  EXPECT_EQ(c.sent()[0].kind, "session");
  EXPECT_EQ(c.sent()[0].route, "cancel_agent");
  // An interrupt is correlated by its agent, whereas the request below is correlated by its own
  // requestId, "w1".
  EXPECT_EQ(c.sent()[0].correlationIDs, std::vector<std::string>{"a1"});
  f.run(f.bridge->sendSessionPayload(Json{{"type", "fetch_workspaces_request"}, {"requestId", "w1"}}));
  ASSERT_EQ(c.sent().size(), 2u);
  EXPECT_EQ(c.sent()[1].route, "daemon_rpc");
  EXPECT_EQ(c.sent()[1].correlationIDs, std::vector<std::string>{"w1"});

  const std::optional<domain::PermissionRequest> pending = pendingQuestion(f);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(f.run(f.bridge->respondToQuestion(*pending, {{"x", {"A"}}})), domain::ReceiptState::pending);
  // Waiting until the daemon holds the answer gives the unchanged count its meaning: the frame did
  // go out and was not tapped, rather than being still unsent.
  ASSERT_TRUE(f.awaitRequests("agent_permission_response", 1));
  EXPECT_EQ(c.sent().size(), 2u);

  // Without a hook nothing is captured.
  f.bridge->setOnTransportFrame(nullptr);
  const std::size_t frames = c.frames.size();
  // The same command added a frame earlier in this test, so an unchanged count comes from the
  // removed hook.
  f.run(f.bridge->send(domain::InterruptCommand{"a1"}));
  EXPECT_EQ(c.frames.size(), frames);
}

}  // namespace paseo_bridge_capture_test
}  // namespace varn::paseo
