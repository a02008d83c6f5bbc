#include "connector/handlers/handler_parts.h"

#include <stdexcept>
#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/handlers/device_request_table.h"
#include "connector/handlers/engine_request_handlers.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/lane/core/creation_options_read_work.h"
#include "connector/peer/peer_operations.h"
#include "connector/lane/core/creation_options_reads.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/lane/reads/catalog_reads.h"
#include "connector/lane/reads/git_facts_reads.h"
#include "connector/lane/reads/options_read_requests.h"
#include "connector/lane/serving/agent_model_lane.h"
#include "connector/page_cache/page_cache.h"
#include "connector/handlers/pairing_faces.h"
#include "connector/handlers/stream_parts.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/pairing/pairing_book.h"
#include "connector/requests/push_control.h"
#include "connector/requests/paseo_plan_writes.h"

namespace varn::connector {

std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCacheMaker() {
  return [](EngineCore& core, const HostPageCacheConfig& config) -> std::shared_ptr<HostPageCache> {
    return std::make_shared<PageCache>(core.executor(), core.clock(), config);
  };
}

EngineParts::Make<FrameIngress> ingressMaker() {
  return EngineFrameIngress::maker([](EngineCore& core) -> std::unique_ptr<DeviceRequestHandlers> {
    return std::make_unique<DeviceRequestTable>(core, makeCreationOptionsReads(core), concreteHostPageCache(core));
  });
}

EngineParts::Make<RequestHandlers> requestHandlersMaker() {
  return [](EngineCore& core) -> std::unique_ptr<RequestHandlers> {
    return std::make_unique<EngineRequestHandlers>(core);
  };
}

EngineParts::Make<LaneReads> laneReadsMaker() {
  return [](EngineCore& core) -> std::unique_ptr<LaneReads> {
    LaneReadHandlers handlers;
    handlers.catalog = std::make_shared<const CatalogReads>(core);
    handlers.options = std::make_shared<const OptionsReadRequests>(core, makeCreationOptionsReads(core));
    auto gitFacts = std::make_shared<const GitFactsReads>(core, concreteHostPageCache(core));
    handlers.gitFacts = [gitFacts](GitFactsRead read) { return gitFacts->handleGitFactsRequest(std::move(read)); };
    return std::make_unique<AgentModelLane>(core, std::move(handlers));
  };
}

std::function<std::shared_ptr<HTTPActionTaskStopping>(int capacity)> httpActionTasksMaker(support::Executor executor) {
  return [executor = std::move(executor)](int capacity) -> std::shared_ptr<HTTPActionTaskStopping> {
    return std::make_shared<HTTPActionTasks>(executor, static_cast<std::size_t>(capacity));
  };
}

EngineParts::Make<HTTPSRelayOperations> httpsOperationsMaker() {
  return [](EngineCore& core) -> std::unique_ptr<HTTPSRelayOperations> {
    std::shared_ptr<HTTPActionAdmitting> actions = makeHTTPActionAdmission(
        core, makeHTTPCreationActions(core), makeHTTPJournaledActions(core), makeHTTPHostSetupMutation(core));
    return makeHTTPSMailboxSupervisor(core, makeHTTPOperationAdmission(core, std::move(actions), makeHTTPReadWorks(core)));
  };
}

void fillHandlerParts(EngineParts& parts) {
  parts.services = {PairingBook::maker(), PaseoPlanWrites::maker(), CreationOptionsReadWork::maker(),
                    LaneReadBudget::maker(), HTTPSReadMailbox::maker(),
                    PeerOperations::maker(), PushControl::maker()};
  parts.hostPageCache = hostPageCacheMaker();
  parts.ingress = ingressMaker();
  parts.requestHandlers = requestHandlersMaker();
  parts.laneReads = laneReadsMaker();
  parts.pairing = pairingMaker();
  parts.timelineStreams = timelineStreamsMaker();
  parts.homeWatchStarts = homeWatchStartsMaker();
  parts.hostSetup = hostSetupMaker();
  parts.terminalSessions = terminalSessionsMaker();
  parts.httpsOperations = httpsOperationsMaker();
}

std::shared_ptr<PageCache> concreteHostPageCache(EngineCore& core) {
  auto cache = std::dynamic_pointer_cast<PageCache>(core.hostCache());
  if (!cache) {
    throw std::invalid_argument("the production request handlers need the engine built with the host page cache");
  }
  return cache;
}

std::shared_ptr<const CreationOptionsReads> makeCreationOptionsReads(EngineCore& core) {
  std::shared_ptr<PageCache> cache = concreteHostPageCache(core);
  return std::make_shared<const CreationOptionsReads>(core.weak_from_this(), cache, cache);
}

}  // namespace varn::connector
