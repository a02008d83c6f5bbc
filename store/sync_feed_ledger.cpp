#include "store/sync_feed_ledger.h"

namespace varn::store {
namespace {

// Cases that may not travel inside a record.
bool forbiddenInRecord(const SyncEvent& event) {
  return event.as<sync_event::SnapshotReplaced>() || event.as<sync_event::ControlObserved>() ||
         event.as<sync_event::Record>();
}

}  // namespace

bool SyncFeedLedger::notePosition(std::string_view opaque) {
  if (seenPositions_.contains(opaque)) return true;
  seenPositions_.emplace(opaque);
  positionOrder_.emplace_back(opaque);
  if (positionOrder_.size() > rememberedPositions) {
    seenPositions_.erase(positionOrder_.front());
    positionOrder_.pop_front();
  }
  return false;
}

void SyncFeedLedger::observe(const SyncEvent& event) {
  if (const auto* advanced = event.as<sync_event::SequenceAdvanced>()) {
    if (notePosition(advanced->opaque)) replaying_ = true;
  } else if (event.isContent()) {
    replaying_ = false;
  }
}

bool SyncFeedLedger::isValid(const SyncRecord& record) {
  if (record.id.empty() || record.events.size() > maxRecordEvents) return false;
  for (const SyncEvent& event : record.events) {
    if (forbiddenInRecord(event)) return false;
  }
  return true;
}

SyncRecordAdmission SyncFeedLedger::admitRecord(const SyncRecord& record) {
  if (!isValid(record)) return SyncRecordAdmission::invalid;
  if (appliedRecords_.contains(record.id)) return SyncRecordAdmission::duplicate;
  appliedRecords_.insert(record.id);
  recordOrder_.push_back(record.id);
  if (recordOrder_.size() > rememberedRecordIDs) {
    appliedRecords_.erase(recordOrder_.front());
    recordOrder_.pop_front();
  }
  return SyncRecordAdmission::apply;
}

void SyncFeedLedger::rememberPosition(std::string_view opaque) { notePosition(opaque); }

}  // namespace varn::store
