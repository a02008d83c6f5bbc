#pragma once
// A per-store memo of how each thread's stored messages are positioned, so
// that most transcript pages are read with one indexed query.
//
// An entry is made by the first probe of a thread and then kept true by the
// writers: storing a message adds its scope (and a duplicate position, or a
// legacy row); a rewrite or a history replacement that deletes rows of the
// thread drops the entry. Entries may claim more scopes, legacy rows or
// duplicates than remain (which only steers pages to the slower general
// path), never fewer.
//
// Entries changed or made inside a write transaction are remembered until the
// transaction ends: when it rolls back (`rolledBack`), those entries are
// dropped, since they may describe rows the database no longer has; when it
// commits (`committed`), they are kept.
//
// Thread-safety: one mutex guards the entries and the counter. It is taken
// only inside a database access of the store (the connection first, then this
// lock), and no other lock is taken while it is held.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "domain/conversation_key.h"

namespace varn::sqlite {
class Database;
}

namespace varn::session {

class TranscriptLayoutCache {
 public:
  struct Layout {
    std::set<std::string> scopes;        // distinct non-NULL position scopes
    bool hasLegacy = false;              // some row has no position scope
    bool hasDuplicatePositions = false;  // two rows share scope and value
    bool hasMissingValues = false;       // some row has a scope but no value
    friend bool operator==(const Layout&, const Layout&) = default;
  };

  // The thread's layout, computed with two aggregate queries on first use.
  // The lock is held across the queries; a failed query stores nothing.
  Layout probe(sqlite::Database& db, const domain::ConversationKey& key);

  // After a message of the thread was stored: when an entry exists, adds the
  // message's scope (and checks for a duplicate of its position unless one is
  // known), or marks a legacy row. Nothing happens without an entry.
  void noteStored(sqlite::Database& db, const domain::ConversationKey& key, const std::optional<std::string>& scope,
                  std::optional<std::int64_t> value, const std::string& messageID);
  // Drops the thread's entry (its rows were deleted).
  void drop(const domain::ConversationKey& key);

  // Counts one page the fast path answered.
  void countFastPathHit();
  std::int64_t fastPathHits() const;

  // The current entry, if any (for tests and diagnostics).
  std::optional<Layout> entry(const domain::ConversationKey& key) const;

  // Ends the write transaction in which entries were made or changed.
  void committed();
  void rolledBack();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<domain::ConversationKey, Layout> entries_;  // guarded by mutex_
  std::unordered_set<domain::ConversationKey> touched_;          // changed in the open write; guarded by mutex_
  std::int64_t fastPathHits_ = 0;                                // guarded by mutex_
};

}  // namespace varn::session
