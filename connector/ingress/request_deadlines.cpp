// Request deadlines: the record of every expired request and the timeout
// answer of the kinds that have one.

#include <algorithm>
#include <utility>

#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/response_send.h"
#include "connector/ingress/routed_request.h"
#include "connector/model/lane_read_failure.h"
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

constexpr std::string_view knownKinds[] = {
    "sendMessage", "interrupt",       "respondToPermission", "threadCreate",   "threadLookup",
    "threadCancel", "threadCreationStatus", "threadCreationConfiguration", "threadCatalog", "gitFacts",
    "creationOptions", "providerStatus", "historyPage", "paneList", "paneRead", "paneSendText",
    "gitDiffRequest", "gitBranchCatalogRequest"};

// Sends an answer that has no service record; an encoder failure is recorded.
void sendEncoded(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID, Ecosystem eco,
                 const std::function<support::Bytes()>& encode) {
  support::Bytes reply;
  try {
    reply = encode();
  } catch (...) {
    recordEncodeFailure(engine, connID, support::rawValue(eco), support::describeError(std::current_exception()));
    return;
  }
  sendResponse(engine, binding, connID, std::move(reply));
}

ServiceDelivery rejected(std::string service, support::Date started, Ecosystem eco, std::string operationID,
                         const support::Uuid& connID) {
  ServiceDelivery delivery;
  delivery.service = std::move(service);
  delivery.outcome = "rejected";
  delivery.level = LogLevel::warning;
  delivery.started = started;
  delivery.eco = eco;
  delivery.corr = std::move(operationID);
  delivery.connID = connID;
  return delivery;
}

}  // namespace

void EngineFrameIngress::expireAdmitted(ScheduledIngress item, bool running) {
  if (!engine_->sessions().hasSession(item.connID, item.sessionGeneration)) return;
  const std::uint64_t leg = engine_->sessions().legGeneration();
  if (leg != item.legGeneration) return;

  const ServiceHint hint = decodedServiceHint(item.plaintext);
  const bool known = std::find(std::begin(knownKinds), std::end(knownKinds), hint.service) != std::end(knownKinds);
  engine_->log(LogLevel::warning, "relay.data", "request deadline elapsed", std::string("businessRequestExpired"),
               {{"kind", public_(known ? hint.service : "other")},
                {"stage", public_(running ? "running" : "queued")},
                {"seq", public_(std::to_string(item.header.seq))},
                {"legGeneration", public_(std::to_string(leg))}},
               shortID(item.connID));

  // A request that does not read has no timeout answer.
  std::optional<RoutedRequest> request = readRoutedRequest(nullptr, item.plaintext).request;
  if (!request) return;
  std::weak_ptr<void> weak = engine_->lifetime();
  engine_->launch([this, weak, item = std::move(item), request = std::move(*request), running,
                leg]() -> support::Task<void> {
    if (!weak.lock()) co_return;
    co_await sendTimeoutAnswer(item, request, running, leg);
  });
}

