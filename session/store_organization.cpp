// The home list's lines, thread organisation and read markers, the archive
// sync queue, and the conversation directory.

#include <algorithm>
#include <limits>
#include <map>

#include "domain/project_identity.h"
#include "session/navigation_state.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_json.h"
#include "session/store_steps.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::session {

namespace {

using domain::ConversationKey;
using sqlite::Database;

// A text's preview holds more than the widest home row shows, so that the
// row elides it at its own width, with its "…".
constexpr std::size_t kPreviewCharacters = 400;
// Archive stamps a snapshot may carry: 1 ... 2^63 - 2.
constexpr std::int64_t kLatestArchiveStamp = std::numeric_limits<std::int64_t>::max() - 1;

// Runs a counting query whose two placeholders must be the host id, then the agent id. No row and
// a NULL first column both come back as 0, so callers need no special case.
std::int64_t countOf(Database& db, std::string_view sql, const ConversationKey& key) {
  auto s = db.prepare(sql);
  s.bind(1, key.hostID).bind(2, key.agentID);
  if (!s.step()) return 0;
  return s.optionalInteger(0).value_or(0);
}

// Two ways of counting, chosen by whether the conversation has a read marker in whatever scope.
// With one, the join compares each positioned agent message with the marker of its own scope: a
// marker at 5 and agent messages at 4, 6 and 7 give 2. Messages in a scope without a marker then
// find no partner in the join and add nothing.
std::int64_t unreadCount(Database& db, const ConversationKey& key) {
  if (countOf(db, "SELECT EXISTS(SELECT 1 FROM session_read_markers WHERE hostID = ? AND agentID = ?)", key) != 0) {
    return countOf(db,
                   "SELECT COUNT(*) FROM session_messages m JOIN session_read_markers k "
                   "ON k.hostID = m.hostID AND k.agentID = m.agentID AND k.positionScope = m.positionScope "
                   "WHERE m.hostID = ? AND m.agentID = ? AND m.role = 'agent' AND m.positionScope IS NOT NULL "
                   "AND m.positionValue > k.positionValue",
                   key);
  }
  // With no marker at all, every agent message that has a position scope counts as unread.
  // Messages without a scope are left out on both paths, since a marker could not cover them.
  return countOf(db,
                 "SELECT COUNT(*) FROM session_messages WHERE hostID = ? AND agentID = ? AND role = 'agent' "
                 "AND positionScope IS NOT NULL",
                 key);
}

// Builds the row in memory; nothing is stored until the caller upserts it. Fields other than the
// key keep the row type's own defaults.
ConversationStateRow defaultState(const ConversationKey& key) {
  ConversationStateRow row;
  row.hostID = key.hostID;
  row.agentID = key.agentID;
  return row;
}

// Lets the setters below change one field and upsert the whole row, so that the other fields of a
// stored conversation survive the write.
ConversationStateRow stateOrDefault(Database& db, const ConversationKey& key) {
  if (auto row = ConversationStateRow::find(db, key.hostID, key.agentID)) return std::move(*row);
  return defaultState(key);
}

// Moves a scope's marker forward and never back. With 7 stored, a value of 5 or 7 returns without
// a write, so the old row keeps its time too, while 9 replaces it.
void raiseMarker(Database& db, const ConversationKey& key, const std::string& scope, std::int64_t value, double now) {
  auto s = db.prepare(
      "SELECT positionValue FROM session_read_markers WHERE hostID = ? AND agentID = ? AND positionScope = ?");
  s.bind(1, key.hostID).bind(2, key.agentID).bind(3, scope);
  if (s.step() && s.integer(0) >= value) return;
  ReadMarkerRow{key.hostID, key.agentID, scope, value, now}.upsert(db);
}

// Strict ordering by activity, latest first. A line without activity counts as minus infinity and
// so goes behind every dated one; two such lines compare as equal, which leaves their order to the
// stable sort of the caller.
bool laterActivity(const ConversationOverview& a, const ConversationOverview& b) {
  const double left = a.lastActivityAt ? a.lastActivityAt->secondsSince2001 : -std::numeric_limits<double>::infinity();
  const double right = b.lastActivityAt ? b.lastActivityAt->secondsSince2001 : -std::numeric_limits<double>::infinity();
  return left > right;
}

}  // namespace

// --- overviews -----------------------------------------------------------------------

