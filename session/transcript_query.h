#pragma once
// The read side of the stored transcript: one thread's messages in pages, in
// transcript order, and the newest messages across a host's threads.
//
// Transcript order: rows without a position ("legacy") first, in row order;
// then positioned rows by scope (text order of the canonical forms), value
// (a NULL value counts as 0) and row id. A page ends before a cursor (or is
// the newest page) or is centred on an anchor message; its cursor names the
// next older page (session/transcript_cursor.h).
//
// Three ways to a page give the same pages:
// - the fast path: a thread of one scope without legacy rows or missing
//   values is read with one indexed query of limit + 1 rows;
// - the ordered path: other threads whose layout keeps SQLite's index order
//   equal to transcript order are read by a few indexed range queries around
//   the page's boundary, so a page costs about the same at any thread size;
// - the full path: anything else (or no layout cache) loads and sorts the
//   thread's rows.
//
// All functions run inside a read or write the caller holds; database and
// decoding errors pass through. An unusable cursor gives an empty page with
// `invalidCursor`, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat_message.h"
#include "domain/history_page.h"
#include "domain/transcript_vocabulary.h"

namespace varn::sqlite {
class Database;
}

namespace varn::session {

class TranscriptLayoutCache;

namespace TranscriptQuery {

struct Page {
  std::vector<domain::ChatMessage> messages;  // oldest first
  std::optional<domain::TimelineCursor> nextOlder;
  std::optional<domain::TranscriptSyncError> issue;  // orderUnavailable or invalidCursor
  Page();
  Page(const Page&);
  Page(Page&&) noexcept;
  Page& operator=(const Page&);
  Page& operator=(Page&&) noexcept;
  ~Page();
  friend bool operator==(const Page& a, const Page& b);
};

// A page of at most `limit` (at least 1) messages of the thread, before the
// cursor (the newest page without one), or centred on the anchor message
// `around` (which may name a merged or aliased id of a stored message).
Page page(sqlite::Database& db, std::string_view hostID, std::string_view agentID,
          const std::optional<domain::TimelineCursor>& before, std::int64_t limit, TranscriptLayoutCache* layouts,
          const std::optional<std::string>& around);

// At most `messageLimit` messages of the host, taken newest first by rotation
// over its threads (in agent-id order), answered in the reverse order of
// taking.
std::vector<domain::ChatMessage> tailAcrossThreads(sqlite::Database& db, std::string_view hostID,
                                                   std::int64_t messageLimit, TranscriptLayoutCache* layouts = nullptr);

// Each path on its own, for tests that compare them (the ordered path answers
// no value for a thread it cannot serve).
namespace paths {
std::optional<Page> fast(sqlite::Database& db, std::string_view hostID, std::string_view agentID,
                         const std::optional<domain::TimelineCursor>& before, std::int64_t limit,
                         TranscriptLayoutCache& layouts);
std::optional<Page> ordered(sqlite::Database& db, std::string_view hostID, std::string_view agentID,
                            const std::optional<domain::TimelineCursor>& before, std::int64_t limit,
                            TranscriptLayoutCache& layouts, const std::optional<std::string>& anchor);
Page full(sqlite::Database& db, std::string_view hostID, std::string_view agentID,
          const std::optional<domain::TimelineCursor>& before, std::int64_t limit,
          const std::optional<std::string>& anchor);
}  // namespace paths

}  // namespace TranscriptQuery

}  // namespace varn::session
