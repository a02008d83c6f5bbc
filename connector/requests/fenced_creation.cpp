#include "connector/requests/fenced_creation.h"

#include <exception>
#include <optional>
#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/requests/creation_requests.h"

namespace varn::connector {

using domain::HostCreationResult;
using domain::ThreadCreationStatus;

support::Task<HostCreationResult> createUnderFence(FencedCreation creation) {
  const domain::HostCreationUnknown unknown{std::nullopt};
  std::optional<HostCreationResult> result;
  std::exception_ptr failure;
  try {
    const CreationReservation reservation =
        co_await creation.fence.reserve(creation.scope, creation.operationID, std::move(creation.payload));
    if (reservation == CreationReservation::conflicting) {
      co_return domain::HostCreationFailed{"operation-conflict", std::nullopt};
    }
    bool start = reservation == CreationReservation::reserved;
    if (!start) {
      // The host may never have seen a creation whose fence was taken (the
      // first attempt stopped in between): only a source that can start an
      // operation id again safely is asked to.
      const ThreadCreationStatus known = co_await creation.source.creationStatus(creation.operationID);
      start = known.operationID == creation.operationID && known.phase == ThreadCreationStatus::Phase::notFound &&
              known.supportsIdempotentStart;
      if (!start) result = co_await creation.source.lookup(creation.operationID, std::nullopt);
    }
    if (start) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled || (creation.mayStart && !creation.mayStart())) co_return unknown;
      result = co_await creation.start();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (support::isCancellation(failure)) std::rethrow_exception(failure);
    co_return CreationRequests::creationResultFailure(failure, std::nullopt);
  }
  co_return std::move(*result);
}

}  // namespace varn::connector