std::optional<std::string> steps::preview(const std::vector<domain::MessagePart>& parts) {
  // Walks from the last part backwards and returns at the first one that can be shown, so the
  // preview reflects the end of the message. Thinking text and part kinds not tested here are
  // passed over; a message made up of nothing else yields no preview.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (const auto* text = it->asText()) {
      if (text->thinking) continue;
      // The cut is made by graphemes rather than bytes, so a long text is not split inside a
      // character.
      return std::string(support::graphemePrefix(text->content, kPreviewCharacters));
    }
    if (const auto* call = it->asToolCall()) return call->title.empty() ? call->name : call->title;
    if (const auto* file = it->asFile()) return "\xF0\x9F\x93\x8E " + file->name;
    if (const auto* edit = it->asFileEdit()) return "\xE2\x9C\x8F\xEF\xB8\x8F " + edit->path;
  }
  return std::nullopt;
}

// Joins three sources in memory: agents in rowid order, organisation states by key, and each
// agent's messages. A state row without an agent row produces no line, because the agents drive
// the loop. The unread count and the latest message are queried per agent, so the cost grows with
// the number of agents that pass the filters.
std::vector<ConversationOverview> steps::overviews(Database& db, const SessionFilter& filter) {
  std::vector<AgentRow> agents;
  {
    auto s = db.prepare("SELECT " + AgentRow::columns() + " FROM session_agents ORDER BY rowid");
    while (s.step()) {
      AgentRow row = AgentRow::read(s);
      if (filter.hostID && row.hostID != *filter.hostID) continue;
      agents.push_back(std::move(row));
    }
  }
  std::unordered_map<ConversationKey, ConversationStateRow> states;
  {
    auto s = db.prepare("SELECT " + ConversationStateRow::columns() + " FROM session_conv_state");
    while (s.step()) {
      ConversationStateRow row = ConversationStateRow::read(s);
      states.insert_or_assign(ConversationKey{row.hostID, row.agentID}, row);
    }
  }
  std::vector<ConversationOverview> lines;
  for (const auto& agentRow : agents) {
    const ConversationKey key{agentRow.hostID, agentRow.id};
    const auto state = states.find(key);
    // A conversation without a stored state counts as not archived: it passes the normal filter
    // and fails the archived one. Testing this before the message queries spares them for lines
    // that would be dropped.
    const bool archived = state != states.end() && state->second.isArchived;
    if (filter.archivedFilter == ArchivedFilter::normal && archived) continue;
    if (filter.archivedFilter == ArchivedFilter::archivedOnly && !archived) continue;
    const domain::AgentSummary agent = agentRow.toDomain();
    ConversationOverview line;
    line.key = key;
    line.status = agent.status;
    line.unreadCount = unreadCount(db, key);
    {
      // The latest message is the one with the highest row id, not the one with the latest
      // creation time.
      auto s = db.prepare(
          "SELECT partsJSON, createdAt FROM session_messages WHERE hostID = ? AND agentID = ? "
          "ORDER BY sessionRowID DESC LIMIT 1");
      s.bind(1, key.hostID).bind(2, key.agentID);
      if (s.step()) {
        // Set before the parts are decoded, so a message with unreadable parts still dates the
        // conversation and places it in the list; it just has no preview.
        line.lastActivityAt = support::Date{s.real(1)};
        try {
          line.lastMessagePreview = preview(store_json::decode<std::vector<domain::MessagePart>>(s.text(0)));
        } catch (const support::DecodeError&) {
          // Parts that do not decode give no preview.
        }
      }
    }
    if (state != states.end()) {
      // A stored override wins whenever it is present, even as an empty string. Clearing it means
      // storing no value, as setTitleOverride does when given none.
      line.title = state->second.titleOverride ? *state->second.titleOverride : agent.title;
      line.isArchived = state->second.isArchived;
      line.isPinned = state->second.isPinned;
      line.isMarkedUnread = state->second.isMarkedUnread;
    } else {
      line.title = agent.title;
    }
    lines.push_back(std::move(line));
  }
  // Pinned lines come first, and within each half the latest activity leads. The sort is stable,
  // so lines that tie, such as two conversations without messages, stay in the rowid order in
  // which the agents were read.
  std::stable_sort(lines.begin(), lines.end(), [](const ConversationOverview& a, const ConversationOverview& b) {
    if (a.isPinned != b.isPinned) return a.isPinned;
    return laterActivity(a, b);
  });
  return lines;
}

support::Task<std::vector<ConversationOverview>> SqliteSessionStore::overviews(std::optional<SessionFilter> filter) {
  return core_->read([filter = filter.value_or(SessionFilter{})](Database& db) { return steps::overviews(db, filter); });
}

