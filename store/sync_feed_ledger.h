#pragma once
// The rules every consumer of a sync feed applies to what a bridge yields
// (domain/sync_event.h), kept in one value so the conversation store and any
// other consumer apply them alike:
//
// 1. Positions. Every `sequenceAdvanced` position is remembered (also inside
//    a record), and so is the checkpoint of every batch whose persistence was
//    acknowledged. A position seen before, on the feed, marks the feed as
//    replaying until its next content event (cases 1 to 15); control events
//    leave the mark. What the mark does depends on the feed
//    (`SyncPositionOrder`): a feed that announces positions before their
//    events replays the content event after a repeated position, which is
//    dropped; a feed that announces them after their events (opencode),
//    re-announces a duplicate alone (Paseo) or drops repeats itself (Happy)
//    sends a new event there, which is applied, and the events its replays
//    repeat are absorbed by the store's merge rules (versions, part ids,
//    whole-text deltas).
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
#include <string>
#include <string_view>

#include "domain/sync_budget.h"
#include "domain/sync_cursor.h"
#include "domain/sync_event.h"
#include "store/domain_vocabulary.h"
#include "store/recent_id_window.h"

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
  static constexpr std::size_t rememberedPositions = 4096;

  // Rule 1 for an event on the feed: a `sequenceAdvanced` is remembered (and
  // marks a replay when seen before); a content event clears the mark, and is
  // dropped when it is the replay of a feed whose positions come first.
  // Answers whether the consumer applies the event.
  bool admit(const SyncEvent& event, SyncPositionOrder order);
  // Rule 1 for an event inside an applied record: a position is remembered;
  // nothing is dropped and the mark stays as it is.
  void observeInRecord(const SyncEvent& event);

  // Rules 2 and 3.
  static bool isValid(const SyncRecord& record);
  SyncRecordAdmission admitRecord(const SyncRecord& record);

  // The checkpoint of a batch whose persistence was acknowledged.
  void rememberPosition(std::string_view opaque);

  bool isReplaying() const { return replaying_; }
  bool hasSeenPosition(std::string_view opaque) const { return seenPositions_.contains(opaque); }
  bool hasAppliedRecord(std::string_view id) const { return appliedRecords_.contains(id); }

 private:
  bool replaying_ = false;
  RecentIDWindow seenPositions_{rememberedPositions};
  RecentIDWindow appliedRecords_{rememberedRecordIDs};
};

}  // namespace varn::store
