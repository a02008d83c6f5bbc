// Request routing: the session check, the kind peek, the routes taken before
// decoding, the decode, and the dispatch of each decoded case to the handler
// table or to the answers routing gives itself.

#include <nlohmann/json.hpp>

#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/contracts/app_services.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/engine_state.h"
#include "connector/ingress/creation_sources.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/response_send.h"
#include "connector/model/creation_configuration_wire.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/push/push_desk.h"
#include "pairing/paseo_plan_mode_wire.h"
#include "support/error_description.h"
#include "support/json_codec.h"
#include "support/visit.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace ingress_detail;
namespace request = DataPlaneCodec::request;

namespace {

using Route = std::function<support::Task<void>()>;

bool isDuplicate(const pairing::SeqGapEvent& gap) { return std::holds_alternative<pairing::SeqGapEventDuplicate>(gap); }

void badFrame(EngineCore& core, const support::Uuid& connID, const char* message) {
  core.withState([](EngineBox& box) { box.stats.badFrames += 1; });
  core.log(LogLevel::warning, "relay.data", message, std::string("badFrame"), {}, connID.text());
}

// --- the answers routing gives itself -------------------------------------------------------

support::Task<void> answerCreationStatus(EngineCore& core, RequestContext context,
                                         request::ThreadCreationStatus asked) {
  domain::ThreadCreationStatus status;
  status.operationID = asked.operationID;
  status.phase = domain::ThreadCreationStatus::Phase::unknown;
  if (std::shared_ptr<CreationSourcing> source = creationSource(core, asked.eco)) {
    try {
      domain::ThreadCreationStatus answered = co_await source->creationStatus(asked.operationID);
      if (answered.operationID == asked.operationID) status = std::move(answered);
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
    }
  }
  support::Bytes reply;
  try {
    reply = DataPlaneCodec::encodeCreationStatus(status, asked.eco);
  } catch (...) {
    recordEncodeFailure(core, context.connID, support::rawValue(asked.eco), support::describeError(std::current_exception()));
    co_return;
  }
  sendResponse(core, context.binding, context.connID, std::move(reply));
}

support::Task<void> answerCreationConfiguration(EngineCore& core, RequestContext context,
                                                CreationConfigurationWire::Request asked) {
  CreationConfigurationWire::Outcome outcome = CreationConfigurationWire::Outcome::unavailable;
  if (std::shared_ptr<CreationSourcing> source = creationSource(core, asked.eco)) {
    try {
      outcome = co_await source->confirmCreationConfiguration(asked.operationID, asked.agentID, asked.selection);
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      outcome = CreationConfigurationWire::Outcome::unavailable;
    }
  }
  const CreationConfigurationWire::Response response{asked.eco, asked.operationID, asked.agentID, outcome};
  support::Bytes reply;
  try {
    reply = CreationConfigurationWire::encode(response);
  } catch (...) {
    recordEncodeFailure(core, context.connID, std::string(support::rawValue(asked.eco)),
                        support::describeError(std::current_exception()));
    co_return;
  }
  sendResponse(core, context.binding, context.connID, std::move(reply));
}

void answerAppState(EngineCore& core, const RequestContext& context, const request::AppStateChanged& changed) {
  core.push().setAppState(context.connID, changed.state);
  completeService(core, ServiceCompletion{"appStateChanged", "ok", context.started, std::nullopt, std::nullopt,
                                          std::nullopt, context.connID, LogLevel::info});
}

void answerOrgState(EngineCore& core, const RequestContext& context, const request::OrgStateSet& set) {
  std::shared_ptr<OrgStateStore> store = core.orgStateStore().get();
  if (!store) {
    core.log(LogLevel::warning, "relay.data", "orgStateSet received but no org state store configured",
             std::string("orgStateStoreMissing"), {{"connID", public_(context.connID.text())}},
             context.connID.text());
    completeService(core, ServiceCompletion{"orgStateSet", "noSource", context.started, std::nullopt, std::nullopt,
                                            std::nullopt, context.connID, LogLevel::warning});
    return;
  }
  store->set(set.entry);
  completeService(core, ServiceCompletion{"orgStateSet", "ok", context.started, std::nullopt, std::nullopt,
                                          std::nullopt, context.connID, LogLevel::info});
}

void unsupportedTransport(EngineCore& core, const RequestContext& context, const char* service) {
  completeService(core, ServiceCompletion{service, "unsupportedTransport", context.started, std::nullopt, std::nullopt,
                                          std::nullopt, context.connID, LogLevel::warning});
}

const char* const readKinds[] = {"threadCatalog", "gitFacts", "creationOptions", "providerStatus"};

}  // namespace

