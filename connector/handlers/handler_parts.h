#pragma once
// The makers that put production request handling into an engine
// (`EngineParts`): the concrete host page cache, frame ingress over the
// production handler table (`DeviceRequestTable`), the engine's
// `RequestHandlers` (`EngineRequestHandlers`) and its agent/model lane.
//
// The engine makes its host page cache before its components, so the
// component makers find the concrete cache behind `EngineCore::hostCache()`
// (`concreteHostPageCache`); the options reads run on it directly. The
// makers that take a `HandlerServices` hand what they build the services of
// that record, which the engine made first (handler_services.h).

#include <memory>

#include "connector/engine/engine_config.h"
#include "connector/handlers/handler_services.h"
#include "connector/requests/history_requests.h"
#include "connector/requests/pane_requests.h"
#include "connector/requests/provisioning_requests.h"
#include "support/task.h"

namespace varn::connector {

class PageCache;
class CatalogReads;
class GitFactsPages;
class GitFactsReads;
class CreationOptionsReads;
class HTTPActionAdmitting;
class HTTPCreationActions;
class HTTPHostSetupMutating;
class HTTPJournaledActions;
class HTTPOperationAdmitting;
class HTTPReadWorks;
class PaseoOperationsEngine;

// The engine's host page cache: a `PageCache` on the engine's
// executor and clock.
std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCacheMaker();

// Frame ingress whose routing calls a `DeviceRequestTable` of the engine.
EngineParts::Make<FrameIngress> ingressMaker(HandlerServices services);

// `EngineRequestHandlers` of the engine.
EngineParts::Make<RequestHandlers> requestHandlersMaker();

// The engine's `LaneReads`: the agent/model lane (`AgentModelLane`)
// over the thread catalog, options and git facts reads of the engine's
// concrete cache.
EngineParts::Make<LaneReads> laneReadsMaker(HandlerServices services);

// The engine's holders of HTTPS action and upload tasks: git operations'
// `HTTPActionTasks` on `executor`.
std::function<std::shared_ptr<HTTPActionTaskStopping>(int capacity)> httpActionTasksMaker(support::Executor executor);

// The engine's HTTPS mailbox supervisor (`HTTPSMailboxSupervisor`, over the
// engine's consumer id, the read mailbox's lane loops and the action pools),
// handing each claimed operation to `admission`.
std::unique_ptr<HTTPSRelayOperations> makeHTTPSMailboxSupervisor(EngineCore& core, const HandlerServices& services,
                                                                 std::shared_ptr<HTTPOperationAdmitting> admission,
                                                                 const HTTPActionPools& pools);
// Operation admission of the HTTPS operation road over the engine, handing
// actions to `actions` and offering fresh reads to `reads` after the archive
// read, its git uploads running in `uploads` (operation_admission_faces.cpp).
// Throws std::invalid_argument for a missing stage.
std::shared_ptr<HTTPOperationAdmitting> makeHTTPOperationAdmission(EngineCore& core, const HandlerServices& services,
                                                                   std::shared_ptr<HTTPActionAdmitting> actions,
                                                                   std::shared_ptr<HTTPReadWorks> reads,
                                                                   std::shared_ptr<HTTPActionTaskStopping> uploads);

// The HTTPS operation road's Paseo read works (the four Paseo settings,
// workspace files, git diffs: `HTTPPaseoReadWorks`) and its journaled turn
// interrupt and Paseo setting changes (`HTTPJournaledReplies`), over the
// engine's face `PaseoOperationsEngine`, which holds the engine weakly.
std::shared_ptr<PaseoOperationsEngine> makePaseoOperationsEngine(EngineCore& core, const HandlerServices& services);
std::shared_ptr<HTTPReadWorks> makeHTTPReadWorks(EngineCore& core, const HandlerServices& services);
std::shared_ptr<HTTPJournaledActions> makeHTTPJournaledActions(EngineCore& core, const HandlerServices& services);

// The HTTPS operation road put together over the engine's two action pools:
// the mailbox supervisor over operation admission, which hands actions to
// action admission (with the creation, journaled and host-setup branches)
// and reads to the Paseo read works.
std::function<std::unique_ptr<HTTPSRelayOperations>(EngineCore&, const HTTPActionPools&)> httpsOperationsMaker(
    HandlerServices services);

// Sets the four component makers above, device pairing (pairing_faces.h),
// the device streams and the HTTPS operation road in `parts`, and the
// services they use (and the local peer interface, `PeerOperations`): the
// pairing book, the Paseo plan writes, the lane's creation-options read
// work and read budget, the HTTPS read mailbox and push control, each kept
// in its slot of `services`.
void fillHandlerParts(EngineParts& parts, const HandlerServices& services = {});

// The engine's thread catalog and git facts reads, with replies of their
// own.
std::shared_ptr<const CatalogReads> makeCatalogReads(EngineCore& core);
std::shared_ptr<const GitFactsReads> makeGitFactsReads(EngineCore& core, std::shared_ptr<GitFactsPages> pages);

// What the application installed in the engine's setters, read at each call:
// the handlers that answer with them are made before the setters are.
HistoryRequests::HistorySourceOf installedHistorySources(EngineCore& core);
PaneRequests::PaneServerOf installedPaneServer(EngineCore& core);
ProvisioningRequests::Handlers installedProvisioning(EngineCore& core);

// The engine's cache as the concrete cache `hostPageCacheMaker` made. Throws
// std::invalid_argument when the engine was built with another cache.
std::shared_ptr<PageCache> concreteHostPageCache(EngineCore& core);

// The HTTPS operation road's thread-creation actions over the engine's
// creation sources and fence, and its host-setup mutation over the engine's
// delivery journal, key store, host-setup state and handlers
// (operation_action_faces.cpp). The engine must outlive them.
std::shared_ptr<HTTPCreationActions> makeHTTPCreationActions(EngineCore& core);
std::shared_ptr<HTTPHostSetupMutating> makeHTTPHostSetupMutation(EngineCore& core, const HandlerServices& services);

// The creation options reads over the engine's concrete cache and its read
// work.
std::shared_ptr<const CreationOptionsReads> makeCreationOptionsReads(EngineCore& core, CreationOptionsReadWork& work);

// HTTPS action admission (`HTTPActionAdmission`) over the action pool
// `actions` and the engine's delivery journal, bridges, push control and
// organisation-state store, handing thread creation, the journaled interrupt
// and Paseo settings, and host setup to the three given
// (handlers/action_faces.cpp).
std::shared_ptr<HTTPActionAdmitting> makeHTTPActionAdmission(EngineCore& core, const HandlerServices& services,
                                                             std::shared_ptr<HTTPCreationActions> creation,
                                                             std::shared_ptr<HTTPJournaledActions> journaled,
                                                             std::shared_ptr<HTTPHostSetupMutating> hostSetup,
                                                             std::shared_ptr<HTTPActionTaskStopping> actions);

}  // namespace varn::connector