support::Task<std::int64_t> SqliteSessionStore::unreadCount(ConversationKey key) {
  // The qualified name is needed: inside this member function a plain unreadCount would find the
  // member itself and hide the free function that does the counting.
  return core_->read([key = std::move(key)](Database& db) { return session::unreadCount(db, key); });
}

// --- organisation ----------------------------------------------------------------------

support::Task<std::unordered_map<ConversationKey, ConversationOrganizationState>>
SqliteSessionStore::conversationStates() {
  // Holds just the conversations that have a state row. A key missing from the map has never been
  // organised, and the caller must supply the defaults.
  return core_->read([](Database& db) {
    std::unordered_map<ConversationKey, ConversationOrganizationState> states;
    auto s = db.prepare("SELECT " + ConversationStateRow::columns() + " FROM session_conv_state");
    while (s.step()) {
      const ConversationStateRow row = ConversationStateRow::read(s);
      states.insert_or_assign(ConversationKey{row.hostID, row.agentID},
                              ConversationOrganizationState{row.isPinned, row.isArchived, row.titleOverride});
    }
    return states;
  });
}

// Sets the flag alone and leaves the archive stamp and the pending mark as they are, so this
// change does not enter the sync queue by itself; queueArchiveChange is the method that does that.
// The result tells whether the flag differed from before, and the row is written in either case.
support::Task<bool> SqliteSessionStore::setArchived(ConversationKey key, bool archived) {
  return core_->write([key = std::move(key), archived](Database& db) {
    ConversationStateRow row = stateOrDefault(db, key);
    const bool changed = row.isArchived != archived;
    row.isArchived = archived;
    row.upsert(db);
    return changed;
  });
}

support::Task<void> SqliteSessionStore::setPinned(ConversationKey key, bool pinned) {
  return core_->write([key = std::move(key), pinned](Database& db) {
    ConversationStateRow row = stateOrDefault(db, key);
    row.isPinned = pinned;
    row.upsert(db);
  });
}

// Passing no title removes the override, after which the overview shows the agent's own title
// again.
support::Task<void> SqliteSessionStore::setTitleOverride(ConversationKey key, std::optional<std::string> title) {
  return core_->write([key = std::move(key), title = std::move(title)](Database& db) {
    ConversationStateRow row = stateOrDefault(db, key);
    row.titleOverride = title;
    row.upsert(db);
  });
}

support::Task<std::vector<ConversationDirectoryEntry>> SqliteSessionStore::archivedEntries() {
  return core_->read([](Database& db) {
    const auto lines = steps::overviews(db, SessionFilter{ArchivedFilter::archivedOnly, std::nullopt});
    const auto groups = steps::directoryGroups(db);
    std::vector<ConversationDirectoryEntry> entries;
    for (const auto& line : lines) {
      const auto group = groups.find(line.key);
      entries.push_back(
          ConversationDirectoryEntry{line, group != groups.end() ? group->second : HomeGroupID::unknown(line.key)});
    }
    // The overviews arrive with pinned lines in front. Sorting again by activity alone drops that
    // preference, so a pinned conversation gets no special place among the archived ones.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ConversationDirectoryEntry& a, const ConversationDirectoryEntry& b) {
                       return laterActivity(a.overview, b.overview);
                     });
    return entries;
  });
}

// With a message id, the marker rises to that message's position; without one, each scope's marker
// rises to the highest position stored in it. The manual unread flag is a separate field and stays
// as it is.
support::Task<void> SqliteSessionStore::markRead(ConversationKey key, std::optional<std::string> upToMessageID) {
  return core_->write([core = core_.get(), key = std::move(key), upTo = std::move(upToMessageID)](Database& db) {
    const double now = core->now().secondsSince2001;
    if (upTo) {
      auto s = db.prepare(
          "SELECT positionScope, positionValue FROM session_messages WHERE hostID = ? AND agentID = ? AND id = ?");
      s.bind(1, key.hostID).bind(2, key.agentID).bind(3, *upTo);
      // An unknown message, or one without a complete position, changes nothing: there is no value
      // a marker could be raised to.
      if (!s.step() || s.isNull(0) || s.isNull(1)) return;
      const std::string scope = s.text(0);
      const std::int64_t value = s.integer(1);
      raiseMarker(db, key, scope, value, now);
      return;
    }
    // The maxima are collected first, so the query is finished before the first marker is written.
    // For positions 3 and 8 in one scope and 2 in another, this holds 8 and 2.
    std::vector<std::pair<std::string, std::int64_t>> maxima;
    {
      auto s = db.prepare(
          "SELECT positionScope, MAX(positionValue) AS maxValue FROM session_messages WHERE hostID = ? AND agentID = ? "
          "AND positionScope IS NOT NULL AND positionValue IS NOT NULL GROUP BY positionScope");
      s.bind(1, key.hostID).bind(2, key.agentID);
      while (s.step()) maxima.emplace_back(s.text(0), s.integer(1));
    }
    // Goes through raiseMarker, so a marker that is already further along than the stored messages
    // is not pulled back. All scopes share the one time read at the start.
    for (const auto& [scope, value] : maxima) raiseMarker(db, key, scope, value, now);
  });
}

