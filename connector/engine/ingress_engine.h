#pragma once
// What frame ingress (connector/ingress/) uses of the engine, and nothing
// more: its log and clock, sections on one device session, the response
// send's needs, the scheduler, the transports and the hello serializer,
// device pairing, the creation sources, the resync stream, the app states,
// the organisation state store, the relay transport, the lane's first
// attempt, tasks and the engine's life. Filled here over the engine
// (`ingressEngine`); every call is thread-safe and takes the engine's locks
// for short sections only.

#include <functional>
#include <memory>
#include <string>

#include "connector/engine/engine_service.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class ConnectorTransports;
class CreationSourcing;
class EngineCore;
class EnginePairing;
class HelloSerializer;
class OrgStateStoring;
class RelayTransporting;
class TransportScheduler;

class IngressEngine : public EngineLogging {
 public:
  virtual EngineSessionSections& sessions() = 0;
  virtual EngineReplying& replying() = 0;
  virtual TransportScheduler& scheduler() = 0;
  virtual ConnectorTransports& transports() = 0;
  virtual HelloSerializer& hellos() = 0;
  // Asked at each use: the pairing is made after the ingress.
  virtual EnginePairing& pairing() = 0;
  // The creation source bound to the ecosystem, or none.
  virtual std::shared_ptr<CreationSourcing> creationSource(Ecosystem eco) = 0;
  virtual void publishResync(ResyncSignal signal) = 0;
  // The app state the device of `connID` reported (push's visibility).
  virtual void setAppState(const support::Uuid& connID, std::string state) = 0;
  // The installed organisation state store, or none.
  virtual std::shared_ptr<OrgStateStoring> orgStateStore() = 0;
  // The engine's relay transport, or none.
  virtual std::shared_ptr<RelayTransporting> transport() = 0;
  // The agent/model lane was tried once (it may have failed).
  virtual bool agentLaneTried() = 0;
  // Forgets that the hello attempt ended.
  virtual void forgetEndedHello(const support::Uuid& attempt) = 0;
  // A task the engine's stop neither tracks nor waits for.
  virtual void launch(std::function<support::Task<void>()> body) = 0;
  // Locked, it holds the engine and so this face and the ingress, which the
  // engine owns.
  virtual std::weak_ptr<void> lifetime() = 0;
};

// The face over `core`, which outlives it.
std::unique_ptr<IngressEngine> ingressEngine(EngineCore& core);

}  // namespace varn::connector
