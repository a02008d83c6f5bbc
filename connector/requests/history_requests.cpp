#include "connector/requests/history_requests.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/model/data_plane_replies.h"
#include "connector/requests/source_call.h"
#include "connector/requests/source_records.h"
#include "domain/host_protocols.h"

namespace varn::connector::requests {

using domain::HistoryPage;
using domain::TranscriptSyncError;
using observability::LogLevel;

HistoryPage HistoryRequests::emptyPage(TranscriptSyncError reason) {
  HistoryPage page;
  page.availability = domain::availability::Unavailable{reason};
  return page;
}

support::Task<void> HistoryRequests::handleHistoryPageRequest(IngressBinding binding, Ecosystem eco,
                                                              std::string requestID, domain::HistoryRequest request,
                                                              support::Uuid connID, support::Date started) const {
  EngineCore& core = delivery_.core();
  ServiceCompletion completion{"historyPage", std::nullopt, std::nullopt, started, std::nullopt, eco, requestID,
                               connID};
  const std::shared_ptr<domain::TimelineSource> source =
      core.withState([eco](EngineBox& box) -> std::shared_ptr<domain::TimelineSource> {
        const auto it = box.historySources.find(eco);
        return it == box.historySources.end() ? nullptr : it->second;
      });

  HistoryPage page = emptyPage(TranscriptSyncError::orderUnavailable);
  if (!source) {
    writeNoCreationSource(core, eco, completion.service, connID);
    completion.outcome = std::string(outcome::noSource);
    completion.level = LogLevel::warning;
  } else {
    request.limit = std::clamp(request.limit, minimumLimit, maximumLimit);
    const auto historyCall = [&]() { return source->history(request); };
    SourceOutcome<HistoryPage> call = co_await timedSourceCall<HistoryPage>(delivery_, historyCall);
    if (call.cancelled) co_return;
    completion.sourceMs = call.sourceMs;
    if (call.value) {
      page = std::move(*call.value);
      completion.outcome = std::string(outcome::ok);
      completion.level = LogLevel::info;
    } else {
      writeCreationError(core, eco, completion.service, connID, call.error);
      completion.outcome = std::string(outcome::bridgeError);
      completion.level = LogLevel::error;
    }
  }

  support::Bytes reply;
  std::exception_ptr encodeFailure;
  try {
    reply = DataPlaneCodec::encodeHistoryPage(page, requestID, eco);
    if (reply.size() > replyCapBytes) {
      // Too large for the session: tell the device rather than hold its budget.
      completion.outcome = std::string(outcome::rejected);
      completion.level = LogLevel::warning;
      reply = DataPlaneCodec::encodeHistoryPage(emptyPage(TranscriptSyncError::capacityExceeded), requestID, eco);
    }
  } catch (...) {
    encodeFailure = std::current_exception();
  }
  const std::function<support::Bytes()> encode = [&]() -> support::Bytes {
    if (encodeFailure) std::rethrow_exception(encodeFailure);
    return reply;
  };
  const AgentModelReply noLane;
  const std::optional<support::Instant> noCutoff;
  co_await delivery_.deliverService(std::move(binding), std::move(completion), noLane, noCutoff, encode);
}

}  // namespace varn::connector::requests
