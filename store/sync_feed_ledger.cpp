/*
 * Decides whether a sync consumer applies an event or a record, from two bounded memories of
 * positions and record ids and one replay mark that a repeated position sets and the next content
 * event clears.
 */
#include "store/sync_feed_ledger.h"

namespace varn::store {
namespace {

// Cases that may not travel inside a record.
bool forbiddenInRecord(const SyncEvent& event) {
  return event.as<sync_event::SnapshotReplaced>() || event.as<sync_event::ControlObserved>() ||
         event.as<sync_event::Record>();
}

}  // namespace

bool SyncFeedLedger::admit(const SyncEvent& event, SyncPositionOrder order) {
  if (const auto* advanced = event.as<sync_event::SequenceAdvanced>()) {
    if (!seenPositions_.insert(advanced->opaque)) replaying_ = true;
    return true;
  }
  if (!event.isContent()) return true;
  // Read before the mark is cleared: with positions first, the feed p1, p1, e1, e2 drops e1 and
  // applies e2.
  const bool replayed = replaying_ && order == SyncPositionOrder::beforeEvents;
  replaying_ = false;
  return !replayed;
}

void SyncFeedLedger::observeInRecord(const SyncEvent& event) {
  if (const auto* advanced = event.as<sync_event::SequenceAdvanced>()) seenPositions_.insert(advanced->opaque);
}

bool SyncFeedLedger::isValid(const SyncRecord& record) {
  if (record.id.empty() || record.events.size() > maxRecordEvents) return false;
  for (const SyncEvent& event : record.events) {
    if (forbiddenInRecord(event)) return false;
  }
  return true;
}

SyncRecordAdmission SyncFeedLedger::admitRecord(const SyncRecord& record) {
  // Checked before the insert, so an invalid record does not use up its id and a later valid one
  // can still apply under it.
  if (!isValid(record)) return SyncRecordAdmission::invalid;
  if (!appliedRecords_.insert(record.id)) return SyncRecordAdmission::duplicate;
  return SyncRecordAdmission::apply;
}

void SyncFeedLedger::rememberPosition(std::string_view opaque) { seenPositions_.insert(std::string(opaque)); }

}  // namespace varn::store
