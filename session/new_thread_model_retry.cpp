/*
 * Holds at most one pending retry, dropping it when it is unwanted or belongs to another
 * connection or model scope, and otherwise creating it or moving it along the delay table.
 */
#include "session/new_thread_model_retry.h"

#include <algorithm>
#include <iterator>

#include "session/new_thread_rules.h"

namespace varn::session {

void NewThreadModelRetry::update(bool wanted, const domain::ThreadSelection& selection,
                                 const std::optional<support::Uuid>& connection, bool schedules, bool advancing,
                                 domain::MonotonicInstant now) {
  if (!wanted || !connection) {
    retry_.reset();
    return;
  }
  std::optional<Retry> kept = retry_;
  if (kept && (kept->connection != *connection || !new_thread_rules::sameModelScope(kept->selection, selection))) kept.reset();
  if (!schedules) {
    retry_ = kept;
    return;
  }
  if (!kept || advancing) {
    // The step stops at the last index: from step 4, min(5, 4) stays 4, so the delay stays 30
    // seconds. A new retry starts at step 0, due in 1 second.
    const int last = static_cast<int>(std::size(delays)) - 1;
    const int step = kept ? std::min(kept->step + 1, last) : 0;
    retry_ = Retry{selection, *connection, now + delays[step], step};
  }
}

void NewThreadModelRetry::restartNow(domain::MonotonicInstant now) {
  if (retry_) retry_ = Retry{retry_->selection, retry_->connection, now, 0};
}

}  // namespace varn::session
