/*
 * Reads one page of a thread's messages, oldest first, and the newest messages of a host across
 * its threads. page turns an anchor into a stored message id, then tries the fast, the ordered and
 * the full path in that order. The first two consult the layout cache and return no value when the
 * thread's layout does not suit them; the full path loads and sorts the whole thread, so it serves
 * any layout. The paths must agree on transcript order, since a cursor made by one may be read by
 * another.
 */
#include "session/transcript_query.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include "session/stored_rows.h"
#include "session/transcript_cursor.h"
#include "session/transcript_layout_cache.h"
#include "session/transcript_rewrites.h"
#include "sqlite/database.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::session::TranscriptQuery {

Page::Page() = default;
Page::Page(const Page&) = default;
Page::Page(Page&&) noexcept = default;
Page& Page::operator=(const Page&) = default;
Page& Page::operator=(Page&&) noexcept = default;
Page::~Page() = default;
bool operator==(const Page& a, const Page& b) {
  return a.messages == b.messages && a.nextOlder == b.nextOlder && a.issue == b.issue;
}

namespace {

using domain::ChatMessage;
using domain::ConversationKey;
using domain::TimelineCursor;
using domain::TranscriptSyncError;
using sqlite::Database;
using sqlite::Statement;

std::string selectThread() {
  return "SELECT " + MessageRow::columns() + " FROM session_messages WHERE hostID = ? AND agentID = ?";
}

Page invalidCursorPage() {
  Page page;
  page.issue = TranscriptSyncError::invalidCursor;
  return page;
}

Page issuePage(std::optional<TranscriptSyncError> issue) {
  Page page;
  page.issue = issue;
  return page;
}

// The cursor of the page that starts with `row`, whose next older row is
// `older`. When that one shares the position, the cursor names the row too:
// the next page ends just before it, not before every row of the position.
TimelineCursor cursorOf(const MessageRow& row, const MessageRow& older) {
  if (row.positionScope) {
    const std::int64_t value = row.positionValue.value_or(0);
    // A missing value counts as 0 here, as it does in sorting. With rows 16 and 17 both at s1:42,
    // a page starting at row 17 gets "p:s1:42:r17"; if the older row is at 41, "p:s1:42" is
    // enough.
    const bool shared = older.positionScope == row.positionScope && older.positionValue.value_or(0) == value;
    std::optional<std::int64_t> rowID;
    if (shared) rowID = row.sessionRowID.value_or(0);
    return TimelineCursor{formatPositionCursor(*row.positionScope, value, rowID)};
  }
  return TimelineCursor{formatRowCursor(row.sessionRowID.value_or(0))};
}

// Each row decoded in turn, its stored parts freed once decoded: a page of
// long messages never holds its stored and its decoded texts whole at once.
std::vector<ChatMessage> decodeRows(std::vector<MessageRow> rows) {
  std::vector<ChatMessage> messages;
  messages.reserve(rows.size());
  for (MessageRow& row : rows) {
    messages.push_back(row.toDomain());
    std::string().swap(row.partsJSON);
  }
  return messages;
}

// Keeps the limit at 1 or more, and one below the maximum so that the callers' limit + 1 cannot
// overflow.
std::int64_t clampLimit(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 1, std::numeric_limits<std::int64_t>::max() - 1);
}

// Reads rows of one statement into `out`, at most `limit` in all.
void collect(Statement& s, std::vector<MessageRow>& out, std::size_t limit) {
  while (out.size() < limit && s.step()) out.push_back(MessageRow::read(s));
}

// --- the full path: load and sort ------------------------------------------------------

struct Slot {
  // Points into the caller's vector of rows, as sortScope does into the row's scope; the vector
  // must outlive the slots and must not be resized.
  const MessageRow* row = nullptr;
  std::string_view sortScope;
  std::int64_t sortKey = 0;
  bool isLegacy = false;
};

// Orders by scope, then value, then row id. Both rows must carry a row id when scope and value
// tie.
bool slotBefore(const Slot& a, const Slot& b) {
  const auto order = support::canonicalCompare(a.sortScope, b.sortScope);
  if (order != 0) return order < 0;
  if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
  return *a.row->sessionRowID < *b.row->sessionRowID;
}

