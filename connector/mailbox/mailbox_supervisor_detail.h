#pragma once
// Helpers the supervisor's sources share (private to connector/mailbox/).

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "support/clock.h"
#include "support/task.h"

namespace varn::relay {
class RelayDiscardingTaskGroup;
}

namespace varn::connector::mailbox_detail {

// The HTTP status of a relay `responseStatus` error, else none.
std::optional<std::int64_t> relayStatusOf(const std::exception_ptr& error);
// Sleeps until `deadline`; a cancellation only cuts the sleep short.
support::Task<void> sleepOutInterrupted(support::Clock& clock, support::Instant deadline);
// Waits until no child of `group` runs; when the waiting task is (or gets)
// cancelled, cancels them and still waits for them. Awaited with
// `throw_if_cancelled(false)`, so that a cancelled task still enters it.
support::Task<void> joinChildren(relay::RelayDiscardingTaskGroup& group);

inline std::int64_t wholeMillisecondsOf(support::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace varn::connector::mailbox_detail
