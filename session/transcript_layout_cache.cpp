/*
 * Answers from memory how a thread's rows are positioned, and asks the database for the whole
 * layout only when it has no entry. probe fills an entry, noteStored extends it after a write, and
 * drop removes it so that the next probe counts afresh. probe and noteStored also record the key
 * in touched_, which rolledBack uses to discard entries and committed simply clears.
 */
#include "session/transcript_layout_cache.h"

#include "sqlite/database.h"

namespace varn::session {

TranscriptLayoutCache::Layout TranscriptLayoutCache::probe(sqlite::Database& db, const domain::ConversationKey& key) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) return found->second;
  Layout layout;
  {
    // One result row per scope: rows without a scope fall into a single NULL group, which marks
    // the thread as legacy, and the sum tells whether a scoped row lacks its value.
    auto s = db.prepare(
        "SELECT positionScope, SUM(CASE WHEN positionValue IS NULL THEN 1 ELSE 0 END) AS missingValues "
        "FROM session_messages WHERE hostID = ? AND agentID = ? GROUP BY positionScope");
    s.bind(1, key.hostID).bind(2, key.agentID);
    while (s.step()) {
      if (s.isNull(0)) {
        layout.hasLegacy = true;
        continue;
      }
      layout.scopes.insert(s.text(0));
      if (s.optionalInteger(1).value_or(0) > 0) layout.hasMissingValues = true;
    }
  }
  // Without scopes there can be no shared position, so the second query is saved.
  if (!layout.scopes.empty()) {
    auto s = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM session_messages WHERE hostID = ? AND agentID = ? "
        "AND positionScope IS NOT NULL AND positionValue IS NOT NULL "
        "GROUP BY positionScope, positionValue HAVING COUNT(*) > 1)");
    s.bind(1, key.hostID).bind(2, key.agentID);
    layout.hasDuplicatePositions = s.step() && s.optionalInteger(0).value_or(0) != 0;
  }
  // Reached only after the queries have succeeded. A probe may see uncommitted rows, so its key is
  // marked as touched as well.
  entries_.insert_or_assign(key, layout);
  touched_.insert(key);
  return layout;
}

void TranscriptLayoutCache::noteStored(sqlite::Database& db, const domain::ConversationKey& key,
                                       const std::optional<std::string>& scope, std::optional<std::int64_t> value,
                                       const std::string& messageID) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  Layout& layout = found->second;
  touched_.insert(key);
  if (!scope) {
    layout.hasLegacy = true;
    return;
  }
  layout.scopes.insert(*scope);
  if (layout.hasDuplicatePositions || !value) return;
  auto s = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM session_messages WHERE hostID = ? AND agentID = ? AND positionScope = ? "
      "AND positionValue = ? AND id <> ?)");
  // The message itself is already in the table, so its own id is left out; otherwise each row
  // would count as its own duplicate.
  s.bind(1, key.hostID).bind(2, key.agentID).bind(3, *scope).bind(4, *value).bind(5, messageID);
  layout.hasDuplicatePositions = s.step() && s.optionalInteger(0).value_or(0) != 0;
}

void TranscriptLayoutCache::drop(const domain::ConversationKey& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

void TranscriptLayoutCache::countFastPathHit() {
  std::lock_guard lock(mutex_);
  ++fastPathHits_;
}

std::int64_t TranscriptLayoutCache::fastPathHits() const {
  std::lock_guard lock(mutex_);
  return fastPathHits_;
}

std::optional<TranscriptLayoutCache::Layout> TranscriptLayoutCache::entry(const domain::ConversationKey& key) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void TranscriptLayoutCache::committed() {
  std::lock_guard lock(mutex_);
  touched_.clear();
}

void TranscriptLayoutCache::rolledBack() {
  std::lock_guard lock(mutex_);
  for (const auto& key : touched_) entries_.erase(key);
  touched_.clear();
}

}  // namespace varn::session