std::vector<MessageRow> loadThread(Database& db, std::string_view hostID, std::string_view agentID) {
  auto s = db.prepare(selectThread() + " ORDER BY sessionRowID");
  s.bind(1, hostID).bind(2, agentID);
  std::vector<MessageRow> rows;
  while (s.step()) rows.push_back(MessageRow::read(s));
  return rows;
}

std::vector<Slot> sortedSlots(const std::vector<MessageRow>& rows) {
  std::vector<Slot> slots;
  slots.reserve(rows.size());
  for (const auto& row : rows) {
    Slot slot;
    slot.row = &row;
    if (row.positionScope) {
      slot.sortScope = *row.positionScope;
      slot.sortKey = row.positionValue.value_or(0);
    } else {
      // A legacy row keeps the empty scope and sorts by row id, which puts it ahead of every
      // non-empty scope. Rows positioned in the empty scope mix with it: legacy row 5 comes after
      // value 3 and before value 7.
      slot.sortKey = *row.sessionRowID;
      slot.isLegacy = true;
    }
    slots.push_back(slot);
  }
  std::stable_sort(slots.begin(), slots.end(), slotBefore);
  return slots;
}

// Works out from the rows what layoutIssue reads from the cached layout. The issue is a remark on
// the page, not a refusal: messages are still returned with it.
std::optional<TranscriptSyncError> orderIssue(const std::vector<MessageRow>& rows) {
  std::set<std::pair<std::string_view, std::int64_t>> positions;
  std::set<std::string_view> scopes;
  bool duplicate = false;
  bool legacy = false;
  for (const auto& row : rows) {
    if (!row.positionScope) {
      legacy = true;
      continue;
    }
    scopes.insert(*row.positionScope);
    if (!positions.emplace(*row.positionScope, row.positionValue.value_or(0)).second) duplicate = true;
  }
  if (duplicate || legacy || scopes.size() >= 2) return TranscriptSyncError::orderUnavailable;
  return std::nullopt;
}

// Builds the page from the half-open range [start, end) of the sorted slots. An empty range yields
// only the issue, without an older cursor.
Page windowPage(const std::vector<Slot>& slots, std::size_t start, std::size_t end,
                std::optional<TranscriptSyncError> issue) {
  Page page;
  page.issue = issue;
  if (start >= end) return page;
  // Decoded where the rows lie, with no copy of them.
  page.messages.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) page.messages.push_back(slots[i].row->toDomain());
  if (start > 0) page.nextOlder = cursorOf(*slots[start].row, *slots[start - 1].row);
  return page;
}

// --- the ordered path: indexed range queries around a boundary ------------------------

// A place in transcript order: a legacy row, a positioned row, or past the
// newest row.
struct Place {
  // end is the default kind, so a plain Place{} means reading back from the newest row.
  enum class Kind { legacy, positioned, end };
  Kind kind = Kind::end;
  std::string scope;
  std::int64_t value = 0;
  std::int64_t rowID = 0;

  static Place of(const MessageRow& row) {
    if (!row.positionScope) return Place{Kind::legacy, {}, 0, *row.sessionRowID};
    return Place{Kind::positioned, *row.positionScope, row.positionValue.value_or(0), *row.sessionRowID};
  }
};

// SQLite's index order equals transcript order when no value is missing,
// the empty scope does not share the front with legacy rows, and every
// scope is in its canonical form (whose byte order is the text order).
bool orderedPathServes(const TranscriptLayoutCache::Layout& layout) {
  // SQLite sorts NULL below every integer, while sorting in memory treats a missing value as 0, so
  // a row with value -3 would fall on different sides.
  if (layout.hasMissingValues) return false;
  if (layout.hasLegacy && layout.scopes.contains("")) return false;
  return std::all_of(layout.scopes.begin(), layout.scopes.end(),
                     [](const std::string& scope) { return support::isNfc(scope); });
}

std::optional<TranscriptSyncError> layoutIssue(const TranscriptLayoutCache::Layout& layout) {
  if (layout.hasDuplicatePositions || layout.hasLegacy || layout.scopes.size() >= 2) {
    return TranscriptSyncError::orderUnavailable;
  }
  return std::nullopt;
}

using Argument = std::variant<std::string, std::int64_t>;

