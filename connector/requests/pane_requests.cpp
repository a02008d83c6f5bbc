#include "connector/requests/pane_requests.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "connector/engine/contracts/app_services.h"
#include "connector/engine/engine_service.h"
#include "connector/ingress/creation_sources.h"
#include "connector/ingress/response_send.h"
#include "connector/model/data_plane_replies.h"
#include "connector/requests/requests_internal.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "crypto/key_agreement.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using requests_detail::SourceOutcome;
using requests_detail::timedSourceCall;

constexpr std::string_view noPaneServer = "no_pane_server";
constexpr std::string_view daemonUnreachable = "daemon_unreachable";
constexpr std::string_view invalidLines = "invalid_lines";
constexpr std::string_view resultTooLarge = "result_too_large";
constexpr std::string_view inputOutcomeUnknown = "input_outcome_unknown";

ServiceDelivery paneDelivery(std::string service, const RequestContext& context, Ecosystem eco,
                             const std::string& requestID) {
  return ServiceDelivery{std::move(service), std::nullopt, std::nullopt, context.started, std::nullopt, eco,
                         requestID, context.connID, nullptr, std::nullopt};
}

void judge(ServiceDelivery& delivery, std::string_view outcome, LogLevel level) {
  delivery.outcome = std::string(outcome);
  delivery.level = level;
}

// Encodes the served reply; one over the cap becomes "result_too_large"
// ("rejected").
support::Bytes capped(ServiceDelivery& delivery, const std::function<support::Bytes()>& served,
                      const std::function<support::Bytes(std::string_view)>& unavailable) {
  support::Bytes reply = served();
  if (reply.size() <= PaneRequests::replyCapBytes) return reply;
  judge(delivery, "rejected", LogLevel::warning);
  return unavailable(resultTooLarge);
}

// Runs the encoder now (it may change the delivery's outcome) and answers
// the hand-over for the service delivery: the bytes, or the encoding failure.
std::function<support::Bytes()> encodeNow(const std::function<support::Bytes()>& encode) {
  support::Bytes reply;
  std::exception_ptr failure;
  try {
    reply = encode();
  } catch (...) {
    failure = std::current_exception();
  }
  return [failure, reply]() -> support::Bytes {
    if (failure) std::rethrow_exception(failure);
    return reply;
  };
}

// Encodes the reply now (the encoder may change the delivery's outcome), then
// hands the delivery over with it.
support::Task<void> deliverEncoded(DeviceReplies& replies, const RequestContext& context, ServiceDelivery& delivery,
                                   const std::function<support::Bytes()>& encode) {
  std::function<support::Bytes()> handOver = encodeNow(encode);
  co_await replies.deliverService(context.binding, std::move(delivery), std::move(handOver));
}

// The steps every pane read takes (the arguments are the caller's, named
// before it awaits this): without a pane server "noSource"; a
// request refused before the call (`refusal`) "rejected"; otherwise the
// source's call, its value encoded by `served` under the reply cap ("ok")
// or "bridgeError". The reply is encoded now and delivered.
template <class Value, class Call>
support::Task<void> answerPaneRead(EngineLogging& log, DeviceReplies& replies, const RequestContext& context,
                                   Ecosystem eco, ServiceDelivery& delivery, bool hasServer,
                                   const std::optional<std::string_view>& refusal, const Call& call,
                                   const std::function<support::Bytes(const Value&)>& served,
                                   const std::function<support::Bytes(std::string_view)>& unavailable) {
  std::function<support::Bytes()> encode;
  if (!hasServer) {
    writeNoCreationSource(log, eco, delivery.service, context.connID);
    judge(delivery, "noSource", LogLevel::warning);
    encode = [unavailable] { return unavailable(noPaneServer); };
  } else if (refusal) {
    judge(delivery, "rejected", LogLevel::warning);
    encode = [unavailable, reason = *refusal] { return unavailable(reason); };
  } else {
    SourceOutcome<Value> outcome = co_await timedSourceCall<Value>(log, call);
    if (outcome.cancelled) co_return;
    if (outcome.value) {
      judge(delivery, "ok", LogLevel::info);
      encode = [&delivery, &served, &unavailable, value = std::move(*outcome.value)] {
        return capped(delivery, [&] { return served(value); }, unavailable);
      };
    } else {
      requests_detail::writeCreationError(log, eco, delivery.service, context.connID, outcome.error);
      judge(delivery, "bridgeError", LogLevel::error);
      encode = [unavailable] { return unavailable(daemonUnreachable); };
    }
  }
  co_await deliverEncoded(replies, context, delivery, encode);
}

}  // namespace

