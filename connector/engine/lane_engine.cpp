/*
 * Puts the agent/model lane's view of the engine over the core: the calls forward to the core or
 * to a part looked up at the time of the call. Two go further: `held` turns this face into a
 * pointer that owns the engine, and `runCapsSection` carries the `withReadCaps` template across a
 * virtual call into the lane record's lock.
 */
#include "connector/engine/lane_engine.h"

#include "connector/engine/core_logging.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"

namespace varn::connector {

namespace {

class CoreLaneEngine final : public LoggingOverCore<LaneEngine> {
 public:
  explicit CoreLaneEngine(EngineCore& core) : LoggingOverCore(core) {}

  const std::shared_ptr<support::Clock>& sharedClock() const override { return core_.sharedClock(); }
  const support::Executor& executor() const override { return core_.executor(); }
  EngineSessionSections& sessions() override { return core_; }
  EngineSessions& deviceSessions() override { return core_; }
  EngineReplying& replying() override { return core_; }
  TransportScheduler& scheduler() override { return core_.scheduler(); }
  ConnectorTransports& transports() override { return core_.transports(); }
  OutboundSendOrder& outboundOrder() override { return core_.outboundOrder(); }
  CreationBindings& creation() override { return core_.creation(); }
  std::shared_ptr<HostPageCache> hostCache() override { return core_.hostCache(); }
  // The engine's notices are made after its lane: looked up at each probe.
  void writeGitFactsProbe(const git::GitFactsFacts& facts, std::string_view eco,
                          std::optional<std::string> corr) override {
    core_.notices().writeGitFactsProbe(facts, eco, std::move(corr));
  }
  bool usesCloudRelay() const override { return core_.usesCloudRelay(); }
  support::TaskHandle<void> launch(std::function<support::Task<void>()> body) override {
    return core_.launch(std::move(body));
  }
  // Shares the engine's ownership count but points at this face, so no separate count exists that
  // could delete the face. `weakSelf` therefore expires together with the engine. Once the
  // engine's last owner is gone, `shared_from_this` throws `std::bad_weak_ptr`.
  std::shared_ptr<LaneEngine> held() override { return std::shared_ptr<LaneEngine>(core_.shared_from_this(), this); }

 protected:
  // The caps are references to the counters in the lane's record, so a change made by the body is
  // a change to the engine's own counts. They must not be kept after the call, when the lock no
  // longer covers them.
  void runCapsSection(CapsCall call, void* body) override {
    core_.withAgentModelLeg([&](AgentModelLegState& lane) {
      LaneReadCaps caps{lane.reads, lane.projectReads};
      call(body, caps);
    });
  }
};

}  // namespace

std::unique_ptr<LaneEngine> laneEngine(EngineCore& core) { return std::make_unique<CoreLaneEngine>(core); }

}  // namespace varn::connector