// Reads the neighbours of a place without loading the thread. Transcript order is cut into
// consecutive ranges, nearest first, and each range is one query that appends to the same vector
// until count rows are there. The ranges must therefore keep their order.
class OrderedReader {
 public:
  OrderedReader(Database& db, std::string_view hostID, std::string_view agentID)
      : db_(db), hostID_(hostID), agentID_(agentID) {}

  // Up to `count` rows strictly before `place`, newest first.
  std::vector<MessageRow> before(const Place& place, std::size_t count) {
    std::vector<MessageRow> out;
    switch (place.kind) {
      case Place::Kind::end:
        run(" AND positionScope IS NOT NULL ORDER BY positionScope DESC, positionValue DESC, sessionRowID DESC", {},
            out, count);
        run(" AND positionScope IS NULL ORDER BY sessionRowID DESC", {}, out, count);
        break;
      case Place::Kind::positioned:
        // For s1:42 row 17 the ranges are: the other rows at 42 with a smaller id, smaller values
        // in s1, smaller scopes, and last the legacy rows, which are the oldest.
        run(" AND positionScope = ? AND positionValue = ? AND sessionRowID < ? ORDER BY sessionRowID DESC",
            {place.scope, place.value, place.rowID}, out, count);
        run(" AND positionScope = ? AND positionValue < ? ORDER BY positionValue DESC, sessionRowID DESC",
            {place.scope, place.value}, out, count);
        run(" AND positionScope IS NOT NULL AND positionScope < ? "
            "ORDER BY positionScope DESC, positionValue DESC, sessionRowID DESC",
            {place.scope}, out, count);
        run(" AND positionScope IS NULL ORDER BY sessionRowID DESC", {}, out, count);
        break;
      case Place::Kind::legacy:
        run(" AND positionScope IS NULL AND sessionRowID < ? ORDER BY sessionRowID DESC", {place.rowID}, out, count);
        break;
    }
    return out;
  }

  // Up to `count` rows at or after `place`, oldest first.
  std::vector<MessageRow> from(const Place& place, std::size_t count) {
    std::vector<MessageRow> out;
    switch (place.kind) {
      case Place::Kind::end:
        break;
      case Place::Kind::positioned:
        run(" AND positionScope = ? AND positionValue = ? AND sessionRowID >= ? ORDER BY sessionRowID",
            {place.scope, place.value, place.rowID}, out, count);
        run(" AND positionScope = ? AND positionValue > ? ORDER BY positionValue, sessionRowID",
            {place.scope, place.value}, out, count);
        run(" AND positionScope > ? ORDER BY positionScope, positionValue, sessionRowID", {place.scope}, out, count);
        break;
      case Place::Kind::legacy:
        run(" AND positionScope IS NULL AND sessionRowID >= ? ORDER BY sessionRowID", {place.rowID}, out, count);
        run(" AND positionScope IS NOT NULL ORDER BY positionScope, positionValue, sessionRowID", {}, out, count);
        break;
    }
    return out;
  }

  // The first row of the thread matching the condition in its order.
  std::optional<MessageRow> first(std::string_view conditionAndOrder, const std::vector<Argument>& arguments) {
    std::vector<MessageRow> out;
    run(conditionAndOrder, arguments, out, 1);
    if (out.empty()) return std::nullopt;
    return std::move(out.front());
  }

  // Tells an empty thread from a place with nothing before it, since before returns no rows for
  // either.
  bool hasRows() {
    auto s = db_.prepare("SELECT EXISTS(SELECT 1 FROM session_messages WHERE hostID = ? AND agentID = ?)");
    s.bind(1, hostID_).bind(2, agentID_);
    return s.step() && s.integer(0) != 0;
  }

 private:
  void run(std::string_view conditionAndOrder, const std::vector<Argument>& arguments, std::vector<MessageRow>& out,
           std::size_t count) {
    if (out.size() >= count) return;
    auto s = db_.prepare(selectThread() + std::string(conditionAndOrder) + " LIMIT ?");
    int index = 1;
    s.bind(index++, hostID_);
    s.bind(index++, agentID_);
    for (const auto& argument : arguments) {
      std::visit([&](const auto& value) { s.bind(index++, value); }, argument);
    }
    // Only what is still missing is asked for: with count 5 and 2 rows already read, the limit is
    // 3. It is bound last because its placeholder follows those of the condition.
    s.bind(index++, static_cast<std::int64_t>(count - out.size()));
    collect(s, out, count);
  }

  Database& db_;
  std::string hostID_;
  std::string agentID_;
};


