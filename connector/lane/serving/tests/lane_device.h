#pragma once
// The lane's road for tests: a real engine with the real transports and the
// real lane over the LAN hub's main leg, lane legs in memory that a test
// device fills with frames sealed under its lane key, the thread catalog and
// options reads of the real handlers over the page cache's test double, and a
// scripted git facts read.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/tests/transport_road.h"
#include "connector/lane/serving/agent_model_lane.h"
#include "support/task_handle.h"

namespace lane_device {

using namespace transport_road;

// What a device reads back from a lane leg: the frame header and the opened
// plaintext.
struct LaneFrame {
  pairing::RelayFrameHeader header;
  std::string text;
};

struct LaneRoad {
  LaneRoad();
  ~LaneRoad();

  // A device session with a lane key and every lane capability; `readV2` makes
  // it read over read relay v2 data legs.
  Device& addLaneDevice(bool readV2 = false, const std::function<void(Session&)>& configure = nullptr);
  // Serves `leg` on a task of its own (the primary lane without a connection
  // id); `served` answers whether that task still runs.
  std::shared_ptr<ScriptedLeg> serve(std::optional<support::Uuid> connID = std::nullopt);
  bool served(std::size_t index) const;
  // A primary lane leg that the engine's own lane loop opens and serves.
  std::shared_ptr<ScriptedLeg> engineLane();
  // One lane frame from the device, sealed under its lane key with `seq`.
  void sendLane(ScriptedLeg& leg, const Device& device, const std::string& plaintext, std::uint32_t seq);
  void sendFrame(ScriptedLeg& leg, pairing::RelayFrameHeader header, support::Bytes payload);
  // The lane frames the engine wrote for the device, opened.
  std::vector<LaneFrame> replies(const ScriptedLeg& leg, const Device& device) const;
  std::vector<std::string> texts(const ScriptedLeg& leg, const Device& device) const;

  support::Bytes laneKey(const Device& device) const;
  void settle() { road.settle(); }
  EngineCore& core() { return road.core(); }
  HandlerServices& slots() { return road.slots(); }
  RecordingLogSink& log() { return *road.h->log; }

  // The legs the engine's lane loop opens (declared before the road it builds).
  std::shared_ptr<FakeTransport> laneLegs = std::make_shared<FakeTransport>();
  AgentModelLane* lane = nullptr;  // set while the road builds the engine
  Road road;
  // Git facts reads as the lane hands them over; answered by `onGitFacts`
  // (none: no answer).
  std::vector<GitFactsRead> gitReads;
  std::function<support::Task<void>(GitFactsRead)> onGitFacts;

 private:
  std::vector<support::TaskHandle<void>> serving_;
  support::Uuid epoch_ = support::Uuid::random();
};

// A git facts request as a device writes it.
std::string gitFactsRequest(const std::string& requestID, std::optional<std::uint64_t> remainingMs = 60000,
                            const std::string& eco = "paseo");
// A thread catalog read.
std::string catalogRead(const std::string& requestID, std::optional<std::string> remainingMs = "60000");
// The field's text, or "<none>".
std::string fieldOf(const observability::LogRecord& record, const std::string& key);

}  // namespace lane_device
