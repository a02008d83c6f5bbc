#pragma once
// Accounts the bytes a host synchronisation has buffered, per host and in
// total, against two limits. An actor: its strand serialises `reserve`,
// `release` and `usage`, so no other call slips between a reservation's
// check and its update.
//
// Invariant: after every successful reservation the host's count is at most
// `perHostLimit` and the total at most `globalLimit`; no count is below 0.
// The budget must outlive every call in flight.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "support/actor.h"
#include "support/task.h"

namespace varn::domain {

struct SyncBufferUsage {
  std::int64_t host = 0;
  std::int64_t global = 0;
  friend bool operator==(const SyncBufferUsage&, const SyncBufferUsage&) = default;
};

class SyncBufferBudget : public support::Actor {
 public:
  SyncBufferBudget(const support::Executor& executor, std::int64_t perHostLimit, std::int64_t globalLimit);

  // Admits `bytes` more for the host. Fails with
  // `support::Error(TranscriptSyncError::capacityExceeded)`, leaving both
  // accounts as they were, when `bytes` is negative or either limit would be
  // passed.
  support::Task<void> reserve(std::string hostID, std::int64_t bytes);

  // Gives `bytes` back: the host's count and the total each drop by `bytes`,
  // each clamped at 0 on its own. A negative count gives nothing back. Never
  // fails.
  support::Task<void> release(std::string hostID, std::int64_t bytes);

  // The host's count (0 for a host never seen) and the total.
  support::Task<SyncBufferUsage> usage(std::string hostID);

  const std::int64_t perHostLimit;  // fixed after construction
  const std::int64_t globalLimit;   // fixed after construction

 private:
  std::map<std::string, std::int64_t> perHost_;  // strand only
  std::int64_t total_ = 0;                       // strand only
};

}  // namespace varn::domain