// --- archive sync and the manual unread flag -------------------------------------------

support::Task<void> SqliteSessionStore::queueArchiveChange(ConversationKey key, bool archived, std::int64_t now) {
  // Records a local archive change for the sync. Asking for the state that is already stored
  // returns early, so a repeated request neither raises the stamp nor marks the row pending again.
  return core_->write([key = std::move(key), archived, now](Database& db) {
    auto stored = ConversationStateRow::find(db, key.hostID, key.agentID);
    ConversationStateRow row;
    std::int64_t next = 1;
    if (stored) {
      if (stored->isArchived == archived) return;
      row = std::move(*stored);
      // The stamp never wraps: at the top of the range it stays there.
      const std::int64_t previous = row.archiveUpdatedAt.value_or(0);
      next = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
    } else {
      // A conversation without a row is already unarchived, so there is nothing to tell the sync
      // and no row is created.
      if (!archived) return;
      row = defaultState(key);
    }
    row.isArchived = archived;
    // The stamp follows the caller's clock but still rises when that clock lags: with 100 stored,
    // a now of 90 gives 101 and a now of 500 gives 500. Without this, a change made after the
    // clock was set back could lose to an older one in applyArchiveSnapshot.
    row.archiveUpdatedAt = std::max(next, now);
    row.archiveSyncPending = true;
    row.upsert(db);
  });
}

// Lists one host's unsent changes, oldest stamp first, with the agent id settling ties. Reading
// leaves them pending; the mark goes away when applyArchiveSnapshot accepts an entry for the
// conversation.
support::Task<std::vector<ArchiveChange>> SqliteSessionStore::pendingArchiveChanges(std::string hostID) {
  return core_->read([hostID = std::move(hostID)](Database& db) {
    auto s = db.prepare("SELECT " + ConversationStateRow::columns() +
                        " FROM session_conv_state WHERE hostID = ? AND archiveSyncPending = 1 "
                        "ORDER BY archiveUpdatedAt, agentID");
    s.bind(1, hostID);
    std::vector<ArchiveChange> changes;
    while (s.step()) {
      const ConversationStateRow row = ConversationStateRow::read(s);
      if (!row.archiveUpdatedAt) continue;
      changes.push_back(ArchiveChange{ConversationKey{row.hostID, row.agentID}, row.isArchived, *row.archiveUpdatedAt});
    }
    return changes;
  });
}

// Merges archive states by stamp, one entry after another. Each entry reads the row afresh, so if
// a conversation appears twice, the second is judged against what the first left behind.
support::Task<void> SqliteSessionStore::applyArchiveSnapshot(std::vector<ArchiveChange> changes) {
  if (changes.empty()) co_return;
  auto body = [changes = std::move(changes)](Database& db) {
    for (const auto& change : changes) {
      // Out-of-range stamps are skipped one by one without failing the rest. The upper bound
      // leaves one value free: a local change made after a snapshot stamp of 2^63 - 2 can still
      // get 2^63 - 1 and win.
      if (change.updatedAt < 1 || change.updatedAt > kLatestArchiveStamp) continue;
      auto stored = ConversationStateRow::find(db, change.key.hostID, change.key.agentID);
      bool wins = false;
      // A newer stamp wins, as does any valid stamp where none is stored. An equal stamp wins just
      // when it confirms the pending local change: with 101 pending as archived, an incoming 101
      // archived clears the mark, 101 unarchived is ignored, 100 is ignored, and 102 replaces the
      // state whatever it says.
      if (!stored || !stored->archiveUpdatedAt || change.updatedAt > *stored->archiveUpdatedAt) {
        wins = true;
      } else if (change.updatedAt == *stored->archiveUpdatedAt && stored->archiveSyncPending &&
                 stored->isArchived == change.archived) {
        wins = true;
      }
      if (!wins) continue;
      ConversationStateRow row = stored ? std::move(*stored) : defaultState(change.key);
      row.isArchived = change.archived;
      row.archiveUpdatedAt = change.updatedAt;
      // Accepting an entry settles the conversation, so a local change with an older stamp that
      // was still waiting is dropped from the queue here.
      row.archiveSyncPending = false;
      row.upsert(db);
    }
  };
  co_await core_->write(std::move(body));
}

