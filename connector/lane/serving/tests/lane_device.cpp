/*
 * Plays the device side of the lane against a running engine, with legs held in memory. The road's
 * options wrap the harness transport and build the lane with its handlers; tests then add a
 * device, serve a leg, send sealed frames and open the replies. Both ends derive the lane key from
 * the same session key, connection ID and epoch, so devices have to come from addLaneDevice for
 * their frames to open. Serving tasks belong to LaneRoad and are cancelled when it goes.
 */
#include "connector/engine/lane_engine.h"
#include "connector/lane/serving/tests/lane_device.h"

#include "connector/handlers/handler_parts.h"
#include "connector/lane/core/creation_options_reads.h"
#include "connector/lane/reads/catalog_reads.h"
#include "connector/lane/reads/options_read_requests.h"
#include "pairing/agent_model_lane_wire.h"

namespace lane_device {

namespace LaneWire = pairing::AgentModelLaneWire;

namespace {

// The road's transport with an agent/model lane whose legs the test scripts.
class LaneTransport final : public RelayTransporting {
 public:
  // `inner` keeps carrying the main and device legs; `lanes` supplies only the agent/model legs.
  LaneTransport(std::shared_ptr<RelayTransporting> inner, std::shared_ptr<FakeTransport> lanes)
      : inner_(std::move(inner)), lanes_(std::move(lanes)) {}
  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override { return inner_->connectorLeg(); }
  bool supportsAgentModelLane() const override { return true; }
  // The engine is told that there is no read relay v2. Tests put data legs in place themselves by
  // passing a connection ID to serve.
  bool supportsReadRelayV2() const override { return false; }
  support::Task<std::shared_ptr<RelayLeg>> agentModelConnectorLeg() override {
    return lanes_->agentModelConnectorLeg();
  }
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override {
    return inner_->connectDevice(std::move(deviceID));
  }