support::Task<void> EngineFrameIngress::sendTimeoutAnswer(ScheduledIngress item, RoutedRequest request, bool running,
                                                          std::uint64_t legGeneration) {
  const support::Date started = engine_->now();
  EngineReplying& replying = engine_->replying();
  IngressBinding binding;
  binding.ticket = IngressTicket{legGeneration, item.sessionGeneration, item.connID};
  binding.allowExpiredSend = true;
  const support::Uuid connID = item.connID;

  // The reads answer with their lane's failure reply; the creation kinds
  // through the service delivery (with a record); the command receipt and the
  // status and configuration answers without.
  std::optional<std::string_view> readKind;
  std::optional<ServiceDelivery> delivery;
  std::function<support::Bytes()> encode;
  std::visit(
      support::Overloaded{
          [&](const request::Command& r) {
            const domain::ReceiptState state = running ? domain::ReceiptState::pending : domain::ReceiptState::expired;
            const std::optional<support::Date> resolvedAt =
                running ? std::nullopt : std::optional<support::Date>(started);
            const std::string commandID = domain::commandID(r.command);
            sendEncoded(replying, binding, connID, r.eco, [&] {
              return DataPlaneCodec::encodeReceipt(commandID, state, started, resolvedAt, r.eco);
            });
          },
          [&](const request::ThreadCreate& r) {
            delivery = rejected("threadCreate", started, r.eco, r.operationID, connID);
            encode = [r] {
              return DataPlaneCodec::encodeCreateResult(domain::HostCreationUnknown{}, r.operationID, r.eco);
            };
          },
          [&](const request::ThreadLookup& r) {
            delivery = rejected("threadLookup", started, r.eco, r.operationID, connID);
            encode = [r] {
              return DataPlaneCodec::encodeCreateResult(domain::HostCreationUnknown{r.remoteID}, r.operationID, r.eco);
            };
          },
          [&](const request::ThreadCancel& r) {
            delivery = rejected("threadCancel", started, r.eco, r.operationID, connID);
            encode = [r] {
              return DataPlaneCodec::encodeCancellation(domain::HostCreationCancellationResult::unknown,
                                                        r.operationID, r.eco);
            };
          },
          [&](const request::ThreadCreationStatus& r) {
            domain::ThreadCreationStatus status;
            status.operationID = r.operationID;
            status.phase = domain::ThreadCreationStatus::Phase::unknown;
            sendEncoded(replying, binding, connID, r.eco,
                        [&] { return DataPlaneCodec::encodeCreationStatus(status, r.eco); });
          },
          [&](const request::ThreadCreationConfiguration& r) {
            const CreationConfigurationWire::Response response{r.request.eco, r.request.operationID,
                                                               r.request.agentID,
                                                               CreationConfigurationWire::Outcome::unavailable};
            sendEncoded(replying, binding, connID, r.request.eco,
                        [&] { return CreationConfigurationWire::encode(response); });
          },
          [&](const request::ThreadCatalog&) { readKind = request::ThreadCatalog::kCaseName; },
          [&](const GitFactsPlaintext&) { readKind = GitFactsPlaintext::kind; },
          [&](const CreationOptionsPlaintext&) { readKind = CreationOptionsPlaintext::kind; },
          [&](const ProviderStatusPlaintext&) { readKind = ProviderStatusPlaintext::kind; },
          [](const request::TurnInterrupt&) {}, [](const request::PaseoPlanMode&) {},
          [](const request::PaseoServiceTier&) {}, [](const request::PaseoSessionModel&) {},
          [](const request::PaseoThinking&) {}, [](const request::HistoryPage&) {},
          [](const request::TimelineHead&) {}, [](const request::PaneList&) {}, [](const request::PaneRead&) {},
          [](const request::PaneSendText&) {}, [](const request::PushCapability&) {},
          [](const request::PushControl&) {}, [](const request::AppStateChanged&) {},
          [](const request::Provisioning&) {}, [](const request::AuthDecision&) {},
          [](const request::AuthCredential&) {}, [](const request::HostSetupMutation&) {},
          [](const request::OrgStateSet&) {}, [](const GitDiffPlaintext&) {}, [](const GitBranchCatalogPlaintext&) {},
      },
      request);
  if (readKind) {
    // A read that its own reader refuses has no timeout answer.
    std::optional<LaneReadFailure> failure =
        support::tryDecode([&] { return agentModelReadFailure(*readKind, item.plaintext, "timeout"); })
            .value_or(std::nullopt);
    if (failure) {
      sendResponse(replying, binding, connID, std::move(failure->payload),
                   DownlinkReadTrace{failure->kind, failure->requestID});
    }
    co_return;
  }
  if (!delivery) co_return;
  co_await deliverService(replying, binding, std::move(*delivery), std::move(encode));
}

}  // namespace varn::connector
