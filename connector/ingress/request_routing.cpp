// Request routing: the session check, the record of routed reads, the one
// read of the plaintext into a `RoutedRequest`, and one decision per case in
// an exhaustive visit: hand it to the handler table, answer it here, or drop
// it. A command the ingress already decoded goes to the table as it is.

#include <utility>

#include "connector/engine/contracts/app_services.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/ingress/creation_sources.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/response_send.h"
#include "connector/ingress/routed_request.h"
#include "connector/model/creation_configuration_wire.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "support/error_description.h"
#include "support/json_library.h"
#include "support/visit.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace ingress_detail;
namespace request = DataPlaneCodec::request;

namespace {

using Route = std::function<support::Task<void>()>;

bool isDuplicate(const pairing::SeqGapEvent& gap) { return std::holds_alternative<pairing::SeqGapEventDuplicate>(gap); }

void badFrame(IngressEngine& engine, const support::Uuid& connID, const char* message) {
  engine.replying().countBadFrame();
  engine.log(LogLevel::warning, "relay.data", message, std::string("badFrame"), {}, connID.text());
}

// --- the answers routing gives itself -------------------------------------------------------

support::Task<void> answerCreationStatus(IngressEngine& engine, RequestContext context,
                                         request::ThreadCreationStatus asked) {
  domain::ThreadCreationStatus status;
  status.operationID = asked.operationID;
  status.phase = domain::ThreadCreationStatus::Phase::unknown;
  if (std::shared_ptr<CreationSourcing> source = engine.creationSource(asked.eco)) {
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
    recordEncodeFailure(engine.replying(), context.connID, support::rawValue(asked.eco),
                        support::describeError(std::current_exception()));
    co_return;
  }
  sendResponse(engine.replying(), context.binding, context.connID, std::move(reply));
}

support::Task<void> answerCreationConfiguration(IngressEngine& engine, RequestContext context,
                                                CreationConfigurationWire::Request asked) {
  CreationConfigurationWire::Outcome outcome = CreationConfigurationWire::Outcome::unavailable;
  if (std::shared_ptr<CreationSourcing> source = engine.creationSource(asked.eco)) {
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
    recordEncodeFailure(engine.replying(), context.connID, std::string(support::rawValue(asked.eco)),
                        support::describeError(std::current_exception()));
    co_return;
  }
  sendResponse(engine.replying(), context.binding, context.connID, std::move(reply));
}

void answerAppState(IngressEngine& engine, const RequestContext& context, const request::AppStateChanged& changed) {
  engine.setAppState(context.connID, changed.state);
  completeService(engine.replying(), ServiceCompletion{"appStateChanged", "ok", context.started, std::nullopt, std::nullopt,
                                          std::nullopt, context.connID, LogLevel::info});
}

void answerOrgState(IngressEngine& engine, const RequestContext& context, const request::OrgStateSet& set) {
  std::shared_ptr<OrgStateStoring> store = engine.orgStateStore();
  if (!store) {
    engine.log(LogLevel::warning, "relay.data", "orgStateSet received but no org state store configured",
               std::string("orgStateStoreMissing"), {{"connID", public_(context.connID.text())}},
               context.connID.text());
    completeService(engine.replying(), ServiceCompletion{"orgStateSet", "noSource", context.started, std::nullopt, std::nullopt,
                                            std::nullopt, context.connID, LogLevel::warning});
    return;
  }
  store->set(set.entry);
  completeService(engine.replying(), ServiceCompletion{"orgStateSet", "ok", context.started, std::nullopt, std::nullopt,
                                          std::nullopt, context.connID, LogLevel::info});
}

void unsupportedTransport(IngressEngine& engine, const RequestContext& context, const char* service) {
  completeService(engine.replying(), ServiceCompletion{service, "unsupportedTransport", context.started, std::nullopt, std::nullopt,
                                          std::nullopt, context.connID, LogLevel::warning});
}

const char* const readKinds[] = {"threadCatalog", "gitFacts", "creationOptions", "providerStatus"};

// The request's context, stamped with the routing's start; none once its
// session has gone (the request is then dropped without a trace).
std::optional<RequestContext> liveContext(IngressEngine& engine, const pairing::RelayFrameHeader& header,
                                          const support::Uuid& generation, std::uint64_t legGeneration,
                                          const pairing::SeqGapEvent& gap, support::Instant enqueuedAt,
                                          const std::optional<support::Uuid>& workID, const BoxNonce& boxNonce) {
  RequestContext context =
      RequestContext::routed(header, generation, legGeneration, gap, enqueuedAt, engine.now(), workID);
  context.boxNonce = boxNonce;
  const support::Uuid connID = header.connID;
  if (!engine.sessions().hasSession(connID, generation)) return std::nullopt;
  return context;
}

// "readRequestRouted" for a read whose request id is a UUID.
void recordRoutedRead(IngressEngine& engine, const support::Json* object, const support::Uuid& connID, std::uint32_t seq,
                      support::Instant enqueuedAt) {
  const std::optional<std::string> kind = object ? stringMember(*object, "kind") : std::nullopt;
  if (kind && std::find(std::begin(readKinds), std::end(readKinds), *kind) != std::end(readKinds)) {
    const std::optional<std::string> requestText = stringMember(*object, "requestID");
    if (std::optional<support::Uuid> requestID = requestText ? support::Uuid::parse(*requestText) : std::nullopt) {
      recordReadRouted(engine.replying(), connID, *kind, *requestID, seq, enqueuedAt);
    }
  }
}

// A command the ingress decoded (a decoded request is always a command):
// handed to the table as it is, with no routed read nor case choice between.
// It is no read, so it records no routed read, and it was decoded before
// routing began, so routing's start is its start.
support::Task<void> routeCommand(IngressEngine& engine, DeviceRequestHandlers* table, pairing::RelayFrameHeader header,
                                 support::Uuid generation, std::uint64_t legGeneration, pairing::SeqGapEvent gap,
                                 support::Instant enqueuedAt, std::optional<support::Uuid> workID, BoxNonce boxNonce,
                                 std::shared_ptr<void> decoded, std::shared_ptr<void> keep) {
  (void)keep;  // held for the run
  std::optional<RequestContext> context =
      liveContext(engine, header, generation, legGeneration, gap, enqueuedAt, workID, boxNonce);
  if (!context) co_return;
  // Moved out when no one else holds it (the admitted frame hands it over).
  request::Command& command = *std::static_pointer_cast<request::Command>(decoded);
  // A handler's failure ends its request; it must not end the work item's
  // task with an error of routing's.
  std::exception_ptr failure;
  try {
    support::Task<void> served = table->serve(
        std::move(*context), decoded.use_count() == 1 ? HandedRequest(std::move(command)) : HandedRequest(command));
    co_await std::move(served);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
}

// A request read from its plaintext (its document), then one decision per
// case.
support::Task<void> routeDocument(IngressEngine& engine, DeviceRequestHandlers* table, pairing::RelayFrameHeader header,
                                  support::Bytes data, support::Uuid generation, std::uint64_t legGeneration,
                                  pairing::SeqGapEvent gap, support::Instant enqueuedAt,
                                  std::optional<support::Uuid> workID, std::shared_ptr<const support::Json> document,
                                  BoxNonce boxNonce, std::shared_ptr<void> keep) {
  (void)keep;  // held for the run
  std::optional<RequestContext> live =
      liveContext(engine, header, generation, legGeneration, gap, enqueuedAt, workID, boxNonce);
  if (!live) co_return;
  RequestContext& context = *live;
  const support::Date routingStart = context.started;
  const support::Uuid connID = header.connID;
  if (!document) document = parseShared(data);
  recordRoutedRead(engine, objectOf(document), connID, header.seq, enqueuedAt);

  RoutedRead read = readRoutedRequest(document.get(), data);
  if (read.refusal == RoutedRead::Refusal::invalidPlanMode) co_return;
  if (!read.request) {
    badFrame(engine, connID, "device request decode failed");
    const ServiceHint hint = decodedServiceHint(data);
    completeService(engine.replying(), ServiceCompletion{hint.service, "badRequest", routingStart, std::nullopt, hint.eco,
                                              std::nullopt, connID, LogLevel::warning});
    co_return;
  }
  if (read.decodedByCodec) context.started = engine.now();

  // One decision per case: hand it to the table, answer it here, or drop it.
  IngressEngine* self = &engine;
  // At most one case hands its request on; the table serves it below, with
  // the context and the request moved along, not copied (nor wrapped in a
  // route of their own).
  std::optional<HandedRequest> handed;
  const auto hand = [&](auto&& request) -> Route {
    handed.emplace(std::forward<decltype(request)>(request));
    return nullptr;
  };
  const auto negotiatedProviderStatus = [&] {
    return engine.sessions().withSession(connID, generation, [](SessionSection& section) {
      const Session* session = section.session();
      return session && session->providerStatus == Session::negotiatedYes;
    });
  };
  Route route = std::visit(
      support::Overloaded{
          [&](request::Command& r) -> Route { return hand(std::move(r)); },
          [](request::TurnInterrupt&) -> Route { return nullptr; },
          [&](request::PaseoPlanMode& r) -> Route {
            if (isDuplicate(gap)) return nullptr;
            return hand(std::move(r));
          },
          [](request::PaseoServiceTier&) -> Route { return nullptr; },
          [](request::PaseoSessionModel&) -> Route { return nullptr; },
          [](request::PaseoThinking&) -> Route { return nullptr; },
          [&](request::ThreadCreate& r) -> Route { return hand(std::move(r)); },
          [&](request::ThreadCreationStatus& r) -> Route {
            return [=] { return answerCreationStatus(*self, context, r); };
          },
          [&](request::ThreadCreationConfiguration& r) -> Route {
            return [=] { return answerCreationConfiguration(*self, context, r.request); };
          },
          [&](request::ThreadLookup& r) -> Route { return hand(std::move(r)); },
          [&](request::ThreadCancel& r) -> Route { return hand(std::move(r)); },
          [&](request::ThreadCatalog& r) -> Route { return hand(std::move(r)); },
          [&](request::HistoryPage& r) -> Route { return hand(std::move(r)); },
          [](request::TimelineHead&) -> Route { return nullptr; },
          [&](request::PaneList& r) -> Route { return hand(std::move(r)); },
          [&](request::PaneRead& r) -> Route { return hand(std::move(r)); },
          [&](request::PaneSendText& r) -> Route { return hand(std::move(r)); },
          [&](request::PushCapability& r) -> Route { return hand(std::move(r)); },
          [&](request::PushControl&) -> Route {
            unsupportedTransport(*self, context, "pushControl");
            return nullptr;
          },
          [&](request::AppStateChanged& r) -> Route {
            answerAppState(*self, context, r);
            return nullptr;
          },
          [&](request::Provisioning& r) -> Route { return hand(std::move(r)); },
          [&](request::AuthDecision& r) -> Route { return hand(std::move(r)); },
          [&](request::AuthCredential& r) -> Route { return hand(std::move(r)); },
          [&](request::HostSetupMutation&) -> Route {
            unsupportedTransport(*self, context, "hostSetupMutation");
            return nullptr;
          },
          [&](request::OrgStateSet& r) -> Route {
            answerOrgState(*self, context, r);
            return nullptr;
          },
          [&](GitDiffPlaintext& r) -> Route { return hand(std::move(r)); },
          [&](GitBranchCatalogPlaintext& r) -> Route { return hand(std::move(r)); },
          [&](GitFactsPlaintext& r) -> Route { return hand(std::move(r)); },
          [&](CreationOptionsPlaintext& r) -> Route {
            if (isDuplicate(gap)) return nullptr;
            return hand(std::move(r));
          },
          [&](ProviderStatusPlaintext& r) -> Route {
            if (!negotiatedProviderStatus()) {
              badFrame(*self, connID, "providerStatus frame without negotiated ps");
              return nullptr;
            }
            return hand(std::move(r));
          },
      },
      *read.request);
  if (!route && !handed) co_return;

  // A handler's failure ends its request; it must not end the work item's
  // task with an error of routing's.
  std::exception_ptr failure;
  try {
    support::Task<void> served = handed ? table->serve(std::move(context), std::move(*handed)) : route();
    co_await std::move(served);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace

// A decoded command and a request read from its document go by roads of
// their own: the command's frame holds none of the other cases' locals (the
// routed read, the routes), which keeps it small enough for Asio's recycled
// blocks.
support::Task<void> EngineFrameIngress::routeDecrypted(pairing::RelayFrameHeader header, support::Bytes data,
                                                       support::Uuid generation, std::uint64_t legGeneration,
                                                       pairing::SeqGapEvent gap, support::Instant enqueuedAt,
                                                       std::optional<support::Uuid> workID,
                                                       std::shared_ptr<const support::Json> document,
                                                       BoxNonce boxNonce, std::shared_ptr<void> decoded,
                                                       std::shared_ptr<void> held) {
  if (decoded) {
    return routeCommand(*engine_, handlers_.get(), header, generation, legGeneration, gap, enqueuedAt,
                        std::move(workID), boxNonce, std::move(decoded), std::move(held));
  }
  return routeDocument(*engine_, handlers_.get(), header, std::move(data), generation, legGeneration, std::move(gap),
                       enqueuedAt, std::move(workID), std::move(document), boxNonce, std::move(held));
}

}  // namespace varn::connector