// Maps an id the caller knows to the id stored in the thread: first through the identity proofs,
// then through a file denial alias, else unchanged. The search goes on after a match, because a
// second proof with a different canonical id must raise a conflict.
std::string resolveAnchor(Database& db, const ConversationKey& key, const std::string& anchor) {
  std::optional<std::string> canonical;
  for (const auto& proof : TranscriptIdentityPersistence::knownProofs(db, key, std::nullopt)) {
    if (!proof.sourcePosition(anchor)) continue;
    if (canonical && *canonical != proof.canonicalMessageID) {
      support::raise(TranscriptSyncError::identityConflict, "two stored proofs claim the anchor");
    }
    canonical = proof.canonicalMessageID;
  }
  if (canonical) return *canonical;
  if (auto resolved = FileDenialAliasPersistence::resolve(anchor, db, key)) return *resolved;
  return anchor;
}

// Expects up to limit + 1 rows, newest first. The extra row is never shown; it proves that an
// older page exists and lets cursorOf see whether the position is shared. With limit 2 and rows 9,
// 8, 7 the page holds 8 and 9, and the cursor points before 8.
Page pageFromNewestFirst(std::vector<MessageRow> rows, std::size_t limit, std::optional<TranscriptSyncError> issue) {
  const bool older = rows.size() > limit;
  Page page;
  page.issue = issue;
  // Must come before the resize, which removes rows[limit].
  if (older && limit > 0) page.nextOlder = cursorOf(rows[limit - 1], rows[limit]);
  if (older) rows.resize(limit);
  std::reverse(rows.begin(), rows.end());
  page.messages = decodeRows(std::move(rows));
  return page;
}

}  // namespace

// --- the three paths -----------------------------------------------------------------

std::optional<Page> paths::fast(Database& db, std::string_view hostID, std::string_view agentID,
                                const std::optional<TimelineCursor>& before, std::int64_t limit,
                                TranscriptLayoutCache& layouts) {
  // Reads the page itself with a single range query. No value means only that this path does not
  // fit; the caller then tries the next one, which also decides about bad cursors.
  const ConversationKey key{std::string(hostID), std::string(agentID)};
  const auto layout = layouts.probe(db, key);
  // With one scope, no legacy rows and no missing values, order is just value and row id, and
  // duplicate positions are the only issue left to report.
  if (layout.scopes.size() != 1 || layout.hasLegacy || layout.hasMissingValues) return std::nullopt;
  const std::string& scope = *layout.scopes.begin();
  limit = clampLimit(limit);

  // The page ends before (value, row id): before every row of the value when
  // the cursor names no row.
  std::optional<std::int64_t> bound;
  std::optional<std::int64_t> boundRow;
  if (before) {
    const std::string& text = before->opaque;
    const auto parsed = parseTranscriptCursor(text);
    if (!parsed) return std::nullopt;
    if (const auto* position = std::get_if<PositionCursor>(&*parsed)) {
      if (position->scope != scope) return std::nullopt;
      bound = position->value;
      boundRow = position->rowID;
    } else {
      const auto& row = std::get<RowCursor>(*parsed);
      auto s = db.prepare(
          "SELECT positionScope, positionValue FROM session_messages WHERE hostID = ? AND agentID = ? AND "
          "sessionRowID = ?");
      s.bind(1, hostID).bind(2, agentID).bind(3, row.rowID);
      if (!s.step() || s.optionalText(0) != scope || s.isNull(1)) return std::nullopt;
      bound = s.integer(1);
      boundRow = row.rowID;
    }
  }
  std::string sql = selectThread() + " AND positionScope = ?";
  if (bound && boundRow) {
    // The first condition limits the range by value, the second drops the named row and those
    // after it. For value 42 and row 17, row 16 at 42 stays, row 18 at 42 goes, and row 30 at 41
    // stays because its value is smaller.
    sql += " AND positionValue <= ? AND (positionValue < ? OR sessionRowID < ?)";
  } else if (bound) {
    sql += " AND positionValue < ?";
  }
  sql += " ORDER BY positionValue DESC, sessionRowID DESC LIMIT ?";
  auto s = db.prepare(sql);
  int index = 1;
  s.bind(index++, hostID);
  s.bind(index++, agentID);
  s.bind(index++, scope);
  if (bound) s.bind(index++, *bound);
  if (bound && boundRow) {
    s.bind(index++, *bound);
    s.bind(index++, *boundRow);
  }
  s.bind(index++, limit + 1);
  std::vector<MessageRow> rows;
  while (s.step()) rows.push_back(MessageRow::read(s));
  layouts.countFastPathHit();
  std::optional<TranscriptSyncError> issue;
  if (layout.hasDuplicatePositions) issue = TranscriptSyncError::orderUnavailable;
  return pageFromNewestFirst(std::move(rows), static_cast<std::size_t>(limit), issue);
}

