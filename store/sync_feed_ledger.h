#pragma once
// The rules every consumer of a sync feed applies to what a bridge yields
// (domain/sync_event.h), kept in one value so the conversation store and any
// other consumer apply them alike:
//
// 1. Positions. Every `sequenceAdvanced` position is remembered, and so is
//    the checkpoint of every batch whose persistence was acknowledged. A
//    position seen before marks the feed as replaying until its next content
//    event (cases 1 to 15). The mark only informs: no event is dropped for
//    it. Feeds announce a position after the events that reach it (opencode),
//    re-announce a duplicate position alone (Paseo) or drop repeats
//    themselves (Happy), so the content event after a repeated position is a
//    new one, and the events a replay repeats are absorbed by the store's
//    merge rules (versions, ids, whole-text deltas).
// 2. Record validity. A record needs a non-empty id, at most 64 events, and
//    no `snapshotReplaced`, `controlObserved` or nested `record`; an invalid
//    record is rejected whole (the consumer raises `identityConflict`).
// 3. Record once. The ids of applied records are remembered in arrival
//    order, the newest 4,096 of them; a valid record whose id is remembered
//    is ignored silently, a new one has its id remembered before its events
//    are applied.
//
// Remembered positions are bounded too (the newest `rememberedPositions`),
// so a long-running feed cannot grow the consumer's memory without end; a
// position older than that no longer counts as a replay.
//
// Texts compare as everywhere in the domain: canonically equivalent ids and
// positions are the same. Not thread-safe: the consumer owns it (the store
// keeps it on its actor).

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "domain/sync_budget.h"
#include "domain/sync_event.h"
#include "store/domain_vocabulary.h"
#include "support/text.h"

namespace varn::store {

// What the consumer does with a record.
enum class SyncRecordAdmission {
  apply,      // a new id, now remembered: apply the events in order, without the feed
  duplicate,  // applied before: nothing happens, no issue, no checkpoint
  invalid,    // rejected whole: raise identityConflict under the record's key
};

class SyncFeedLedger {
 public:
  static constexpr std::size_t maxRecordEvents = SyncBudget::maxRecordEvents;
  static constexpr std::size_t rememberedRecordIDs = 4096;
  static constexpr std::size_t rememberedPositions = 65536;

  // Rule 1 for every event the consumer applies, on the feed or inside a
  // record: a `sequenceAdvanced` is remembered (and marks a replay when seen
  // before); a content event clears the mark. The consumer applies them all.
  void observe(const SyncEvent& event);

  // Rules 2 and 3.
  static bool isValid(const SyncRecord& record);
  SyncRecordAdmission admitRecord(const SyncRecord& record);

  // The checkpoint of a batch whose persistence was acknowledged.
  void rememberPosition(std::string_view opaque);

  bool isReplaying() const { return replaying_; }
  bool hasSeenPosition(std::string_view opaque) const { return seenPositions_.contains(opaque); }
  bool hasAppliedRecord(std::string_view id) const { return appliedRecords_.contains(id); }

 private:
  using TextHashSet = std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual>;

  // Remembers the position; true when it was seen before.
  bool notePosition(std::string_view opaque);

  bool replaying_ = false;
  TextHashSet seenPositions_;
  std::deque<std::string> positionOrder_;
  TextHashSet appliedRecords_;
  std::deque<std::string> recordOrder_;
};

}  // namespace varn::store
