// The command road end to end: a device seals a command with its session
// key; the real ingress admits and routes it; the handler hands it to the
// bridge tunnel, whose conversation store sends it to the fake host; the
// receipt comes back sealed. Replays, retries, a missing bridge, a failing
// host and a host that never answers.

#include <gtest/gtest.h>

#include <filesystem>

#include "connector/ingress/engine_frame_ingress.h"
#include "connector/model/data_plane_codec.h"
#include "connector/requests/tests/request_fixture.h"
#include "connector/requests/tests/request_road.h"

namespace command_road_test {

using namespace request_road;
using domain::ReceiptState;

std::string sendMessage(const std::string& messageID, const std::string& text = "hello") {
  const support::Bytes bytes = DataPlaneCodec::encodeCommand(
      domain::SendMessageCommand{"a1", text, {}, messageID}, Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

struct Fixture {
  // `journaled`: the engine keeps its delivery journal (on a worker thread of
  // its own) in a temporary directory.
  explicit Fixture(bool bridge = true, bool journaled = true)
      : journal(std::filesystem::temp_directory_path() / ("command-road-" + support::Uuid::random().text())),
        road([this, journaled](Harness::Options& options) {
          if (journaled) options.config.messageWriteDirectory = journal;
        }) {
    road.start();
    if (bridge) road.attachPaseoHost();
    device = &road.addDevice();
  }
  ~Fixture() { std::filesystem::remove_all(journal); }
  std::size_t hostCommands() { return road.host ? road.host->recordedCommands().size() : 0; }

  std::filesystem::path journal;
  RequestRoad road;
  Device* device = nullptr;
};

TEST(CommandRoad, AMessageReachesTheHostAndItsReceiptComesBack) {
  Fixture f;
  f.road.sendSealed(*f.device, sendMessage("m-1"), 0);
  const auto replies = f.road.replies(*f.device, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find(R"("commandID":"send-a1")"), std::string::npos) << replies[0];
  EXPECT_NE(replies[0].find(R"("kind":"commandReceipt")"), std::string::npos);
  EXPECT_NE(replies[0].find(R"("state":"accepted")"), std::string::npos);
  EXPECT_EQ(f.hostCommands(), 1u);
  const auto done = f.road.harness().log->withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(std::get<observability::PublicValue>(done[0].fields.at("outcome")).text, "ok");
}

TEST(CommandRoad, AReplayedFrameOrARetriedMessageRunsOnce) {
  Fixture f;
  const support::Bytes sealed = f.road.sendSealed(*f.device, sendMessage("m-1"), 0);
  f.road.replies(*f.device, 1);
  // The captured frame again: the ingress's replay window drops it.
  f.road.sendPayload(*f.device, sealed, 1);
  // The same message sealed anew (a retry, or a replay the window forgot):
  // the journal answers with the first receipt. The dropped frame left a gap
  // in the sequence, so the engine also sends the control state it mirrored
  // from the host again.
  f.road.sendSealed(*f.device, sendMessage("m-1"), 2);
  const auto replies = f.road.replies(*f.device, 3);
  ASSERT_EQ(replies.size(), 3u);
  std::vector<std::string> receipts;
  std::size_t controls = 0;
  for (const std::string& reply : replies) {
    if (reply.find(R"("kind":"commandReceipt")") != std::string::npos) receipts.push_back(reply);
    if (reply.find(R"("controlChanged":{"agentID":"a1")") != std::string::npos) ++controls;
  }
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0], receipts[1]);
  EXPECT_EQ(controls, 1u);
  EXPECT_EQ(f.road.harness().log->count("controlReprojection"), 1u);
  EXPECT_EQ(f.hostCommands(), 1u);
  // Another message id is another message.
  f.road.sendSealed(*f.device, sendMessage("m-2"), 3);
  f.road.replies(*f.device, 4);
  EXPECT_EQ(f.hostCommands(), 2u);
}

std::string commandText(const domain::DomainCommand& command) {
  const support::Bytes bytes = DataPlaneCodec::encodeCommand(command, Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

// An interrupt and a permission answer, served by a scripted bridge: their
// boxes, as a relay could keep them, and their receipts.
struct AnsweredPair {
  explicit AnsweredPair(Fixture& f)
      : bridge(std::make_shared<request_fixture::ScriptedBridge>(f.road.harness().clock)) {
    bridge->sourceTime = support::Duration::zero();
    f.road.harness().engine->registerBridge(Ecosystem::paseo, bridge);
    f.road.road.settle();
    interrupt = f.road.sendSealed(*f.device, commandText(domain::InterruptCommand{"a1"}), 0);
    answer = f.road.sendSealed(*f.device, commandText(domain::RespondToPermissionCommand{"p-1", "allow"}), 1);
    first = f.road.replies(*f.device, 2);
  }
  std::shared_ptr<request_fixture::ScriptedBridge> bridge;
  support::Bytes interrupt, answer;
  std::vector<std::string> first;
};

// A relay that kept an interrupt and a permission answer replays them once
// the ingress has forgotten their boxes (4,096 newer ones): the journal
// answers each with its stored receipt and the bridge sees neither again.
TEST(CommandRoad, AnInterruptOrPermissionAnswerReplayedAfterTheWindowActsOnNothing) {
  Fixture f(false);
  AnsweredPair pair(f);
  const auto& [bridge, interrupt, answer, first] = pair;
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(bridge->handled(), 2u);
  // Newer boxes push both out of the window (they decode to nothing).
  for (std::uint32_t seq = 2; seq < 2 + EngineFrameIngress::replayWindowNonces; ++seq) {
    f.road.sendSealed(*f.device, R"({"v":1,"kind":"filler"})", seq);
  }
  f.road.sendPayload(*f.device, interrupt, 0);
  f.road.sendPayload(*f.device, answer, 1);
  const auto replies = f.road.replies(*f.device, 4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[2], first[0]);
  EXPECT_EQ(replies[3], first[1]);
  EXPECT_EQ(bridge->handled(), 2u);
  EXPECT_EQ(f.road.harness().log->count("commandReplayed"), 2u);
  // The same interrupt sent again, in a box of its own, runs.
  const auto next = static_cast<std::uint32_t>(2 + EngineFrameIngress::replayWindowNonces);
  f.road.sendSealed(*f.device, commandText(domain::InterruptCommand{"a1"}), next);
  f.road.replies(*f.device, 5);
  EXPECT_EQ(bridge->handled(), 3u);
}

// A full window forgets its oldest box as it takes a new one: that box is
// answered again from the journal, while the next oldest, still held, is
// dropped as a replay.
TEST(CommandRoad, AFullReplayWindowForgetsOnlyItsOldestBox) {
  Fixture f(false);
  AnsweredPair pair(f);
  const auto& [bridge, interrupt, answer, first] = pair;
  ASSERT_EQ(first.size(), 2u);
  // One box short of pushing the answer out too.
  for (std::uint32_t seq = 2; seq < 1 + EngineFrameIngress::replayWindowNonces; ++seq) {
    f.road.sendSealed(*f.device, R"({"v":1,"kind":"filler"})", seq);
  }
  f.road.sendPayload(*f.device, answer, 1);
  f.road.sendPayload(*f.device, interrupt, 0);
  const auto replies = f.road.replies(*f.device, 3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2], first[0]);
  EXPECT_EQ(f.road.harness().log->count("commandReplayed"), 1u);
  EXPECT_EQ(bridge->handled(), 2u);
}

TEST(CommandRoad, ReceiptStatesOfTheHostReachTheDevice) {
  for (const ReceiptState state : {ReceiptState::rejected, ReceiptState::stale}) {
    Fixture f;
    f.road.host->setReceiptOverride("send-a1", state);
    f.road.sendSealed(*f.device, sendMessage("m-1"), 0);
    const auto replies = f.road.replies(*f.device, 1);
    EXPECT_NE(replies.at(0).find(std::string(R"("state":")") + std::string(support::rawValue(state)) + "\""),
              std::string::npos)
        << replies.at(0);
  }
}

TEST(CommandRoad, AFailingHostIsAnsweredAndWithoutABridgeNothingIs) {
  {
    Fixture f;
    f.road.host->setCommandError(std::make_exception_ptr(std::runtime_error("daemon gone")));
    f.road.sendSealed(*f.device, sendMessage("m-1"), 0);
    const auto replies = f.road.replies(*f.device, 1);
    ASSERT_EQ(replies.size(), 1u);
    // Never "pending" for a send that did not go out: "expired", as the
    // store records it.
    EXPECT_NE(replies[0].find(R"("state":"expired")"), std::string::npos) << replies[0];
  }
  {
    Fixture f(false);
    f.road.sendSealed(*f.device, sendMessage("m-1"), 0);
    f.road.road.settle();
    EXPECT_TRUE(f.device->opened().empty());
    EXPECT_EQ(engine_fakes::EngineProbe(f.road.core()).stats().badFrames, 1);
  }
}

TEST(CommandRoad, AHostThatNeverAnswersGetsTheDeadlineAnswerOnly) {
  // Without the journal, so that the host's late answer is carried to its end
  // on the road's own executor before the road goes.
  Fixture f(true, false);
  f.road.host->setCommandHandler([clock = f.road.harness().clock](domain::DomainCommand, std::int64_t)
                                     -> support::Task<domain::CommandReceipt> {
    co_await clock->sleep(std::chrono::hours(1));
    co_return domain::CommandReceipt{};
  });
  f.road.sendSealed(*f.device, sendMessage("m-1"), 0);
  for (int i = 0; i < 12; ++i) {
    f.road.harness().advance(std::chrono::seconds(10));
    f.road.road.settle();
  }
  // The ingress answers the expired request ("pending" while it runs); the
  // body is cancelled past its grace and the handler ends without a reply.
  const auto replies = f.road.replies(*f.device, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find(R"("state":"pending")"), std::string::npos) << replies[0];
  EXPECT_EQ(f.road.harness().log->count("hungWorkCancelled"), 1u);
  EXPECT_EQ(f.road.harness().log->count("serviceCompleted"), 0u);
  EXPECT_EQ(f.road.harness().log->count("bridgeError"), 0u);
  // The host's own wait is not the request's task: let it end before the
  // road goes, so nothing it holds outlives the executor.
  f.road.harness().advance(std::chrono::hours(2));
  f.road.road.settle();
}

TEST(CommandRoad, AThreadCatalogReadTravelsTheSameRoad) {
  Fixture f(true, false);
  // No creation binding for Paseo: the source-less answer, empty.
  f.road.sendSealed(*f.device, R"({"v":1,"kind":"threadCatalog","eco":"paseo","requestID":"c-1"})", 0);
  const auto replies = f.road.replies(*f.device, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0],
            R"({"catalog":{"directories":[],"machines":[]},"eco":"paseo","kind":"threadCatalogResponse","requestID":"c-1","v":2})");
}

}  // namespace command_road_test