std::optional<Page> paths::ordered(Database& db, std::string_view hostID, std::string_view agentID,
                                   const std::optional<TimelineCursor>& before, std::int64_t limit,
                                   TranscriptLayoutCache& layouts, const std::optional<std::string>& anchor) {
  const ConversationKey key{std::string(hostID), std::string(agentID)};
  const auto layout = layouts.probe(db, key);
  if (!orderedPathServes(layout)) return std::nullopt;
  const auto issue = layoutIssue(layout);
  const auto count = static_cast<std::size_t>(clampLimit(limit));
  OrderedReader reader(db, hostID, agentID);

  if (anchor) {
    const auto row = reader.first(" AND id = ?", {*anchor});
    if (!row) return Page{};
    const Place place = Place::of(*row);
    std::vector<MessageRow> older = reader.before(place, count + 1);  // newest first
    std::vector<MessageRow> newer = reader.from(place, count);        // the anchor first
    // The window starts half a page before the anchor, moved so that it
    // holds a whole page when the thread has one.
    const auto half = static_cast<std::int64_t>(count / 2);
    const auto olderKnown = static_cast<std::int64_t>(older.size());
    const auto newerKnown = static_cast<std::int64_t>(newer.size());
    const auto page = static_cast<std::int64_t>(count);
    // The offset from the anchor to the start of the window, zero or negative. With a page of 10
    // it is -5; if only 3 rows lie from the anchor on, it moves to -7 to fill the page.
    const std::int64_t toEnd = newerKnown < page ? std::min(newerKnown - page, -half) : -half;
    // At most a page of older rows means that the read reached the start of the thread, so the
    // window cannot begin earlier: with 2 older rows the offset becomes -2, and up to 8 rows come
    // from the newer side.
    const std::int64_t delta = olderKnown <= page ? std::max(-olderKnown, toEnd) : toEnd;
    const auto fromOlder = static_cast<std::size_t>(-delta);
    const auto fromNewer = std::min(static_cast<std::size_t>(page + delta), newer.size());
    std::vector<MessageRow> window(std::make_move_iterator(older.begin()),
                                   std::make_move_iterator(older.begin() + static_cast<std::ptrdiff_t>(fromOlder)));
    std::reverse(window.begin(), window.end());
    window.insert(window.end(), std::make_move_iterator(newer.begin()),
                  std::make_move_iterator(newer.begin() + static_cast<std::ptrdiff_t>(fromNewer)));
    Page result;
    result.issue = issue;
    // Only the first fromOlder entries were moved from, so older[fromOlder] is still whole.
    if (older.size() > fromOlder) result.nextOlder = cursorOf(window.front(), older[fromOlder]);
    result.messages = decodeRows(std::move(window));
    return result;
  }

  Place end;
  if (before) {
    const std::string& text = before->opaque;
    const auto parsed = parseTranscriptCursor(text);
    if (!parsed) return invalidCursorPage();
    if (const auto* position = std::get_if<PositionCursor>(&*parsed)) {
      if (!reader.first(" AND positionScope = ?", {position->scope})) return invalidCursorPage();
      if (position->rowID) {
        // The place is only compared with, so the named row need not exist any more.
        end = Place{Place::Kind::positioned, position->scope, position->value, *position->rowID};
      } else if (const auto first = reader.first(" AND positionScope = ? AND positionValue >= ? "
                                                 "ORDER BY positionValue, sessionRowID",
                                                 {position->scope, position->value})) {
        // Without a row id the page ends before the first row at or above the value. For value 42
        // and stored values 40 and 45 that is the row at 45; if no value is that high, end stays
        // past the newest row.
        end = Place::of(*first);
      }
    } else {
      // The page ends just before the named row, whatever shares its position.
      const auto& cursor = std::get<RowCursor>(*parsed);
      const auto row = reader.first(" AND sessionRowID = ?", {cursor.rowID});
      if (!row) return invalidCursorPage();
      end = Place::of(*row);
    }
  }
  std::vector<MessageRow> rows = reader.before(end, count + 1);
  // Nothing before the boundary still reports the thread's issue; an empty thread gives a plain
  // page.
  if (rows.empty()) return reader.hasRows() ? issuePage(issue) : Page{};
  return pageFromNewestFirst(std::move(rows), count, issue);
}

