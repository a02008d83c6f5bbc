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

#include "connector/model/ecosystem.h"
#include "connector/requests/service_delivery.h"
#include "domain/history_page.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector::requests {

class HistoryRequests {
 public:
  static constexpr std::int64_t minimumLimit = 1;
  static constexpr std::int64_t maximumLimit = 200;
  // Half the session's retained-byte budget (8 MiB).
  static constexpr std::size_t replyCapBytes = 4 * 1024 * 1024;

  explicit HistoryRequests(const ServiceDelivery& delivery) : delivery_(delivery) {}

  support::Task<void> handleHistoryPageRequest(IngressBinding binding, Ecosystem eco, std::string requestID,
                                               domain::HistoryRequest request, support::Uuid connID,
                                               support::Date started) const;

  // No messages, unavailable with `reason`.
  static domain::HistoryPage emptyPage(domain::TranscriptSyncError reason);

 private:
  const ServiceDelivery& delivery_;
};

}  // namespace varn::connector::requests