std::shared_ptr<HerdrPaneServing> PaneRequests::paneServer() const { return paneServer_ ? paneServer_() : nullptr; }

std::string PaneRequests::sendTextKey(std::string_view deviceID, std::string_view requestID) {
  std::string material(deviceID);
  material += ':';
  material += requestID;
  return "pane-text:relay-" + support::hexEncode(crypto::sha256(support::ByteView(
                                  reinterpret_cast<const std::uint8_t*>(material.data()), material.size())));
}

support::Task<void> PaneRequests::handlePaneList(RequestContext context,
                                                 DataPlaneCodec::request::PaneList request) const {
  const Ecosystem eco = request.eco;
  const std::string requestID = request.requestID;
  const std::shared_ptr<HerdrPaneServing> server = paneServer();
  // Every argument named before the call is awaited (docs/CONVENTIONS.md, g++ 12).
  ServiceDelivery delivery = paneDelivery("paneList", context, eco, requestID);
  const auto listCall = [&]() { return server->listPanes(); };
  const std::function<support::Bytes(const std::vector<domain::HerdrPaneListing>&)> served =
      [&](const std::vector<domain::HerdrPaneListing>& panes) {
        return DataPlaneCodec::encodePaneList(panes, std::nullopt, requestID, eco);
      };
  const std::function<support::Bytes(std::string_view)> unavailable = [&](std::string_view reason) {
    return DataPlaneCodec::encodePaneList(std::nullopt, std::string(reason), requestID, eco);
  };
  const std::optional<std::string_view> refusal;
  co_await answerPaneRead(log_, replies_, context, eco, delivery, server != nullptr, refusal, listCall, served,
                          unavailable);
}

support::Task<void> PaneRequests::handlePaneRead(RequestContext context,
                                                 DataPlaneCodec::request::PaneRead request) const {
  const Ecosystem eco = request.eco;
  const std::string requestID = request.requestID;
  const std::shared_ptr<HerdrPaneServing> server = paneServer();
  ServiceDelivery delivery = paneDelivery("paneRead", context, eco, requestID);
  const auto readCall = [&]() { return server->readPane(request.paneID, request.lines); };
  const std::function<support::Bytes(const std::string&)> served = [&](const std::string& text) {
    return DataPlaneCodec::encodePaneRead(text, std::nullopt, requestID, eco);
  };
  const std::function<support::Bytes(std::string_view)> unavailable = [&](std::string_view reason) {
    return DataPlaneCodec::encodePaneRead(std::nullopt, std::string(reason), requestID, eco);
  };
  const bool linesAllowed = request.lines >= minimumLines && request.lines <= maximumLines;
  const std::optional<std::string_view> refusal =
      linesAllowed ? std::nullopt : std::optional<std::string_view>(invalidLines);
  co_await answerPaneRead(log_, replies_, context, eco, delivery, server != nullptr, refusal, readCall, served,
                          unavailable);
}