Page paths::full(Database& db, std::string_view hostID, std::string_view agentID,
                 const std::optional<TimelineCursor>& before, std::int64_t limit,
                 const std::optional<std::string>& anchor) {
  limit = clampLimit(limit);
  const std::vector<MessageRow> rows = loadThread(db, hostID, agentID);
  if (rows.empty()) return Page{};
  const auto issue = orderIssue(rows);
  const std::vector<Slot> slots = sortedSlots(rows);
  const auto count = static_cast<std::int64_t>(slots.size());
  std::int64_t start = 0;
  std::int64_t end = count;

  if (anchor) {
    const auto found = std::find_if(slots.begin(), slots.end(), [&](const Slot& slot) { return slot.row->id == *anchor; });
    if (found == slots.end()) return Page{};
    const auto i = static_cast<std::int64_t>(found - slots.begin());
    // Centres the window on the anchor, then pushes it back inside the thread. With 20 rows and
    // limit 10, index 17 gives min(10, 12) = 10 and so rows 10 to 19; index 2 gives rows 0 to 9.
    start = std::max<std::int64_t>(0, std::min(count - limit, i - limit / 2));
    end = std::min(start + limit, count);
    return windowPage(slots, static_cast<std::size_t>(start), static_cast<std::size_t>(end), issue);
  }
  if (before) {
    const std::string& text = before->opaque;
    const auto parsed = parseTranscriptCursor(text);
    if (!parsed) return invalidCursorPage();
    if (const auto* position = std::get_if<PositionCursor>(&*parsed)) {
      const bool known = std::any_of(slots.begin(), slots.end(), [&](const Slot& slot) {
        // Legacy slots have an empty sort scope too, so they are excluded; otherwise a cursor for
        // the empty scope would match them.
        return !slot.isLegacy && slot.sortScope == position->scope;
      });
      if (!known) return invalidCursorPage();
      // Before the first row of the position, or before the named row
      // among those that share it.
      const auto first = std::find_if(slots.begin(), slots.end(), [&](const Slot& slot) {
        if (slot.isLegacy || slot.sortScope != position->scope) return false;
        // Any other value, or a cursor without a row, is settled by value alone; only at the
        // cursor's own value does the row id decide. Using >= keeps the boundary in place when the
        // named row is gone.
        if (slot.sortKey != position->value || !position->rowID) return slot.sortKey >= position->value;
        return *slot.row->sessionRowID >= *position->rowID;
      });
      end = static_cast<std::int64_t>(first - slots.begin());
    } else {
      // Just before the named row, whatever shares its position.
      const auto& cursor = std::get<RowCursor>(*parsed);
      const auto named = std::find_if(slots.begin(), slots.end(),
                                      [&](const Slot& slot) { return *slot.row->sessionRowID == cursor.rowID; });
      if (named == slots.end()) return invalidCursorPage();
      end = static_cast<std::int64_t>(named - slots.begin());
    }
  }
  start = std::max<std::int64_t>(0, end - limit);
  return windowPage(slots, static_cast<std::size_t>(start), static_cast<std::size_t>(end), issue);
}

// --- entry points --------------------------------------------------------------------

Page page(Database& db, std::string_view hostID, std::string_view agentID, const std::optional<TimelineCursor>& before,
          std::int64_t limit, TranscriptLayoutCache* layouts, const std::optional<std::string>& around) {
  std::optional<std::string> anchor;
  // Resolved once, before a path is chosen, so each path looks up the same stored id. When an
  // anchor is given, before is not used.
  if (around) anchor = resolveAnchor(db, ConversationKey{std::string(hostID), std::string(agentID)}, *around);
  if (layouts != nullptr) {
    if (!anchor) {
      if (auto fast = paths::fast(db, hostID, agentID, before, limit, *layouts)) return std::move(*fast);
    }
    if (auto ordered = paths::ordered(db, hostID, agentID, before, limit, *layouts, anchor)) {
      return std::move(*ordered);
    }
  }
  return paths::full(db, hostID, agentID, before, limit, anchor);
}

