/*
 * Runs reserve, release and usage as closures on the actor's strand, where the per-host map and
 * the total are kept in step; only reserve checks the limits, through SyncBudget::admitBytes,
 * whose error ends the task.
 */
#include "domain/sync_buffer_budget.h"

#include <algorithm>

#include "domain/sync_budget.h"

namespace varn::domain {

SyncBufferBudget::SyncBufferBudget(const support::Executor& executor, std::int64_t perHostLimit,
                                   std::int64_t globalLimit)
    : Actor(executor), perHostLimit(perHostLimit), globalLimit(globalLimit) {}

support::Task<void> SyncBufferBudget::reserve(std::string hostID, std::int64_t bytes) {
  // The closure takes its own hostID because the parameter ends with this call, while the returned
  // task may still be pending.
  return onStrand([this, hostID = std::move(hostID), bytes]() -> support::Task<void> {
    const auto found = perHost_.find(hostID);
    const std::int64_t current = found == perHost_.end() ? 0 : found->second;
    // Both checks before either update: a refusal changes nothing.
    const std::int64_t host = SyncBudget::admitBytes(current, bytes, perHostLimit);
    // With limits of 10 per host and 15 in total, and 10 held by another host, asking for 6 passes
    // the host check and raises here at 16.
    const std::int64_t total = SyncBudget::admitBytes(total_, bytes, globalLimit);
    perHost_[hostID] = host;
    total_ = total;
    co_return;
  });
}

support::Task<void> SyncBufferBudget::release(std::string hostID, std::int64_t bytes) {
  // A negative count would raise the accounts past what was admitted.
  bytes = std::max<std::int64_t>(0, bytes);
  return onStrand([this, hostID = std::move(hostID), bytes]() -> support::Task<void> {
    const auto found = perHost_.find(hostID);
    const std::int64_t current = found == perHost_.end() ? 0 : found->second;
    perHost_[hostID] = std::max<std::int64_t>(0, current - bytes);
    total_ = std::max<std::int64_t>(0, total_ - bytes);
    co_return;
  });
}

support::Task<SyncBufferUsage> SyncBufferBudget::usage(std::string hostID) {
  return onStrand([this, hostID = std::move(hostID)]() -> support::Task<SyncBufferUsage> {
    // Uses find rather than operator[], so asking about an unseen host adds no entry.
    const auto found = perHost_.find(hostID);
    co_return SyncBufferUsage{found == perHost_.end() ? 0 : found->second, total_};
  });
}

}  // namespace varn::domain
