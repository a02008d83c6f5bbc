#pragma once
// The numeric limits of host synchronisation, in one place: the `SyncBudget`
// constants and rules, the `SyncBudgetPolicy` a bridge is built with, and
// `SyncBufferBudget`, which accounts buffered bytes per host and in total
// (domain/sync_buffer_budget.h).
//
// Constants and pure functions; thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domain/transcript_vocabulary.h"

namespace varn::domain {

namespace SyncBudget {

inline constexpr std::int64_t maxFrameBytes = 8388608;
inline constexpr std::int64_t maxJSONDepth = 64;
inline constexpr std::int64_t maxJSONElements = 100000;
inline constexpr std::int64_t maxBufferedBytesPerHost = 16777216;
inline constexpr std::int64_t maxBufferedBytesGlobal = 67108864;
inline constexpr std::int64_t maxQueuedRecordsPerHost = 512;
inline constexpr std::int64_t maxConcurrentHistoryReadsPerHost = 1;
inline constexpr std::int64_t maxHistoryPagesPerAttempt = 16;
inline constexpr double readTimeoutSeconds = 30.0;
inline constexpr std::int64_t maxRecordEvents = 64;
inline constexpr std::int64_t maxBufferedWireFrames = 512;
inline constexpr std::int64_t maxEnvelopeBytes = 1048576;
inline constexpr std::int64_t maxEnvelopeLedger = 100000;
inline constexpr std::array<double, 5> retryDelaysSeconds{1, 2, 4, 8, 16};
inline constexpr std::array<double, 5> reconnectDelaysSeconds{2, 4, 8, 16, 30};
// Attempts below this number may be retried.
inline constexpr int maxRetryAttempts = 5;

// `current + adding` when all three are zero or more, the sum does not
// overflow and it is at most `limit`; otherwise fails with
// `support::Error(TranscriptSyncError::capacityExceeded)`.
std::int64_t admitBytes(std::int64_t current, std::int64_t adding, std::int64_t limit);

// True for identityConflict, orderUnavailable, staleRead and
// persistenceFailed while `attempt` is below 5; false otherwise.
bool shouldRetry(TranscriptSyncError error, int attempt);

}  // namespace SyncBudget

// The limits a bridge is built with; each bridge keeps its own copy.
struct SyncBudgetPolicy {
  std::int64_t maxBufferedFrames = 0;
  std::int64_t maxRecordEvents = 0;
  std::int64_t maxEnvelopeBytes = 0;
  std::int64_t maxEnvelopeLedger = 0;
  std::vector<double> reconnectDelaysSeconds;

  // The policy of production builds.
  static const SyncBudgetPolicy production;

  // Seconds to wait before connection attempt `attempt` (counted from 1):
  // the attempt-th delay, the first for attempts of 1 or less, the last for
  // attempts past the list; 0 for an empty list. Never fails.
  double reconnectDelay(std::int64_t attempt) const;
};

}  // namespace varn::domain
