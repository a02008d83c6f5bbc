// The engine face the HTTPS mailbox supervisor works through
// (SupervisorEngine): the engine's log, clock, consumer id and random draw,
// the relay client's sessions, the read mailbox's lane loops and the
// engine's action and upload pools.

#include <stdexcept>
#include <utility>

#include "connector/engine/contracts/http_action_tasks.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/mailbox_faces.h"
#include "connector/mailbox/mailbox_supervisor.h"
#include "connector/mailbox/operation_road.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/mailbox/supervisor_engine.h"

namespace varn::connector {

namespace {

// Holds the engine and the read mailbox by reference, so both must outlive the supervisor; the
// pools are kept in its own copy.
class CoreSupervisorEngine final : public SupervisorEngine {
 public:
  CoreSupervisorEngine(EngineCore& core, HTTPSReadMailbox& reads, HTTPActionPools pools)
      : core_(core), reads_(reads), pools_(std::move(pools)) {}

  EngineLogging& logging() override { return core_; }
  support::Uuid httpConsumer() override { return core_.httpConsumer(); }
  double random() override { return core_.random(); }
  // The text names who needs the sessions and is passed on to `relayServiceSessions`.
  std::shared_ptr<relay::RelaySessions> relaySessions() override {
    return relayServiceSessions(core_, "the HTTPS mailboxes");
  }
  support::Task<void> runHTTPReads(HTTPReadCloud cloud) override { return reads_.runHTTPReads(std::move(cloud)); }
  // Stops the pools one after the other: the uploads are told to stop only once the action pool
  // has finished stopping. Either pool may be absent and is then skipped.
  support::Task<void> stopActionPools() override {
    if (pools_.actions) co_await pools_.actions->stop();
    if (pools_.uploads) co_await pools_.uploads->stop();
  }

 private:
  EngineCore& core_;
  HTTPSReadMailbox& reads_;
  const HTTPActionPools pools_;
};

}  // namespace

// The read mailbox is dereferenced here, so its slot must be filled beforehand. The supervisor
// shares ownership of the face and takes over the admission pointer it is given.
std::unique_ptr<HTTPSRelayOperations> makeHTTPSMailboxSupervisor(EngineCore& core, const HandlerServices& services,
                                                                 std::shared_ptr<HTTPOperationAdmitting> admission,
                                                                 const HTTPActionPools& pools) {
  return std::make_unique<HTTPSMailboxSupervisor>(
      std::make_shared<CoreSupervisorEngine>(core, *services.readMailbox, pools), std::move(admission));
}

}  // namespace varn::connector
