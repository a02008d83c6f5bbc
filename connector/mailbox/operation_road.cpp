#include "connector/mailbox/operation_road.h"

#include <chrono>
#include <limits>

#include "connector/mailbox/http_git_operation_publisher.h"

namespace varn::connector {

namespace wire = pairing::BusinessOperationWire;

support::Task<bool> publishHTTPAction(std::vector<OperationEvent> events, HTTPGitOperationPublisher& publisher,
                                      const OperationAuthorization& authorized, support::Clock& clock) {
  static constexpr auto retryPause = std::chrono::milliseconds(250);
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || !authorized()) co_return false;
    HTTPGitOperationPublisher::Result result = HTTPGitOperationPublisher::Result::transientFailure;
    try {
      result = co_await publisher.publish(events);
    } catch (...) {
      // The publisher fails only with the cancellation of this task.
      co_return false;
    }
    if (result == HTTPGitOperationPublisher::Result::published) co_return true;
    if (result == HTTPGitOperationPublisher::Result::permanentFailure) co_return false;
    try {
      co_await clock.sleep(retryPause);
    } catch (...) {
      // Only this task's cancellation cuts the pause short: it ends unpublished.
      co_return false;
    }
  }
}

support::Task<void> rejectUnqualifiedInteractiveAction(const OperationClaim& claim,
                                                       HTTPGitOperationPublisher& publisher,
                                                       const OperationAuthorization& authorized,
                                                       support::Clock& clock) {
  if (claim.after) co_return;
  std::vector<OperationEvent> refusal;
  refusal.push_back(OperationEvent{claim.id, 0, wire::RejectedUpdate{wire::Failure::unavailable}});
  co_await publishHTTPAction(std::move(refusal), publisher, authorized, clock);
}

std::optional<OperationEvent> admissionRefusal(const OperationClaim& claim, OperationFailure failure) {
  if (!claim.after) return OperationEvent{claim.id, 0, wire::RejectedUpdate{failure}};
  if (*claim.after == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return OperationEvent{claim.id, *claim.after + 1, wire::FailedUpdate{failure}};
}

}  // namespace varn::connector
