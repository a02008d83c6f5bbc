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
#include <string>

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "domain/history_page.h"
#include "support/task.h"

namespace varn::connector {

class EngineCore;

class HistoryRequests {
 public:
  static constexpr std::int64_t minimumLimit = 1;
  static constexpr std::int64_t maximumLimit = 200;
  // Half the session's retained-byte budget (8 MiB).
  static constexpr std::size_t replyCapBytes = 4 * 1024 * 1024;

  explicit HistoryRequests(EngineCore& core) : core_(core) {}

  support::Task<void> handleHistoryPageRequest(RequestContext context,
                                               DataPlaneCodec::request::HistoryPage request) const;

  // No messages, unavailable with `reason`.
  static domain::HistoryPage emptyPage(domain::TranscriptSyncError reason);

 private:
  EngineCore& core_;
};

}  // namespace varn::connector
