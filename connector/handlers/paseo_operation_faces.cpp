// The engine's face for the HTTPS road's Paseo read works and journaled
// actions (connector/mailbox/paseo_operations_engine.h), over the engine's
// own Paseo answers, its bridges, journal and clock. Holds the engine weakly.
#include <memory>
#include <utility>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/host_bridging.h"
#include "connector/handlers/handler_parts.h"
#include "connector/mailbox/http_journaled_replies.h"
#include "connector/mailbox/http_paseo_read_works.h"
#include "connector/mailbox/paseo_operations_engine.h"
#include "connector/requests/paseo_plan_modes.h"
#include "connector/requests/paseo_session_settings.h"
#include "store/tolm_store.h"

namespace varn::connector {

namespace {

namespace plan = domain::PaseoPlanModeWire;
namespace thinking = domain::PaseoThinkingWire;
namespace tier = domain::PaseoServiceTierWire;
namespace model = domain::PaseoSessionModelWire;

// Each call locks the engine for its own duration and has a fixed answer for when it is gone, so a
// work that outlasts the engine gets a reply instead of touching a dead object.
class CorePaseoOperationsEngine final : public PaseoOperationsEngine {
 public:
  // The services are the engine's, used only while `core_` locks.
  CorePaseoOperationsEngine(EngineCore& core, const HandlerServices& services)
      : core_(core.weak_from_this()),
        clock_(core.sharedClock()),
        planWrites_(&*services.paseoPlanWrites),
        book_(&*services.pairing) {}

  // A snapshot only: the engine may go away right after it, which is why the other methods lock
  // for themselves and do not rely on this answer.
  bool alive() override { return !core_.expired(); }

  // `core` stays locked across the await, so the engine and the plan writes and pairing book that
  // belong to it remain valid until the response is made.
  support::Task<plan::Response> planModeResponse(plan::Request request, std::string device,
                                                 Authorized authorized) override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    if (!core) co_return plan::Response(request, plan::Outcome::unsupported);
    // The temporary `PaseoPlanModes` lives to the end of this statement, and so through the whole
    // await.
    co_return co_await PaseoPlanModes({*core, *core, core->bridges()}, *planWrites_, book_)
        .paseoPlanHTTPResponse(std::move(request), std::move(device), false, std::move(authorized));
  }
  // The three setting calls that follow work alike: with the engine gone they answer `unavailable`
  // for the same request, otherwise they await the engine's session settings while holding it.
  support::Task<thinking::Response> thinkingResponse(thinking::Request request, Authorized authorized) override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    if (!core) co_return thinking::Response(request, thinking::Outcome::unavailable);
    co_return co_await paseoSessionSettings(*core).paseoThinkingResponse(std::move(request), std::move(authorized));
  }
  support::Task<tier::Response> serviceTierResponse(tier::Request request, Authorized authorized) override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    if (!core) co_return tier::Response(request, tier::Outcome::unavailable);
    co_return co_await paseoSessionSettings(*core).paseoServiceTierResponse(std::move(request), std::move(authorized));
  }
  support::Task<model::Response> sessionModelResponse(model::Request request, Authorized authorized) override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    if (!core) co_return model::Response(request, model::Outcome::unavailable);
    co_return co_await paseoSessionSettings(*core).paseoSessionModelResponse(std::move(request), std::move(authorized));
  }
  // With the engine gone the answer is `unknown`, unlike the `unavailable` of
  // `sessionModelResponse`: a receipt asks about an earlier change, and nothing can be said of its
  // result here.
  support::Task<model::Response> sessionModelReceipt(model::Request request, std::string device,
                                                     Authorized authorized) override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    if (!core) co_return model::Response(request, model::Outcome::unknown);
    co_return co_await paseoSessionSettings(*core).paseoSessionModelReceipt(std::move(request), std::move(device),
                                                                            std::move(authorized));
  }

  // Null either when the engine is gone or when it has no Paseo bridge; callers cannot tell the
  // two apart and must check before use.
  std::shared_ptr<store::TolmStore> paseoStore() override {
    const std::shared_ptr<HostBridging> found = bridge(Ecosystem::paseo);
    return found ? found->timelineStore() : nullptr;
  }
  bool paseoEnabled() override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    if (!core) return false;
    return core->switchedOn(Ecosystem::paseo);
  }

  // The returned pointer shares ownership, so a journal obtained here stays valid even if the
  // engine ends afterwards.
  std::shared_ptr<MessageDeliveryJournal> journal() override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    return core ? core->messageDeliveryJournal() : nullptr;
  }
  support::Clock& clock() override { return *clock_; }
  std::shared_ptr<HostBridging> bridge(Ecosystem eco) override {
    const std::shared_ptr<EngineCore> core = core_.lock();
    return core ? core->bridges().bridge(eco) : nullptr;
  }
  // Counting and logging are silently skipped once the engine is gone.
  void countCommandHandled() override {
    if (const std::shared_ptr<EngineCore> core = core_.lock()) {
      core->withState([](EngineBox& box) { ++box.stats.commandsHandled; });
    }
  }
  void logCaught(std::string_view where, const std::exception_ptr& error) override {
    if (const std::shared_ptr<EngineCore> core = core_.lock()) core->logCaught(where, error);
  }

 private:
  const std::weak_ptr<EngineCore> core_;
  const std::shared_ptr<support::Clock> clock_;  // outlives the engine for a work under way
  // Plain pointers into the engine's services: valid only while `core_` can be locked, so do not
  // use them before taking that lock.
  PaseoPlanWrites* const planWrites_;
  PairingBook* const book_;
};

}  // namespace

// Reads the services at once, so the plan writes and the pairing book must be in their slots
// before this is called.
std::shared_ptr<PaseoOperationsEngine> makePaseoOperationsEngine(EngineCore& core, const HandlerServices& services) {
  return std::make_shared<CorePaseoOperationsEngine>(core, services);
}

// Builds a face of its own, as `makeHTTPJournaledActions` does. The two share no object made here,
// only the engine, clock and services beneath.
std::shared_ptr<HTTPReadWorks> makeHTTPReadWorks(EngineCore& core, const HandlerServices& services) {
  return std::make_shared<HTTPPaseoReadWorks>(makePaseoOperationsEngine(core, services));
}

std::shared_ptr<HTTPJournaledActions> makeHTTPJournaledActions(EngineCore& core, const HandlerServices& services) {
  return std::make_shared<HTTPJournaledReplies>(makePaseoOperationsEngine(core, services));
}

}  // namespace varn::connector
