#pragma once
// History page requests: one page of older messages from the ecosystem's
// history source, answered "historyPageResponse" through the service
// delivery. Without a source, or when the source throws, the device gets the
// empty page (unavailable, "orderUnavailable").
//
// Bounds the device cannot lift: the page size is clamped to 1...200
// messages before the source sees it, and a page whose reply would exceed
// `replyCapBytes` is answered with an empty page, unavailable
// "capacityExceeded", so one request cannot fill the session's retained-byte
// budget. Never throws; a cancellation of the request's task ends it without
// a reply.

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "connector/model/ecosystem.h"
#include "domain/history_page.h"
#include "support/task.h"

namespace varn::domain {
class TimelineSource;
}

namespace varn::connector {

class DeviceReplies;
class EngineLogging;

class HistoryRequests {
 public:
  static constexpr std::int64_t minimumLimit = 1;
  static constexpr std::int64_t maximumLimit = 200;
  // Half the session's retained-byte budget (8 MiB).
  static constexpr std::size_t replyCapBytes = 4 * 1024 * 1024;

  // The history source the application installed for an ecosystem, read at
  // each request; none without one.
  using HistorySourceOf = std::function<std::shared_ptr<domain::TimelineSource>(Ecosystem)>;

  // The log and the replies are the engine's and outlive the requests.
  HistoryRequests(EngineLogging& log, DeviceReplies& replies, HistorySourceOf historySource)
      : log_(log), replies_(replies), historySource_(std::move(historySource)) {}

  support::Task<void> handleHistoryPageRequest(RequestContext context,
                                               DataPlaneCodec::request::HistoryPage request) const;

  // No messages, unavailable with `reason`.
  static domain::HistoryPage emptyPage(domain::TranscriptSyncError reason);

 private:
  EngineLogging& log_;
  DeviceReplies& replies_;
  HistorySourceOf historySource_;
};

}  // namespace varn::connector