// Writes just when the flag really changes. Clearing it on a conversation without a row does not
// create one, since a missing row already means not marked.
support::Task<void> SqliteSessionStore::setMarkedUnread(ConversationKey key, bool value) {
  return core_->write([key = std::move(key), value](Database& db) {
    auto stored = ConversationStateRow::find(db, key.hostID, key.agentID);
    if (stored) {
      if (stored->isMarkedUnread == value) return;
      stored->isMarkedUnread = value;
      stored->upsert(db);
      return;
    }
    if (!value) return;
    ConversationStateRow row = defaultState(key);
    row.isMarkedUnread = true;
    row.upsert(db);
  });
}

// --- the conversation directory ---------------------------------------------------------

std::unordered_map<ConversationKey, HomeGroupID> steps::directoryGroups(Database& db) {
  std::unordered_map<ConversationKey, HomeGroupID> groups;
  auto s = db.prepare("SELECT hostID, id, projectAssociation FROM session_agents");
  while (s.step()) {
    ConversationKey key{s.text(0), s.text(1)};
    std::optional<domain::ProjectAssociation> association;
    if (const auto bytes = s.optionalText(2)) {
      try {
        association = store_json::decode<domain::ProjectAssociation>(*bytes);
      } catch (const support::DecodeError&) {
        // An unreadable association counts as none.
      }
    }
    // The group is worked out before the key is moved into the map on the next step; swapping the
    // two would hand over an emptied key. A missing association and an unreadable one take the
    // same path here.
    HomeGroupID group = HomeGroupID::of(association, key);
    groups.insert_or_assign(std::move(key), std::move(group));
  }
  return groups;
}

// Applies a change of one host's agent list. A complete list removes stored agents it does not
// name, but spares those with content; an explicit removal takes effect regardless of content.
// Agents that are named but not stored are not added here.
void steps::applyDirectory(Database& db, const domain::DirectoryChange& change, std::string_view hostID) {
  const auto removeAgent = [&](const std::string& agentID) {
    db.run("DELETE FROM session_agents WHERE hostID = ? AND id = ?", hostID, agentID);
    // The key is remembered after the row is gone so that directoryPage can report it as removed.
    // A key that is already recorded is ignored, so repeating a removal does no harm.
    db.run("INSERT OR IGNORE INTO session_directory_removed (hostID, agentID) VALUES (?, ?)", hostID, agentID);
  };
  if (const auto* complete = std::get_if<domain::directory_change::Complete>(&change.value)) {
    std::vector<std::string> stored;
    {
      auto s = db.prepare("SELECT id FROM session_agents WHERE hostID = ?");
      s.bind(1, hostID);
      while (s.step()) stored.push_back(s.text(0));
    }
    std::vector<std::string> removed;
    for (const auto& id : stored) {
      if (complete->agentIDs.contains(id)) continue;
      // An agent missing from the list is kept if it has a message or a turn. With a, b and c
      // stored, a list naming a alone, and messages stored for b, only c is removed.
      auto s = db.prepare(
          "SELECT EXISTS(SELECT 1 FROM session_messages WHERE hostID = ? AND agentID = ?)\n"
          "OR EXISTS(SELECT 1 FROM session_turns WHERE hostID = ? AND agentID = ?)");
      s.bind(1, hostID).bind(2, id).bind(3, hostID).bind(4, id);
      const bool hasContent = s.step() && s.optionalInteger(0).value_or(0) != 0;
      if (!hasContent) removed.push_back(id);
    }
    // Marks the host as fully listed once, which is what directoryPage later needs before it can
    // call the directory exhausted.
    db.run("INSERT OR IGNORE INTO session_directory_coverage (hostID) VALUES (?)", hostID);
    for (const auto& id : removed) removeAgent(id);
    return;
  }
  for (const auto& id : std::get<domain::directory_change::Removed>(change.value).agentIDs) removeAgent(id);
}

