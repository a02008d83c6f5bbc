#pragma once
// The store's persistence batching. Each application step of the store (a feed
// event, a record, a merge, a local retraction) opens a batch, every change
// the step makes is collected into it, and closing the step numbers it and
// offers it to the one persistence consumer, which acknowledges it (or reports
// it failed) by handing it back. Unacknowledged batches wait, oldest first, up
// to `kPendingCapacity`; a batch beyond that is dropped with its number used,
// so the consumer sees the gap. Nothing is collected while no consumer
// listens, so a store nobody persists fills no queue.
//
// A batch carries the feed position that is safe to resume from once it is
// stored (its checkpoint), unless its step refused some of its input.
//
// Confined to the store's strand: the store calls every member from there.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "domain/projection_batch.h"
#include "domain/sync_cursor.h"
#include "domain/tolm_change.h"
#include "store/domain_vocabulary.h"
#include "support/async_stream.h"
#include "support/uuid.h"

namespace varn::store {

class PersistenceBatcher {
 public:
  static constexpr std::size_t kPendingCapacity = 512;  // unacknowledged batches
  static constexpr std::size_t kStreamBuffer = 512;     // batches buffered in the stream

  // Whether a change enters persistence batches (store/change_roles.h).
  static bool isPersisted(const TolmChange& change);

  // The stream of batches. The first call opens it; `onConsumerGone` runs
  // when its consumer stops (on any thread: it must reach the store's strand
  // and call `consumerGone` there). Later calls get a finished stream.
  support::AsyncStream<ProjectionBatch> openStream(std::function<void(support::StreamTermination)> onConsumerGone);
  void consumerGone() { listening_ = false; }

  // --- one step ---
  // Opens a step; an open step starts again.
  void open();
  bool isOpen() const { return collected_.has_value(); }
  // Collects a change of the open step (while a consumer listens).
  void collect(const TolmChange& change);
  // The open step refused some of its input.
  void markRejection() {
    if (isOpen()) rejected_ = true;
  }
  bool hasRejection() const { return rejected_; }

  enum class Closed {
    nothing,           // no step was open, or it collected nothing
    offered,           // a new batch waits for its acknowledgement
    capacityExceeded,  // the batch was dropped: too many wait, or the numbers ran out
  };
  // Closes the open step into a batch of `generation`, with `checkpoint`
  // unless `hasRejection`.
  Closed close(const support::Uuid& generation, const std::optional<SyncCursor>& checkpoint, bool hasRejection);

  // --- acknowledgements ---
  // True when `batch` is the oldest waiting batch of `generation`; it stops
  // waiting then.
  bool acknowledge(const ProjectionBatch& batch, const support::Uuid& generation);
  // Offers the oldest waiting batch again, when it is of `generation`.
  void retry(const support::Uuid& generation);
  std::size_t pendingCount() const { return pending_.size(); }
  // A new attachment: earlier batches are never acknowledged.
  void forgetPending() { pending_.clear(); }

 private:
  std::optional<std::vector<TolmChange>> collected_;  // the open step's changes
  bool rejected_ = false;
  std::deque<ProjectionBatch> pending_;
  std::uint64_t lastOrdinal_ = 0;
  std::optional<support::StreamContinuation<ProjectionBatch>> output_;
  bool streamOpened_ = false;
  bool listening_ = false;  // the stream is open and consumed
};

}  // namespace varn::store