support::Task<void> PaneRequests::handlePaneSendText(RequestContext context,
                                                     DataPlaneCodec::request::PaneSendText request) const {
  const Ecosystem eco = request.eco;
  const std::string requestID = request.requestID;
  ServiceDelivery delivery = paneDelivery("paneSendText", context, eco, requestID);
  const auto reply = [requestID, eco](std::optional<std::string_view> reason) {
    return DataPlaneCodec::encodePaneSendText(reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt,
                                              requestID, eco);
  };
  const std::shared_ptr<HerdrPaneServing> server = paneServer();
  if (!server) {
    writeNoCreationSource(log_, eco, delivery.service, context.connID);
    judge(delivery, "noSource", LogLevel::warning);
    const std::function<support::Bytes()> encode = [reply] { return reply(noPaneServer); };
    co_await deliverEncoded(replies_, context, delivery, encode);
    co_return;
  }

  // The send owns a journal key per device and request id.
  std::shared_ptr<MessageDeliveryJournal> journal = journal_;
  std::optional<std::string> key;
  const support::Uuid ticket = support::Uuid::random();
  if (journal) {
    const std::optional<std::string> deviceID = sessions_.sessionDevice(context.connID);
    if (deviceID) key = sendTextKey(*deviceID, requestID);
  }
  if (key) {
    std::optional<MessageDeliveryJournal::Decision> decision;
    std::exception_ptr journalError;
    try {
      support::Bytes content(request.paneID.begin(), request.paneID.end());
      content.push_back(0);
      content.insert(content.end(), request.text.begin(), request.text.end());
      const std::optional<std::string> noFence;
      decision = co_await journal->begin(*key, ticket, std::move(content), false, noFence);
    } catch (...) {
      journalError = std::current_exception();
    }
    if (journalError) {
      if (support::isCancellation(journalError)) co_return;
      // Without the journal the text could be typed twice: refuse it.
      log_.log(LogLevel::error, "relay.data",
               "pane send journal failed: " + requests_detail::errorDescription(journalError), "paneSendJournalFailed",
               {}, context.connID.text());
      judge(delivery, "rejected", LogLevel::warning);
      const std::function<support::Bytes()> encode = [reply] { return reply(inputOutcomeUnknown); };
      co_await deliverEncoded(replies_, context, delivery, encode);
      co_return;
    }
    if (const auto* replay = std::get_if<MessageDeliveryJournal::Replay>(&*decision)) {
      replies_.sendResponse(context.binding, context.connID, replay->receipt);
      co_return;
    }
    if (std::holds_alternative<MessageDeliveryJournal::Pending>(*decision)) {
      judge(delivery, "rejected", LogLevel::warning);
      const std::function<support::Bytes()> encode = [reply] { return reply(inputOutcomeUnknown); };
      co_await deliverEncoded(replies_, context, delivery, encode);
      co_return;
    }
  }

  const auto sendCall = [&]() -> support::Task<bool> {
    co_await server->sendText(request.paneID, request.text);
    co_return true;
  };
  SourceOutcome<bool> call = co_await timedSourceCall<bool>(log_, sendCall);
  if (call.cancelled) co_return;
  std::optional<std::string_view> reason;
  if (call.value) {
    judge(delivery, "ok", LogLevel::info);
  } else {
    requests_detail::writeCreationError(log_, eco, delivery.service, context.connID, call.error);
    judge(delivery, "bridgeError", LogLevel::error);
    reason = daemonUnreachable;
  }
  support::Bytes bytes;
  std::exception_ptr encodeFailure;
  try {
    bytes = reply(reason);
  } catch (...) {
    encodeFailure = std::current_exception();
  }
  if (key && !encodeFailure) {
    // Finished either way: a failed send may still have typed, so a repeat
    // gets this answer and never types again.
    std::exception_ptr finishError;
    try {
      support::Bytes stored = bytes;
      co_await journal->finish(*key, ticket, std::move(stored), false);
    } catch (...) {
      finishError = std::current_exception();
    }
    if (finishError && !support::isCancellation(finishError)) {
      log_.log(LogLevel::error, "relay.data",
               "pane send journal failed: " + requests_detail::errorDescription(finishError), "paneSendJournalFailed",
               {}, context.connID.text());
    }
  }
  std::function<support::Bytes()> handOver = [encodeFailure, bytes]() -> support::Bytes {
    if (encodeFailure) std::rethrow_exception(encodeFailure);
    return bytes;
  };
  co_await replies_.deliverService(context.binding, std::move(delivery), std::move(handOver));
}

}  // namespace varn::connector
