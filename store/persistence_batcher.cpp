/*
 * Gathers the changes of one store step into a numbered batch, queues it until it is acknowledged
 * and yields it to a single stream. `open` starts an empty collection, `collect` filters changes
 * into it, and `close` queues the batch before yielding it, so `retry` can offer the same batch
 * again.
 */
#include "store/persistence_batcher.h"

#include <limits>

#include "store/change_roles.h"

namespace varn::store {

bool PersistenceBatcher::isPersisted(const TolmChange& change) { return changeRoles(change).persisted; }

support::AsyncStream<ProjectionBatch> PersistenceBatcher::openStream(
    std::function<void(support::StreamTermination)> onConsumerGone) {
  auto [stream, continuation] = support::makeAsyncStream<ProjectionBatch>(support::StreamBuffering::newest(kStreamBuffer));
  // `consumerGone` does not reset this flag, so a batcher has one live stream in its lifetime.
  if (streamOpened_) {
    continuation.finish();
    return std::move(stream);
  }
  streamOpened_ = true;
  listening_ = true;
  // Once its consumer has gone nobody acknowledges batches any more: the
  // store stops making them.
  continuation.setOnTermination(std::move(onConsumerGone));
  output_ = std::move(continuation);
  return std::move(stream);
}

void PersistenceBatcher::open() {
  collected_.emplace();
  rejected_ = false;
}

void PersistenceBatcher::collect(const TolmChange& change) {
  if (collected_ && listening_ && isPersisted(change)) collected_->push_back(change);
}

PersistenceBatcher::Closed PersistenceBatcher::close(const support::Uuid& generation,
                                                     const std::optional<SyncCursor>& checkpoint, bool hasRejection) {
  // Taking the collection out ends the step on every path below, even when the batch is dropped.
  std::optional<std::vector<TolmChange>> changes = std::exchange(collected_, std::nullopt);
  if (!changes || changes->empty()) return Closed::nothing;
  if (lastOrdinal_ == std::numeric_limits<std::uint64_t>::max()) return Closed::capacityExceeded;
  ++lastOrdinal_;
  // With 512 batches waiting and 700 as the last number, this step uses 701 and the next batch
  // that fits gets 702.
  if (pending_.size() >= kPendingCapacity) return Closed::capacityExceeded;  // its number stays used
  ProjectionBatch batch{generation, lastOrdinal_, std::move(*changes), hasRejection ? std::nullopt : checkpoint};
  pending_.push_back(batch);
  if (output_) output_->yield(std::move(batch));
  return Closed::offered;
}

bool PersistenceBatcher::acknowledge(const ProjectionBatch& batch, const support::Uuid& generation) {
  // Only the front batch can be acknowledged; one out of order leaves the queue unchanged.
  if (batch.generation != generation || pending_.empty() || !(pending_.front() == batch)) return false;
  pending_.pop_front();
  return true;
}

void PersistenceBatcher::retry(const support::Uuid& generation) {
  if (pending_.empty() || pending_.front().generation != generation || !output_) return;
  output_->yield(pending_.front());
}

}  // namespace varn::store
