// The engine's agent/model lane as the production makers build it: a git
// facts read on the lane answered with Debian's git on a temporary
// repository, through the concrete host page cache's engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connector/engine/tests/transport_road.h"
#include "connector/handlers/handler_parts.h"
#include "git/tests/git_test_support.h"
#include "pairing/agent_model_lane_wire.h"
#include "support/json_fwd.h"
#include "support/task_handle.h"

namespace lane_parts_test {

using namespace transport_road;
namespace LaneWire = pairing::AgentModelLaneWire;

TEST(LaneParts, AGitFactsReadOnTheLaneIsAnsweredFromARealRepository) {
  RoadOptions options;
  options.configure = [](Harness::Options& harness) {
    harness.hostPageCache = varn::connector::handlers::hostPageCacheMaker();
    harness.laneReads = varn::connector::handlers::laneReadsMaker();
  };
  Road road(options);
  road.start();
  const support::Uuid epoch = support::Uuid::random();
  Device& device = road.addDevice([&](Session& s) {
    s.agentModelKey = SessionKey(LaneWire::key(s.key.bytes(), s.connID, epoch));
    s.projectReads = true;
    s.readBudget = true;
  });
  const support::Bytes key = LaneWire::key(device.session.key.bytes(), device.session.connID, epoch);
  git::testing::TempDir repo;
  git::testing::makeRepository(repo.path());
  road.core().withState([&](EngineBox& box) {
    CreationRegistration& r = box.creationRegistrations[Ecosystem::opencode];
    r.id = 1;
    r.ready = true;
    r.directoryGate = [gate = repo.path()] { return std::set<std::string>{gate}; };
  });

  auto leg = std::make_shared<ScriptedLeg>();
  EngineCore& core = road.core();
  support::TaskHandle<void> served = support::spawn(road.h->ioc.get_executor(), [&core, leg]() -> support::Task<void> {
    co_await core.transports().serveAgentModelLeg(leg, std::nullopt);
  });
  pairing::RelayFrameHeader header;
  header.connID = device.session.connID;
  header.seq = 1;
  const std::string request = R"({"directory":)" + support::writeJson(support::Json(repo.path())) +
                              R"(,"eco":"opencode","kind":"gitFacts","machineID":"m1","remainingMs":60000,)"
                              R"("requestID":"r-1","v":1})";
  leg->deliver(RelayLegFrame{header, LaneWire::seal(bytesOf(request), header, LaneWire::Direction::request, key)});
  road.waitUntil([&] { return leg->sentCount() == 1; });
  const RelayLegFrame reply = leg->sent().at(0);
  EXPECT_EQ(textOf(LaneWire::open(reply.payload, reply.header, LaneWire::Direction::response, key)),
            R"({"eco":"opencode","facts":{"branches":[{"fullName":"refs/heads/main","occupied":true,"shortName":"main"}],)"
            R"("case":"git","currentBranch":"main","undecodableLineCount":0},"kind":"gitFactsResponse","requestID":"r-1","v":2})");
  served.cancel();
  road.settle();
}

}  // namespace lane_parts_test
