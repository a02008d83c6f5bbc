/*
 * Decides whether a byte count may grow, whether a failed attempt may run again and how long a
 * reconnect waits, and fills the production policy from the SyncBudget constants.
 */
#include "domain/sync_budget.h"

#include <algorithm>

#include "support/error.h"

namespace varn::domain {

namespace SyncBudget {

std::int64_t admitBytes(std::int64_t current, std::int64_t adding, std::int64_t limit) {
  std::int64_t sum = 0;
  // The tests run left to right: sum is compared with the limit only once the addition is known
  // not to have overflowed. With limit 10, 6 + 4 returns 10 and 6 + 5 raises.
  if (current < 0 || adding < 0 || limit < 0 || __builtin_add_overflow(current, adding, &sum) || sum > limit) {
    support::raise(TranscriptSyncError::capacityExceeded);
  }
  return sum;
}

bool shouldRetry(TranscriptSyncError error, int attempt) {
  if (attempt >= maxRetryAttempts) return false;
  switch (error) {
    case TranscriptSyncError::identityConflict:
    case TranscriptSyncError::orderUnavailable:
    case TranscriptSyncError::staleRead:
    case TranscriptSyncError::persistenceFailed:
      return true;
    case TranscriptSyncError::versionConflict:
    case TranscriptSyncError::invalidCursor:
    case TranscriptSyncError::capacityExceeded:
    case TranscriptSyncError::cancelled:
      return false;
  }
  return false;
}

}  // namespace SyncBudget

// The values are positional, so they must follow the declaration order of the members.
const SyncBudgetPolicy SyncBudgetPolicy::production{
    SyncBudget::maxBufferedWireFrames,
    SyncBudget::maxRecordEvents,
    SyncBudget::maxEnvelopeBytes,
    SyncBudget::maxEnvelopeLedger,
    std::vector<double>(SyncBudget::reconnectDelaysSeconds.begin(), SyncBudget::reconnectDelaysSeconds.end()),
};

double SyncBudgetPolicy::reconnectDelay(std::int64_t attempt) const {
  if (reconnectDelaysSeconds.empty()) return 0;
  const auto count = static_cast<std::int64_t>(reconnectDelaysSeconds.size());
  // Clamps before indexing: with five delays, attempts 0 and 1 use index 0, attempt 3 index 2 and
  // attempt 9 index 4.
  const std::int64_t k = attempt <= 1 ? 1 : std::min(attempt, count);
  return reconnectDelaysSeconds[static_cast<std::size_t>(k - 1)];
}

}  // namespace varn::domain