 private:
  std::shared_ptr<RelayTransporting> inner_;
  std::shared_ptr<FakeTransport> lanes_;
};

// Called while LaneRoad is still being constructed, so `self` is only captured here. The closures
// keep that reference, which means the LaneRoad must not move while its engine lives.
RoadOptions laneRoadOptions(LaneRoad& self, std::shared_ptr<FakeTransport> lanes) {
  RoadOptions options;
  options.configure = [&self, lanes](Harness::Options& harness) {
    // The old transport is read before the assignment, so it becomes the inner one of the wrapper.
    harness.transport = std::make_shared<LaneTransport>(harness.transport, lanes);
    // `slots` is captured by value so that the closure does not depend on `harness` when the
    // engine calls it later.
    harness.laneReads = [&self, slots = harness.slots](EngineCore& core) {
      LaneReadHandlers handlers;
      handlers.catalog = makeCatalogReads(core);
      auto options =
          std::make_shared<CreationOptionsReads>(core.lane().weakSelf(), *slots.optionsReads, nullptr, nullptr);
      handlers.options = std::make_shared<const OptionsReadRequests>(core.lane(), *slots.readBudget, options);
      handlers.gitFacts = [&self](GitFactsRead read) -> support::Task<void> {
        // Recorded before answering, so a test sees the read even when no answer is scripted. The
        // copy is needed because the read is moved into onGitFacts.
        self.gitReads.push_back(read);
        if (self.onGitFacts) co_await self.onGitFacts(std::move(read));
      };
      auto made = std::make_unique<AgentModelLane>(core.lane(), *slots.readBudget, *slots.pairing, std::move(handlers));
      // A plain pointer for tests; the engine receives the ownership with the return value.
      self.lane = made.get();
      return made;
    };
  };
  return options;
}

}  // namespace

// Started in the body, when gitReads and onGitFacts, declared after `road`, exist for the reads to
// use.
LaneRoad::LaneRoad() : road(laneRoadOptions(*this, laneLegs)) { road.start(); }

std::shared_ptr<ScriptedLeg> LaneRoad::engineLane() {
  auto leg = std::make_shared<ScriptedLeg>();
  laneLegs->scriptLaneLeg([leg] { return leg; });
  // Returns only once the engine holds this very leg, so frames delivered afterwards reach its
  // loop.
  road.waitUntil([&] { return engine_fakes::EngineProbe(core()).agentModelLeg() == leg; });
  return leg;
}

// The tasks refer to the engine inside `road`. Settling after the cancellation lets them unwind
// while that engine still exists.
LaneRoad::~LaneRoad() {
  for (auto& task : serving_) task.cancel();
  road.settle();
}

support::Bytes LaneRoad::laneKey(const Device& device) const {
  return LaneWire::key(device.session.key.bytes(), device.session.connID, epoch_);
}

Device& LaneRoad::addLaneDevice(bool readV2, const std::function<void(Session&)>& configure) {
  return road.addDevice([&](Session& session) {
    session.agentModelKey = SessionKey(LaneWire::key(session.key.bytes(), session.connID, epoch_));
    session.projectReads = true;
    session.agentModelReady = true;
    session.agentModelReadV2 = readV2;
    session.agentModelBudgetSync = true;
    session.providerStatus = std::string(Session::negotiatedYes);
    session.readBudget = true;
    // Runs last, so a test can take back any of the defaults above, such as handshake or provider
    // status settings.
    if (configure) configure(session);
  });
}

std::shared_ptr<ScriptedLeg> LaneRoad::serve(std::optional<support::Uuid> connID) {
  auto leg = std::make_shared<ScriptedLeg>();
  EngineCore& engine = core();
  serving_.push_back(support::spawn(road.h->ioc.get_executor(), [&engine, leg, connID]() -> support::Task<void> {
    co_await engine.transports().serveAgentModelLeg(leg, connID);
  }));
  road.settle();
  return leg;
}

// The index counts serve calls from 0; legs from engineLane are not included. An index past the
// end throws.
bool LaneRoad::served(std::size_t index) const { return !serving_.at(index).isDone(); }

// Settling lets a refusal be checked right after the call. An answer that depends on later work
// still needs waitUntil.
void LaneRoad::sendFrame(ScriptedLeg& leg, pairing::RelayFrameHeader header, support::Bytes payload) {
  leg.deliver(RelayLegFrame{header, std::move(payload)});
  road.settle();
}

void LaneRoad::sendLane(ScriptedLeg& leg, const Device& device, const std::string& plaintext, std::uint32_t seq) {
  pairing::RelayFrameHeader header;
  header.connID = device.session.connID;
  header.seq = seq;
  // The frame has to travel with the header it was sealed under, since opening takes the header as
  // well.
  sendFrame(leg, header, LaneWire::seal(bytesOf(plaintext), header, LaneWire::Direction::request, laneKey(device)));
}

std::vector<LaneFrame> LaneRoad::replies(const ScriptedLeg& leg, const Device& device) const {
  std::vector<LaneFrame> out;
  for (const RelayLegFrame& frame : leg.sent()) {
    // A primary leg can carry several sessions. Frames of another session are skipped because this
    // device's key would not open them.
    if (frame.header.connID != device.session.connID) continue;
    out.push_back(LaneFrame{frame.header, textOf(LaneWire::open(frame.payload, frame.header,
                                                                LaneWire::Direction::response, laneKey(device)))});
  }
  return out;
}

std::vector<std::string> LaneRoad::texts(const ScriptedLeg& leg, const Device& device) const {
  std::vector<std::string> out;
  for (const LaneFrame& frame : replies(leg, device)) out.push_back(frame.text);
  return out;
}

// The arguments are pasted in without JSON escaping, so they must not contain quotes or
// backslashes.
std::string gitFactsRequest(const std::string& requestID, std::optional<std::uint64_t> remainingMs,
                            const std::string& eco) {
  std::string text = R"({"directory":"/repo","eco":")" + eco + R"(","kind":"gitFacts","machineID":"m1",)";
  if (remainingMs) text += R"("remainingMs":)" + std::to_string(*remainingMs) + ",";
  return text + R"("requestID":")" + requestID + R"(","v":1})";
}

// The budget is text and is inserted as it stands, so a test can also write a value that is not a
// number.
std::string catalogRead(const std::string& requestID, std::optional<std::string> remainingMs) {
  std::string text = R"({"eco":"paseo","kind":"threadCatalog",)";
  if (remainingMs) text += R"("remainingMs":)" + *remainingMs + ",";
  return text + R"("requestID":")" + requestID + R"(","v":1})";
}

std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
  const auto it = record.fields.find(key);
  // std::get throws if the field was not logged as a public value, so a change of its privacy
  // fails the test.
  return it == record.fields.end() ? "<none>" : std::get<observability::PublicValue>(it->second).text;
}

}  // namespace lane_device
