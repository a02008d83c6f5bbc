// The engine face HTTPS action admission works through (ActionEngine), over
// the engine, its action pool, its delivery journal, its bridges, push
// control and the organisation-state store the application installed.

#include <memory>
#include <utility>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/handlers/handler_parts.h"
#include "connector/keys/org_state_store.h"
#include "connector/mailbox/action_admission.h"
#include "connector/mailbox/action_engine.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/requests/push_control.h"

namespace varn::connector {

namespace {

// Most answers are fetched from the core at the moment of the call, so nothing is cached that a
// later change in the engine could make stale. The core and push control are held by plain
// reference and must outlive this object, while the task object is shared and stays alive with it.
class CoreActionEngine final : public ActionEngine {
 public:
  CoreActionEngine(EngineCore& core, PushControl& push, std::shared_ptr<HTTPActionTaskStopping> actions)
      : core_(core), push_(push), actions_(std::move(actions)) {}

  EngineLogging& logging() override { return core_; }
  // The object is stored under its stopping interface and cast across to the task interface here.
  // The result shares ownership with actions_, and is null when actions_ is empty or its object
  // does not also implement HTTPActionTasks.
  std::shared_ptr<HTTPActionTasks> actionTasks() override {
    return std::dynamic_pointer_cast<HTTPActionTasks>(actions_);
  }
  std::shared_ptr<MessageDeliveryJournal> deliveryJournal() override { return core_.messageDeliveryJournal(); }
  std::shared_ptr<HostBridging> bridge(Ecosystem eco) override { return core_.bridges().bridge(eco); }
  // The increment runs inside withState because the counter lives in the engine's EngineBox, not
  // in this adapter.
  void countHandledCommand() override {
    core_.withState([](EngineBox& box) { ++box.stats.commandsHandled; });
  }
  // The authorized check is passed on uncalled, so deciding when to ask it is left to push
  // control.
  support::Task<pairing::PushControlWire::Reply> executePushControl(pairing::PushControlWire::Request request,
                                                                    std::string device,
                                                                    std::function<bool()> authorized) override {
    return push_.executePushControl(std::move(request), std::move(device), std::move(authorized));
  }
  // The store is looked up on each call, so callers must handle null each time.
  std::shared_ptr<OrgStateStore> orgStateStore() override {
    // Only the file store says which entry won; another kind answers none.
    return std::dynamic_pointer_cast<OrgStateStore>(
        core_.setters().orgStateStore());
  }

 private:
  EngineCore& core_;
  PushControl& push_;
  const std::shared_ptr<HTTPActionTaskStopping> actions_;
};

}  // namespace

// services.push is dereferenced at once and must already be set.
std::shared_ptr<HTTPActionAdmitting> makeHTTPActionAdmission(EngineCore& core, const HandlerServices& services,
                                                             std::shared_ptr<HTTPCreationActions> creation,
                                                             std::shared_ptr<HTTPJournaledActions> journaled,
                                                             std::shared_ptr<HTTPHostSetupMutating> hostSetup,
                                                             std::shared_ptr<HTTPActionTaskStopping> actions) {
  return std::make_shared<HTTPActionAdmission>(
      std::make_shared<CoreActionEngine>(core, *services.push, std::move(actions)), std::move(creation),
      std::move(journaled), std::move(hostSetup));
}

}  // namespace varn::connector
