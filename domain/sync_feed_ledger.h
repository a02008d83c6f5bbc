#pragma once
// The rules every consumer of a sync feed applies to what a bridge yields
// (domain/sync_event.h), kept in one value so the conversation store and any
// other consumer apply them alike:
//
// 1. Replay suppression. Every `sequenceAdvanced` position is remembered, and
//    so is the checkpoint of every batch whose persistence was acknowledged.
//    A position seen before marks the feed as replaying: the next content
//    event (cases 1 to 15) that arrives on the feed is dropped and the mark
//    cleared. Control events leave the mark in place, and the events inside
//    a record are never dropped.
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
#include "support/text.h"

namespace varn::domain {

// What the consumer does with one event that arrives on the feed.
enum class SyncFeedAdmission { apply, drop };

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

  // Rule 1 for an event arriving on the feed, outside any record. A
  // `sequenceAdvanced` is remembered here (and marks a replay when seen
  // before); the caller applies every event answered `apply`.
  SyncFeedAdmission admit(const SyncEvent& event);

  // An event applied inside a record: a `sequenceAdvanced` is remembered and
  // may mark a replay for the events that follow the record; nothing is
  // dropped.
  void observeInsideRecord(const SyncEvent& event);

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

}  // namespace varn::domain
