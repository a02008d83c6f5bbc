#include "connector/requests/history_requests.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "connector/engine/engine_service.h"
#include "connector/model/data_plane_replies.h"
#include "connector/ingress/creation_sources.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/requests_internal.h"
#include "domain/host_protocols.h"

namespace varn::connector {

using domain::HistoryPage;
using domain::TranscriptSyncError;
using observability::LogLevel;
using requests_detail::SourceOutcome;
using requests_detail::timedSourceCall;

HistoryPage HistoryRequests::emptyPage(TranscriptSyncError reason) {
  HistoryPage page;
  page.availability = domain::availability::Unavailable{reason};
  return page;
}

support::Task<void> HistoryRequests::handleHistoryPageRequest(RequestContext context,
                                                              DataPlaneCodec::request::HistoryPage wire) const {
  const Ecosystem eco = wire.eco;
  const std::string requestID = wire.requestID;
  const support::Uuid connID = context.connID;
  domain::HistoryRequest request = wire.request;
  ServiceDelivery completion{"historyPage", std::nullopt, std::nullopt, context.started, std::nullopt, eco, requestID,
                             connID, nullptr, std::nullopt};
  const std::shared_ptr<domain::TimelineSource> source = historySource_ ? historySource_(eco) : nullptr;

  HistoryPage page = emptyPage(TranscriptSyncError::orderUnavailable);
  if (!source) {
    writeNoCreationSource(log_, eco, completion.service, connID);
    completion.outcome = std::string("noSource");
    completion.level = LogLevel::warning;
  } else {
    request.limit = std::clamp(request.limit, minimumLimit, maximumLimit);
    const auto historyCall = [&]() { return source->history(request); };
    SourceOutcome<HistoryPage> call = co_await timedSourceCall<HistoryPage>(log_, historyCall);
    if (call.cancelled) co_return;
    completion.sourceMs = call.sourceMs;
    if (call.value) {
      page = std::move(*call.value);
      completion.outcome = std::string("ok");
      completion.level = LogLevel::info;
    } else {
      requests_detail::writeCreationError(log_, eco, completion.service, connID, call.error);
      completion.outcome = std::string("bridgeError");
      completion.level = LogLevel::error;
    }
  }

  support::Bytes reply;
  std::exception_ptr encodeFailure;
  try {
    reply = DataPlaneCodec::encodeHistoryPage(page, requestID, eco);
    if (reply.size() > replyCapBytes) {
      // Too large for the session: tell the device rather than hold its budget.
      completion.outcome = std::string("rejected");
      completion.level = LogLevel::warning;
      reply = DataPlaneCodec::encodeHistoryPage(emptyPage(TranscriptSyncError::capacityExceeded), requestID, eco);
    }
  } catch (...) {
    encodeFailure = std::current_exception();
  }
  std::function<support::Bytes()> encode = [encodeFailure, reply]() -> support::Bytes {
    if (encodeFailure) std::rethrow_exception(encodeFailure);
    return reply;
  };
  co_await replies_.deliverService(context.binding, std::move(completion), std::move(encode));
}

}  // namespace varn::connector
