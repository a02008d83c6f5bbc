#pragma once
// What HTTPS action admission uses of the engine, and nothing more: its log
// and clock, the action pool, the delivery journal, the ecosystems' bridges,
// the count of handled commands, push control and the organisation-state
// store. Filled in connector/handlers/ over the engine; every call is
// thread-safe and takes the engine's locks for short sections only.

#include <functional>
#include <memory>
#include <string>

#include "connector/engine/engine_service.h"
#include "connector/model/ecosystem.h"
#include "pairing/push_control_wire.h"
#include "support/task.h"

namespace varn::connector {

class HostBridging;
class HTTPActionTasks;
class MessageDeliveryJournal;
class OrgStateStore;

class ActionEngine {
 public:
  virtual ~ActionEngine() = default;

  virtual EngineLogging& logging() = 0;
  // The engine's action pool; none refuses every action as a full pool does.
  virtual std::shared_ptr<HTTPActionTasks> actionTasks() = 0;
  // The delivery journal, when the engine keeps one.
  virtual std::shared_ptr<MessageDeliveryJournal> deliveryJournal() = 0;
  // The bridge registered for `eco`, or none.
  virtual std::shared_ptr<HostBridging> bridge(Ecosystem eco) = 0;
  // One more command whose receipt came back for it.
  virtual void countHandledCommand() = 0;
  // Push control for the device named `device` in push state; never throws
  // but for a cancellation.
  virtual support::Task<pairing::PushControlWire::Reply> executePushControl(
      pairing::PushControlWire::Request request, std::string device, std::function<bool()> authorized) = 0;
  // The organisation-state store the application installed, or none.
  virtual std::shared_ptr<OrgStateStore> orgStateStore() = 0;
};

}  // namespace varn::connector