// Takes messages in rounds, the next newest from each thread in turn, without comparing times.
// With thread a holding a1 to a3, thread b holding b1 and a limit of 3, it takes a3, b1, a2 and
// returns a2, b1, a3.
std::vector<ChatMessage> tailAcrossThreads(Database& db, std::string_view hostID, std::int64_t messageLimit,
                                           TranscriptLayoutCache* layouts) {
  if (messageLimit < 1) return {};
  std::vector<std::string> agents;
  {
    // The fixed order makes the rotation repeatable, which matters when the limit cuts a round
    // short.
    auto s = db.prepare("SELECT DISTINCT agentID FROM session_messages WHERE hostID = ? ORDER BY agentID");
    s.bind(1, hostID);
    while (s.step()) agents.push_back(s.text(0));
  }
  if (agents.empty()) return {};
  const auto limit = static_cast<std::size_t>(messageLimit);

  struct Tail {
    std::string agentID;
    std::vector<MessageRow> newestFirst;
    std::size_t next = 0;
    bool exhausted = false;
  };
  std::vector<Tail> tails;
  tails.reserve(agents.size());
  for (auto& agentID : agents) {
    Tail tail;
    tail.agentID = std::move(agentID);
    const bool ordered =
        layouts != nullptr && orderedPathServes(layouts->probe(db, ConversationKey{std::string(hostID), tail.agentID}));
    if (!ordered) {
      const std::vector<MessageRow> rows = loadThread(db, hostID, tail.agentID);
      const std::vector<Slot> slots = sortedSlots(rows);
      const std::size_t keep = std::min(limit, slots.size());
      // Rows are copied because the loaded thread is released at the end of this block; no thread
      // can give more than limit rows.
      for (std::size_t i = 0; i < keep; ++i) tail.newestFirst.push_back(*slots[slots.size() - 1 - i].row);
      tail.exhausted = true;
    }
    tails.push_back(std::move(tail));
  }

  // Threads read through the index are fetched a share at a time, more only
  // when the rotation reaches the end of what was fetched.
  const std::size_t share = std::max<std::size_t>(1, (limit + tails.size() - 1) / tails.size());
  const auto refill = [&](Tail& tail) {
    if (tail.exhausted) return;
    // Each refill at least doubles what is held, up to the limit: with limit 10 over 4 threads the
    // share is 3, and a tail grows to 3, 6 and 10 rows.
    const std::size_t want = std::min(limit, tail.newestFirst.size() + std::max(share, tail.newestFirst.size()));
    const std::size_t more = want - tail.newestFirst.size();
    if (more == 0) {
      tail.exhausted = true;
      return;
    }
    OrderedReader reader(db, hostID, tail.agentID);
    // Goes on from the oldest row fetched so far, which is why taken rows must stay in newestFirst
    // rather than be moved out.
    const Place from = tail.newestFirst.empty() ? Place{} : Place::of(tail.newestFirst.back());
    std::vector<MessageRow> rows = reader.before(from, more);
    if (rows.size() < more) tail.exhausted = true;
    for (auto& row : rows) tail.newestFirst.push_back(std::move(row));
  };

  // (thread, row) of each row taken; refills move the rows, so no pointers.
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  bool progressed = true;
  // A round that takes nothing means that all threads are used up, and ends the loop before the
  // limit.
  while (progressed && taken.size() < limit) {
    progressed = false;
    for (std::size_t t = 0; t < tails.size(); ++t) {
      if (taken.size() >= limit) break;
      Tail& tail = tails[t];
      if (tail.next >= tail.newestFirst.size()) refill(tail);
      if (tail.next >= tail.newestFirst.size()) continue;
      taken.emplace_back(t, tail.next++);
      progressed = true;
    }
  }
  std::vector<ChatMessage> messages;
  messages.reserve(taken.size());
  // The last row taken is the farthest back in the rotation, so walking backwards puts the newest
  // rows at the end of the result.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    messages.push_back(tails[it->first].newestFirst[it->second].toDomain());
  }
  return messages;
}

}  // namespace varn::session::TranscriptQuery
