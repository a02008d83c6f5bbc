/*
 * Supplies the makers an engine runs to build its request handling, and gathers them in one
 * `EngineParts` record. Most makers are closures that run only when the engine calls them with
 * itself, and those that need shared services capture a `HandlerServices` copy and read its slots
 * at that moment. The service makers therefore have to run first and fill the slots, after which
 * the component makers can dereference them. Frame ingress and the lane reads also need the host
 * page cache to exist already, since they fetch the concrete cache from the engine while they are
 * being built.
 */
#include "connector/handlers/handler_parts.h"

#include <stdexcept>
#include <utility>

#include "connector/engine/components/https_relay_operations.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/lane_engine.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/handlers/device_request_table.h"
#include "connector/handlers/engine_request_handlers.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/response_send.h"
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
#include "connector/handlers/mailbox_faces.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/pairing/pairing_book.h"
#include "connector/requests/push_control.h"
#include "connector/requests/paseo_plan_writes.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/timeline_streams.h"

namespace varn::connector {

std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCacheMaker() {
  return [](EngineCore& core, const HostPageCacheConfig& config) -> std::shared_ptr<HostPageCache> {
    // The concrete type matters: `concreteHostPageCache` casts the engine's cache back to
    // `PageCache`, so another `HostPageCache` here would make the ingress and lane read makers
    // throw.
    return std::make_shared<PageCache>(core.executor(), core.clock(), config);
  };
}

EngineParts::Make<FrameIngress> ingressMaker(HandlerServices services) {
  // The record is captured by value, and copies share their slots, so this closure sees services
  // that are filled in after it was made.
  return EngineFrameIngress::maker(
      services.pairing, [services](EngineCore& core) -> std::unique_ptr<DeviceRequestHandlers> {
        // `*services.optionsReads` is dereferenced here, inside the inner closure, because the
        // slot is still empty while `ingressMaker` runs.
        return std::make_unique<DeviceRequestTable>(
            core, services, makeCreationOptionsReads(core, *services.optionsReads), concreteHostPageCache(core));
      });
}

EngineParts::Make<RequestHandlers> requestHandlersMaker() {
  return [](EngineCore& core) -> std::unique_ptr<RequestHandlers> { return std::make_unique<EngineRequestHandlers>(core); };
}

EngineParts::Make<LaneReads> laneReadsMaker(HandlerServices services) {
  // The same creation-options work and read budget go to every lane reads object this closure
  // builds, because they come from the shared slots; the catalog, options and git facts readers
  // are new for each call.
  return [services = std::move(services)](EngineCore& core) -> std::unique_ptr<LaneReads> {
    LaneReadHandlers handlers;
    handlers.catalog = makeCatalogReads(core);
    handlers.options = std::make_shared<const OptionsReadRequests>(
        core.lane(), *services.readBudget, makeCreationOptionsReads(core, *services.optionsReads));
    std::shared_ptr<const GitFactsReads> gitFacts = makeGitFactsReads(core, concreteHostPageCache(core));
    // The closure owns a share of the git facts reads, so they live as long as the handler record
    // that `AgentModelLane` takes over, without a separate owner.
    handlers.gitFacts = [gitFacts](GitFactsRead read) { return gitFacts->handleGitFactsRequest(std::move(read)); };
    return std::make_unique<AgentModelLane>(core.lane(), *services.readBudget, *services.pairing, std::move(handlers));
  };
}

namespace {

// Lane reads that hold replies of their own: `facesOf(core, replies)` and
// `rest` make them.
template <class Reads, class FacesOf, class... Rest>
std::shared_ptr<const Reads> withOwnReplies(EngineCore& core, FacesOf facesOf, Rest... rest) {
  // Member order is a rule here. `reads` is built from faces that were handed a reference to
  // `replies`, so `replies` must be declared first: it is then constructed before `reads` and
  // destroyed after it.
  struct Held {
    // The parameters are references to the by-value arguments of `withOwnReplies`, so moving out
    // of `rest` empties only that function's copies and never a variable of its caller.
    Held(EngineCore& core, FacesOf& facesOf, Rest&... rest)
        : replies(core), reads(facesOf(core.lane(), replies), std::move(rest)...) {}
    EngineReplies replies;
    Reads reads;
  };
  // `make_shared` constructs `Held` in its final place. That keeps the address of `replies`, which
  // the faces were given, the same for the whole life of the object.
  auto held = std::make_shared<const Held>(core, facesOf, rest...);
  // This is the aliasing constructor: the result points at `reads` but shares ownership of the
  // whole `Held`. A caller that keeps only the `Reads` pointer thus keeps `replies` alive too.
  return std::shared_ptr<const Reads>(held, &held->reads);
}

}  // namespace

std::shared_ptr<const CatalogReads> makeCatalogReads(EngineCore& core) {
  return withOwnReplies<CatalogReads>(core, catalogReadFaces);
}

std::shared_ptr<const GitFactsReads> makeGitFactsReads(EngineCore& core, std::shared_ptr<GitFactsPages> pages) {
  return withOwnReplies<GitFactsReads>(core, gitFactsReadFaces, std::move(pages));
}

HistoryRequests::HistorySourceOf installedHistorySources(EngineCore& core) {
  // The engine is captured by reference, so the returned function must not be called after the
  // engine is gone. The same holds for the two functions below.
  return [&core](Ecosystem eco) { return core.setters().historySource(eco); };
}

PaneRequests::PaneServerOf installedPaneServer(EngineCore& core) {
  return [&core] { return core.setters().herdrPaneServer(); };
}

ProvisioningRequests::Handlers installedProvisioning(EngineCore& core) {
  return ProvisioningRequests::Handlers{[&core] { return core.setters().provisioningHandler(); },
                                        [&core] { return core.setters().authCredentialHandler(); }};
}

std::function<std::shared_ptr<HTTPActionTaskStopping>(int capacity)> httpActionTasksMaker(support::Executor executor) {
  return [executor = std::move(executor)](int capacity) -> std::shared_ptr<HTTPActionTaskStopping> {
    // `executor` is copied, not moved, because the closure can be called more than once, and each
    // call makes a separate holder with its own capacity.
    return std::make_shared<HTTPActionTasks>(executor, static_cast<std::size_t>(capacity));
  };
}

std::function<std::unique_ptr<HTTPSRelayOperations>(EngineCore&, const HTTPActionPools&)> httpsOperationsMaker(
    HandlerServices services) {
  // The road is built from its inner end outwards: action admission first, then operation
  // admission that hands actions to it, then the supervisor that feeds operation admission.
  // Actions run in `pools.actions` and git uploads in `pools.uploads`, so neither uses up the
  // capacity of the other; the supervisor receives both pools.
  return [services = std::move(services)](EngineCore& core,
                                          const HTTPActionPools& pools) -> std::unique_ptr<HTTPSRelayOperations> {
    std::shared_ptr<HTTPActionAdmitting> actions =
        makeHTTPActionAdmission(core, services, makeHTTPCreationActions(core), makeHTTPJournaledActions(core, services),
                                makeHTTPHostSetupMutation(core, services), pools.actions);
    return makeHTTPSMailboxSupervisor(
        core, services,
        makeHTTPOperationAdmission(core, services, std::move(actions), makeHTTPReadWorks(core, services),
                                   pools.uploads),
        pools);
  };
}

// Only records makers; no service is built here. The read mailbox must stay behind the pairing
// book and the creation-options work, because its engine face dereferences both slots in its
// constructor.
void fillHandlerParts(EngineParts& parts, const HandlerServices& services) {
  // In the order their users need them: the book first, push control after
  // the peer operations, which read it only when asked.
  parts.services = {services.timelineStreams.filledBy(timelineStreamsMaker()),
                    services.hostSetup.filledBy(hostSetupMaker()),
                    services.pairing.filledBy(PairingBook::maker()),
                    services.paseoPlanWrites.filledBy(PaseoPlanWrites::maker()),
                    services.optionsReads.filledBy(CreationOptionsReadWork::maker()),
                    services.readBudget.filledBy(LaneReadBudget::maker()),
                    services.readMailbox.filledBy(readMailboxMaker(services)),
                    services.peer.filledBy(PeerOperations::maker(
                        {services.pairing, services.paseoPlanWrites, services.push.face<IrohPushControl>()})),
                    services.push.filledBy(PushControl::maker(services.pairing))};
  // The `get()` calls wait inside a closure because the slots are empty while this function runs.
  // The pairing book is listed twice since it fills two separate fields of the face record.
  parts.serviceFaces = [services] {
    return EngineServiceFaces{services.peer.get(),    services.push.get(),
                              services.readBudget.get(), services.pairing.get(),
                              services.pairing.get(),  services.timelineStreams.get(),
                              services.hostSetup.get()};
  };
  parts.hostPageCache = hostPageCacheMaker();
  parts.ingress = ingressMaker(services);
  parts.requestHandlers = requestHandlersMaker();
  parts.laneReads = laneReadsMaker(services);
  parts.pairing = pairingMaker(services);
  parts.terminalSessions = terminalSessionsMaker(services);
  parts.httpsOperations = httpsOperationsMaker(services);
}

std::shared_ptr<PageCache> concreteHostPageCache(EngineCore& core) {
  // The cast gives null both for an engine without a cache and for a cache of another type, so the
  // one check below covers both cases.
  auto cache = std::dynamic_pointer_cast<PageCache>(core.hostCache());
  if (!cache) {
    throw std::invalid_argument("the production request handlers need the engine built with the host page cache");
  }
  return cache;
}

std::shared_ptr<const CreationOptionsReads> makeCreationOptionsReads(EngineCore& core, CreationOptionsReadWork& work) {
  std::shared_ptr<PageCache> cache = concreteHostPageCache(core);
  // The one cache is passed for two parameters. Ingress, the lane reads and the mailbox face each
  // get a reads object of their own from here, but all of them share the engine's cache and the
  // same `work`.
  return std::make_shared<const CreationOptionsReads>(core.lane().weakSelf(), work, cache, cache);
}

}  // namespace varn::connector
