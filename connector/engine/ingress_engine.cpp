/*
 * Gives frame ingress its view of the engine by forwarding to the core, which itself serves as the
 * session sections and the reply face, or to a part the core hands out at the moment of the call.
 * The adapter adds no state of its own, so it is no use once the core is gone; work that may run
 * later locks `lifetime` first.
 */
#include "connector/engine/ingress_engine.h"

#include "connector/engine/creation_bindings.h"
#include "connector/engine/core_logging.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_state.h"
#include "connector/push/push_desk.h"

namespace varn::connector {

namespace {

class CoreIngressEngine final : public LoggingOverCore<IngressEngine> {
 public:
  explicit CoreIngressEngine(EngineCore& core) : LoggingOverCore(core) {}

  EngineSessionSections& sessions() override { return core_; }
  EngineReplying& replying() override { return core_; }
  TransportScheduler& scheduler() override { return core_.scheduler(); }
  ConnectorTransports& transports() override { return core_.transports(); }
  HelloSerializer& hellos() override { return core_.helloSerializer(); }
  EnginePairing& pairing() override { return core_.pairing(); }
  std::shared_ptr<CreationSourcing> creationSource(Ecosystem eco) override { return core_.creation().source(eco); }
  void publishResync(ResyncSignal signal) override { core_.publishResync(std::move(signal)); }
  void setAppState(const support::Uuid& connID, std::string state) override {
    core_.push().setAppState(connID, std::move(state));
  }
  std::shared_ptr<OrgStateStoring> orgStateStore() override { return core_.setters().orgStateStore(); }
  std::shared_ptr<RelayTransporting> transport() override { return core_.transport(); }
  // Reads the flag inside the lane record's section and hands out a copy, which may be out of date
  // once the section ends.
  bool agentLaneTried() override {
    return core_.withAgentModelLeg([](AgentModelLegState& lane) { return lane.firstAttemptResolved; });
  }
  // Erasing an attempt that is not recorded changes nothing, so a second call has no effect.
  void forgetEndedHello(const support::Uuid& attempt) override {
    core_.withState([&](EngineBox& box) { box.endedHellos.erase(attempt); });
  }
  void launch(std::function<support::Task<void>()> body) override { core_.launch(std::move(body)); }
  std::weak_ptr<void> lifetime() override { return core_.weak_from_this(); }

};

}  // namespace

std::unique_ptr<IngressEngine> ingressEngine(EngineCore& core) { return std::make_unique<CoreIngressEngine>(core); }

}  // namespace varn::connector