// Builds the whole filtered and sorted list, then cuts one page out of it, so an offset refers to
// the list as it stands at this read. If conversations come or go between two calls, the same
// offset can point to a different entry.
support::Task<ConversationDirectoryPage> SqliteSessionStore::directoryPage(ConversationDirectoryQuery query) {
  if (query.offset < 0 || query.limit < 1) support::raise(NavigationStateError::invalidState, "directory query");
  auto body = [query = std::move(query)](Database& db) {
    const std::string* scopeHost = query.scope.hostID();
    SessionFilter filter{ArchivedFilter::normal, scopeHost ? std::optional<std::string>(*scopeHost) : std::nullopt};
    std::vector<ConversationOverview> lines = steps::overviews(db, filter);
    // The expected hosts narrow the list only when the query is not bound to a single host; a
    // scope host has already been applied by the filter.
    if (!scopeHost && query.expectedHostIDs) {
      std::erase_if(lines, [&](const ConversationOverview& line) {
        return !query.expectedHostIDs->contains(line.key.hostID);
      });
    }
    const auto groups = steps::directoryGroups(db);
    std::vector<std::pair<std::string, ConversationDirectoryEntry>> entries;
    for (auto& line : lines) {
      const auto found = groups.find(line.key);
      HomeGroupID group = found != groups.end() ? found->second : HomeGroupID::unknown(line.key);
      if (query.group && !(group == *query.group)) continue;
      // The sort key is computed while the line and the group are still intact, since both are
      // moved into the entry on the next step.
      std::string sortKey = HomeRowID::projectThread(group, line.key).sortKey();
      entries.emplace_back(std::move(sortKey), ConversationDirectoryEntry{std::move(line), std::move(group)});
    }
    // Order by sort key replaces the pinned and activity order the overviews came in; that earlier
    // order decides only between equal keys.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return sortKeyBefore(a.first, b.first); });

    ConversationDirectoryPage page;
    {
      auto s = db.prepare("SELECT hostID FROM session_directory_coverage");
      while (s.step()) page.completeHostIDs.insert(s.text(0));
    }
    // The hosts that must be fully listed before the directory can count as exhausted: the scope
    // host first, then the hosts named for completeness, then the expected ones.
    std::optional<std::unordered_set<std::string>> required;
    if (scopeHost) {
      required = std::unordered_set<std::string>{*scopeHost};
    } else if (query.completenessHostIDs) {
      required = query.completenessHostIDs;
    } else if (query.expectedHostIDs) {
      required = query.expectedHostIDs;
    }
    const auto count = static_cast<std::int64_t>(entries.size());
    const std::int64_t lower = std::min(query.offset, count);
    // Taking the minimum before adding keeps a huge limit from overflowing. With 25 entries,
    // offset 20 and limit 10 give 20 to 25; offset 40 is lowered to 25 and gives an empty page.
    const std::int64_t upper = lower + std::min(count - lower, query.limit);
    for (std::int64_t i = lower; i < upper; ++i) page.entries.push_back(std::move(entries[i].second));
    page.coveredLower = lower;
    page.coveredUpper = upper;
    if (upper < count) {
      page.availability = availability::DirectoryMore{upper};
    } else if (scopeHost || query.expectedHostIDs) {
      // This branch is reached with a scope host or expected hosts, and in both cases the required
      // set has been filled above, so it can be dereferenced. An empty set counts as complete.
      const bool complete = std::all_of(required->begin(), required->end(),
                                        [&](const std::string& host) { return page.completeHostIDs.contains(host); });
      page.availability = complete ? DirectoryAvailability(availability::DirectoryExhausted{})
                                   : DirectoryAvailability(availability::DirectoryUnavailable{});
    } else {
      // Without a scope host or expected hosts the end of the stored entries proves nothing about
      // the whole directory, so the page does not claim to be exhausted.
      page.availability = availability::DirectoryUnavailable{};
    }
    {
      // Removed keys are narrowed by the scope host alone, not by group, expected hosts or page
      // bounds, so each page carries the full set for its scope.
      auto s = db.prepare("SELECT hostID, agentID FROM session_directory_removed");
      while (s.step()) {
        ConversationKey key{s.text(0), s.text(1)};
        if (scopeHost && key.hostID != *scopeHost) continue;
        page.removedKeys.insert(std::move(key));
      }
    }
    return page;
  };
  co_return co_await core_->read(std::move(body));
}

}  // namespace varn::session