support::Task<void> EngineFrameIngress::routeDecrypted(pairing::RelayFrameHeader header, support::Bytes data,
                                                       support::Uuid generation, std::uint64_t legGeneration,
                                                       pairing::SeqGapEvent gap, support::Instant enqueuedAt,
                                                       std::optional<support::Uuid> workID,
                                                       std::shared_ptr<const support::Json> document) {
  const support::Date routingStart = core_.now();
  RequestContext context =
      RequestContext::routed(header, generation, legGeneration, gap, enqueuedAt, routingStart, workID);
  const support::Uuid connID = header.connID;
  const bool live = core_.withState([&](EngineBox& box) {
    auto it = box.sessions.find(connID);
    return it != box.sessions.end() && it->second.generation == generation;
  });
  if (!live) co_return;

  if (!document) document = parseShared(data);
  const support::Json* object = objectOf(document);
  const std::optional<std::string> kind = object ? stringMember(*object, "kind") : std::nullopt;
  if (kind && std::find(std::begin(readKinds), std::end(readKinds), *kind) != std::end(readKinds)) {
    const std::optional<std::string> requestText = stringMember(*object, "requestID");
    if (std::optional<support::Uuid> requestID = requestText ? support::Uuid::parse(*requestText) : std::nullopt) {
      recordReadRouted(core_, connID, *kind, *requestID, header.seq, enqueuedAt);
    }
  }

  Route route;
  if (kind == pairing::PaseoPlanModeWire::requestKind) {
    if (isDuplicate(gap)) co_return;
    std::optional<pairing::PaseoPlanModeWire::Request> plan =
        support::tryDecodeJson<pairing::PaseoPlanModeWire::Request>(*object);
    if (!plan || !plan->isValid()) co_return;
    route = [this, context, plan = std::move(*plan)] { return handlers_->dispatchPaseoPlanMode(context, plan); };
  } else if (kind == "gitDiffRequest") {
    route = [this, context, data] { return handlers_->handleGitDiffRequest(context, data); };
  } else if (kind == "gitBranchCatalogRequest") {
    route = [this, context, data] { return handlers_->handleGitBranchCatalogRequest(context, data); };
  } else if (kind == "gitFacts") {
    route = [this, context, data] { return handlers_->handleGitFactsRequest(context, data); };
  } else if (kind == "creationOptions") {
    if (isDuplicate(gap)) co_return;
    route = [this, context, data] { return handlers_->dispatchCreationOptionsRead(context, data); };
  } else if (kind == "providerStatus") {
    const bool negotiated = core_.withState([&](EngineBox& box) {
      auto it = box.sessions.find(connID);
      return it != box.sessions.end() && it->second.generation == generation &&
             it->second.providerStatus == Session::negotiatedYes;
    });
    if (!negotiated) {
      badFrame(core_, connID, "providerStatus frame without negotiated ps");
      co_return;
    }
    route = [this, context, data] { return handlers_->handleProviderStatusRequest(context, data); };
  }

  if (!route) {
    std::optional<DataPlaneCodec::DeviceRequest> decoded = support::tryDecode([&] {
      return document ? DataPlaneCodec::decodeDeviceRequestDocument(*document)
                      : DataPlaneCodec::decodeDeviceRequest(data);
    });
    if (!decoded) {
      badFrame(core_, connID, "device request decode failed");
      const EngineQueries::ServiceHint hint = EngineQueries::decodedServiceHint(data);
      completeService(core_, ServiceCompletion{hint.service, "badRequest", routingStart, std::nullopt, hint.eco,
                                               std::nullopt, connID, LogLevel::warning});
      co_return;
    }
    context.started = core_.now();
    EngineCore* core = &core_;
    DeviceRequestHandlers* table = handlers_.get();
    route = std::visit(
        support::Overloaded{
            [&](const request::Command& r) -> Route { return [=] { return table->handleCommandRequest(context, r); }; },
            [](const request::TurnInterrupt&) -> Route { return nullptr; },
            [](const request::PaseoPlanMode&) -> Route { return nullptr; },
            [](const request::PaseoServiceTier&) -> Route { return nullptr; },
            [](const request::PaseoSessionModel&) -> Route { return nullptr; },
            [](const request::PaseoThinking&) -> Route { return nullptr; },
            [&](const request::ThreadCreate& r) -> Route {
              return [=] { return table->handleCreationRequest(context, r); };
            },
            [&](const request::ThreadCreationStatus& r) -> Route {
              return [=] { return answerCreationStatus(*core, context, r); };
            },
            [&](const request::ThreadCreationConfiguration& r) -> Route {
              return [=] { return answerCreationConfiguration(*core, context, r.request); };
            },
            [&](const request::ThreadLookup& r) -> Route {
              return [=] { return table->handleLookupRequest(context, r); };
            },
            [&](const request::ThreadCancel& r) -> Route {
              return [=] { return table->handleCancelRequest(context, r); };
            },
            [&](const request::ThreadCatalog& r) -> Route {
              return [=] { return table->handleCatalogRequest(context, r); };
            },
            [&](const request::HistoryPage& r) -> Route {
              return [=] { return table->handleHistoryPageRequest(context, r); };
            },
            [](const request::TimelineHead&) -> Route { return nullptr; },
            [&](const request::PaneList& r) -> Route { return [=] { return table->handlePaneList(context, r); }; },
            [&](const request::PaneRead& r) -> Route { return [=] { return table->handlePaneRead(context, r); }; },
            [&](const request::PaneSendText& r) -> Route {
              return [=] { return table->handlePaneSendText(context, r); };
            },
            [&](const request::PushCapability& r) -> Route {
              return [=] { return table->handlePushCapability(context, r); };
            },
            [&](const request::PushControl&) -> Route {
              unsupportedTransport(*core, context, "pushControl");
              return nullptr;
            },
            [&](const request::AppStateChanged& r) -> Route {
              answerAppState(*core, context, r);
              return nullptr;
            },
            [&](const request::Provisioning& r) -> Route {
              return [=] { return table->handleProvisioningRequest(context, r); };
            },
            [&](const request::AuthDecision& r) -> Route {
              return [=] { return table->handleAuthDecision(context, r); };
            },
            [&](const request::AuthCredential& r) -> Route {
              return [=] { return table->handleAuthCredential(context, r); };
            },
            [&](const request::HostSetupMutation&) -> Route {
              unsupportedTransport(*core, context, "hostSetupMutation");
              return nullptr;
            },
            [&](const request::OrgStateSet& r) -> Route {
              answerOrgState(*core, context, r);
              return nullptr;
            },
        },
        *decoded);
    if (!route) co_return;
  }

  // A handler's failure ends its request; it must not end the work item's
  // task with an error of routing's.
  std::exception_ptr failure;
  try {
    support::Task<void> served = route();
    co_await std::move(served);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace varn::connector
