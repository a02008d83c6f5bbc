// Transcript reads: the cached tail of a host, history pages, turns, cached
// agents, search and the export read.

#include <algorithm>
#include <cctype>
#include <set>

#include "domain/agent_summary.h"
#include "domain/tolm_snapshot.h"
#include "session/navigation_state.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_steps.h"
#include "session/transcript_export.h"
#include "session/transcript_query.h"
#include "support/error.h"
#include "support/regex.h"
#include "support/text.h"

namespace varn::session {

namespace {

using domain::ChatMessage;
using sqlite::Database;

// `table` has to be the one `Row::columns()` was written for, because nothing here checks that
// they belong together. There is no ORDER BY, so the rows come in whatever order SQLite visits
// them and a caller must not rely on it.
template <class Row>
std::vector<Row> rowsOf(Database& db, std::string_view table, std::string_view hostID) {
  auto s = db.prepare("SELECT " + Row::columns() + " FROM " + std::string(table) + " WHERE hostID = ?");
  s.bind(1, hostID);
  std::vector<Row> rows;
  while (s.step()) rows.push_back(Row::read(s));
  return rows;
}

// A stored fact still matches the snapshot it is handed back with: its
// thread is listed, and a message it names is there in the same version,
// generation and position (and, for a reply, its turn is there, completed).
bool factMatches(const domain::AttentionFact& fact, const domain::TolmSnapshot& snapshot) {
  const std::string& agentID = fact.source.id.key.agentID;
  if (std::none_of(snapshot.agents.begin(), snapshot.agents.end(),
                   [&](const domain::AgentSummary& agent) { return agent.id == agentID; })) {
    return false;
  }
  // A fact whose target names no message needs no more than its listed thread.
  const auto target = domain::targetMessage(fact.target);
  if (!target) return true;
  // The search covers just the snapshot's messages, so a fact about a message that the limit left
  // out of the tail finds nothing here and does not match.
  const auto message = std::find_if(snapshot.messages.begin(), snapshot.messages.end(), [&](const ChatMessage& m) {
    return m.id == target->messageID && m.agentID == agentID;
  });
  if (message == snapshot.messages.end()) return false;
  // A message without a version cannot confirm the target, so it counts as a mismatch, whereas a
  // missing position in the target merely skips the position test below.
  if (!message->version || *message->version != target->version) return false;
  if (fact.source.id.generation != target->generation) return false;
  if (target->position && (!message->position || *message->position != *target->position)) return false;
  if (const auto* reply = std::get_if<domain::AttentionTargetReply>(&fact.target)) {
    if (!message->turnID || *message->turnID != reply->turnID) return false;
    return std::any_of(snapshot.turns.begin(), snapshot.turns.end(), [&](const domain::ChatTurn& turn) {
      return turn.id == reply->turnID && turn.agentID == agentID && turn.status == domain::TurnStatus::completed;
    });
  }
  return true;
}

// Takes the page by value so its messages and cursor can be moved out. The availability is the
// same for all pages built here; what the query itself noticed travels in `issue`.
domain::HistoryPage historyPageOf(TranscriptQuery::Page page) {
  domain::HistoryPage history;
  history.messages = std::move(page.messages);
  history.nextOlder = std::move(page.nextOlder);
  history.issue = page.issue;
  history.availability = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
  return history;
}

// --- search ------------------------------------------------------------------------

// Most bytes of a search query; a longer query finds nothing.
constexpr std::size_t kMaxSearchQueryBytes = 1024;
// Counted in grapheme clusters on each side of the match, not in bytes: a match of 5 clusters
// gives a snippet of at most 65.
constexpr std::size_t kSnippetContext = 30;
constexpr std::size_t kSearchHitCap = 50;

// Escapes the LIKE wildcards and the escape character itself, so that they match literally:
// `50%_a` becomes `%50\%\_a%`. This works only with the ESCAPE clause in the statement, which both
// searches give.
std::string likePattern(std::string_view query) {
  std::string escaped;
  for (const char c : query) {
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return "%" + escaped + "%";
}

// A case-insensitive matcher of the query as literal text.
std::optional<support::Regex> literalMatcher(std::string_view query) {
  // No matcher means no hits: both searches return before they prepare a statement.
  if (query.empty() || query.size() > kMaxSearchQueryBytes) return std::nullopt;
  std::string pattern;
  for (const char c : query) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII punctuation and spaces get a backslash, so `a.b` compiles as `a\.b`. Letters and
    // digits stay bare, since a backslash before them could start a class such as `\d`, and bytes
    // from 0x80 up stay bare so that UTF-8 sequences are not split.
    if (byte < 0x80 && !std::isalnum(byte)) pattern += '\\';
    pattern += c;
  }
  return support::Regex::compile(pattern, support::RegexOptions{.caseInsensitive = true});
}

std::optional<support::ByteRange> firstMatch(const support::Regex& matcher, std::string_view text) {
  const auto match = matcher.firstMatch(text);
  if (!match) return std::nullopt;
  return match->range();
}

// Cuts on grapheme boundaries so that no character is split. With boundaries 0, 1, ... 100 and a
// match at offset 40 of length 5, the indexes are 40 and 45, widened to 10 and 75, and bytes 10 to
// 74 are returned. Needs at least one boundary, because `bounds.size() - 1` would wrap on an empty
// list.
std::string snippetAround(std::string_view content, support::ByteRange match) {
  const std::vector<std::size_t> bounds = support::graphemeBoundaries(content);
  // The grapheme boundaries at or before the match start and at or after its end.
  const auto startIt = std::upper_bound(bounds.begin(), bounds.end(), match.offset);
  std::size_t startIndex = startIt == bounds.begin() ? 0 : static_cast<std::size_t>(startIt - bounds.begin()) - 1;
  const auto endIt = std::lower_bound(bounds.begin(), bounds.end(), match.offset + match.length);
  std::size_t endIndex = endIt == bounds.end() ? bounds.size() - 1 : static_cast<std::size_t>(endIt - bounds.begin());
  // The indexes are unsigned, so the start is compared before subtracting; a match at index 12
  // begins the snippet at 0.
  startIndex = startIndex >= kSnippetContext ? startIndex - kSnippetContext : 0;
  endIndex = std::min(endIndex + kSnippetContext, bounds.size() - 1);
  return std::string(content.substr(bounds[startIndex], bounds[endIndex] - bounds[startIndex]));
}

}  // namespace

support::Task<domain::TolmSnapshot> SqliteSessionStore::cachedTail(std::string hostID, std::int64_t messageLimit) {
  return core_->read([core = core_.get(), hostID = std::move(hostID), messageLimit](Database& db) {
    domain::TolmSnapshot snapshot;
    snapshot.messages = TranscriptQuery::tailAcrossThreads(db, hostID, messageLimit, &core->layouts);
    for (const auto& row : rowsOf<TurnRow>(db, "session_turns", hostID)) snapshot.turns.push_back(row.toDomain());
    for (const auto& row : rowsOf<PermissionRow>(db, "session_permissions", hostID)) {
      snapshot.permissions.push_back(row.toDomain());
    }
    for (const auto& row : rowsOf<AgentRow>(db, "session_agents", hostID)) snapshot.agents.push_back(row.toDomain());
    {
      auto s = db.prepare("SELECT opaque FROM session_cursors WHERE hostID = ?");
      s.bind(1, hostID);
      if (s.step()) snapshot.cursor = domain::SyncCursor{s.text(0)};
    }
    // Has to follow the messages, turns and agents above, because `factMatches` looks each fact up
    // in them; with no agents filled in yet it would turn down every fact.
    std::vector<domain::AttentionFact> facts;
    for (const auto& reason :
         AttentionLedger::attentionReasons(db, hostID, AttentionLedger::Damaged::skip, &core->undecodable)) {
      if (factMatches(reason.fact, snapshot)) facts.push_back(reason.fact);
    }
    snapshot.attentionFacts = std::move(facts);
    snapshot.attentionIssues =
        AttentionLedger::attentionIssues(db, hostID, AttentionLedger::Damaged::skip, &core->undecodable);
    return snapshot;
  });
}

// The parameters are by value because a coroutine keeps its own copies of them across suspension.
// The limit is checked before the store is read; 0 or a negative limit raises `invalidState`.
support::Task<domain::HistoryPage> SqliteSessionStore::history(std::string hostID, std::string agentID,
                                                               std::optional<domain::TimelineCursor> before,
                                                               std::int64_t limit) {
  if (limit < 1) support::raise(NavigationStateError::invalidState, "a page of no messages");
  auto body = [core = core_.get(), hostID = std::move(hostID), agentID = std::move(agentID),
                                  before = std::move(before), limit](Database& db) {
    // Without `before` the page is the newest one, where `exportTranscript` also starts. The last
    // argument, which `historyAround` fills with its message ID, stays absent here.
    return historyPageOf(TranscriptQuery::page(db, hostID, agentID, before, limit, &core->layouts, std::nullopt));
  };
  co_return co_await core_->read(std::move(body));
}

support::Task<domain::HistoryPage> SqliteSessionStore::historyAround(domain::ConversationKey key,
                                                                     std::string messageID, std::int64_t limit) {
  if (limit < 1) support::raise(NavigationStateError::invalidState, "a page of no messages");
  auto body = [core = core_.get(), key = std::move(key), messageID = std::move(messageID),
                                  limit](Database& db) {
    return historyPageOf(
        TranscriptQuery::page(db, key.hostID, key.agentID, std::nullopt, limit, &core->layouts, messageID));
  };
  co_return co_await core_->read(std::move(body));
}

support::Task<std::vector<domain::ChatTurn>> SqliteSessionStore::turns(std::string hostID, std::string agentID) {
  return core_->read([hostID = std::move(hostID), agentID = std::move(agentID)](Database& db) {
    auto s = db.prepare("SELECT " + TurnRow::columns() +
                        " FROM session_turns WHERE hostID = ? AND agentID = ? ORDER BY startedAt, rowid");
    s.bind(1, hostID).bind(2, agentID);
    std::vector<domain::ChatTurn> turns;
    while (s.step()) {
      // The conversion is guarded row by row, so a bad row costs just itself; an error from `step`
      // lies outside the try and ends the read.
      try {
        turns.push_back(TurnRow::read(s).toDomain());
      } catch (const support::Error&) {
        // A row that does not convert is left out.
      }
    }
    return turns;
  });
}

// The result follows the order of `keys` but not their positions: a key with no stored agent is
// skipped, so three keys may give two agents. A key given twice gives its agent twice.
support::Task<std::vector<domain::AgentSummary>> SqliteSessionStore::cachedAgents(
    std::vector<domain::ConversationKey> keys) {
  return core_->read([keys = std::move(keys)](Database& db) {
    std::vector<domain::AgentSummary> agents;
    for (const auto& key : keys) {
      if (const auto row = AgentRow::find(db, key.hostID, key.agentID)) agents.push_back(row->toDomain());
    }
    return agents;
  });
}

support::Task<std::vector<ConversationSearchHit>> SqliteSessionStore::search(std::string query,
                                                                             std::optional<std::string> hostID) {
  return core_->read([query = std::move(query), hostID = std::move(hostID)](Database& db) {
    std::vector<ConversationSearchHit> hits;
    const auto matcher = literalMatcher(query);
    if (!matcher) return hits;
    // LIKE runs over the raw JSON and so can also hit the document's own keys. It merely narrows
    // the rows; the matcher then decides on the decoded text.
    auto s = db.prepare("SELECT " + MessageRow::columns() +
                        " FROM session_messages WHERE partsJSON LIKE ? ESCAPE '\\' ORDER BY sessionRowID DESC");
    s.bind(1, likePattern(query));
    std::size_t considered = 0;
    while (considered < kSearchHitCap && s.step()) {
      MessageRow row = MessageRow::read(s);
      if (hostID && row.hostID != *hostID) continue;
      // Counts the rows looked at, not the hits. If 10 of 50 counted rows fail to decode or
      // matched only in the JSON around the text, 40 hits come back. Rows of another host were
      // passed over before this and use no place.
      ++considered;
      ChatMessage message;
      try {
        message = row.toDomain();
      } catch (const support::Error&) {
        continue;  // still uses its place
      }
      // A message yields at most one hit, from its first matching text part. Thinking text counts
      // here, unlike in `searchMessages`.
      for (const auto& part : message.parts) {
        const auto* text = part.asText();
        if (text == nullptr) continue;
        const auto match = firstMatch(*matcher, text->content);
        if (!match) continue;
        hits.push_back(ConversationSearchHit{message, domain::ConversationKey{row.hostID, row.agentID},
                                             snippetAround(text->content, *match)});
        break;
      }
    }
    return hits;
  });
}

support::Task<std::vector<MessageHit>> SqliteSessionStore::searchMessages(domain::ConversationKey key,
                                                                          std::string query, std::int64_t limit) {
  return core_->read([key = std::move(key), query = std::move(query), limit](Database& db) {
    std::vector<MessageHit> hits;
    const auto matcher = literalMatcher(query);
    // SQLite takes a negative LIMIT as no limit, so values below 1 must not reach the statement.
    if (!matcher || limit < 1) return hits;
    auto s = db.prepare("SELECT " + MessageRow::columns() +
                        " FROM session_messages WHERE hostID = ? AND agentID = ? AND partsJSON LIKE ? ESCAPE '\\' "
                        "ORDER BY createdAt DESC, sessionRowID DESC LIMIT ?");
    s.bind(1, key.hostID).bind(2, key.agentID).bind(3, likePattern(query)).bind(4, limit);
    while (s.step()) {
      ChatMessage message;
      try {
        message = MessageRow::read(s).toDomain();
      } catch (const support::Error&) {
        continue;
      }
      for (const auto& part : message.parts) {
        const auto* text = part.asText();
        if (text == nullptr || text->thinking || !firstMatch(*matcher, text->content)) continue;
        hits.push_back(MessageHit{message.id, text->content, message.createdAt});
        break;
      }
    }
    return hits;
  });
}

support::Task<TranscriptExport> SqliteSessionStore::exportTranscript(domain::ConversationKey key) {
  return core_->read([core = core_.get(), key = std::move(key)](Database& db) {
    TranscriptExport result;
    result.key = key;
    // The title is the thread's stored override, else the cached agent's title, else the agent ID.
    // An override that is present but empty still wins, since only its presence is tested.
    const auto state = ConversationStateRow::find(db, key.hostID, key.agentID);
    if (state && state->titleOverride) {
      result.title = *state->titleOverride;
    } else if (const auto agent = AgentRow::find(db, key.hostID, key.agentID)) {
      result.title = agent->title;
    } else {
      result.title = key.agentID;
    }
    constexpr std::int64_t kPage = 200;
    std::vector<std::vector<ChatMessage>> pages;
    std::optional<domain::TimelineCursor> cursor;
    // A cursor met twice would page forever; the pages stop there.
    std::set<std::string> seen;
    for (;;) {
      auto page = TranscriptQuery::page(db, key.hostID, key.agentID, cursor, kPage, &core->layouts, std::nullopt);
      pages.push_back(std::move(page.messages));
      // The page was added before this test, so nothing read is lost: three pages that return the
      // cursors A, B and A are all kept, and the walk ends after the third.
      if (!page.nextOlder || !seen.insert(page.nextOlder->opaque).second) break;
      cursor = std::move(page.nextOlder);
    }
    // The pages were gathered newest first, so they are joined from the back. If 450 messages
    // arrive as pages of 200, 200 and 50, they are written as 50, 200, 200; the order inside a
    // page is untouched.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
      result.messages.insert(result.messages.end(), std::make_move_iterator(it->begin()),
                             std::make_move_iterator(it->end()));
    }
    auto s = db.prepare("SELECT " + TurnRow::columns() +
                        " FROM session_turns WHERE hostID = ? AND agentID = ? ORDER BY startedAt, id");
    s.bind(1, key.hostID).bind(2, key.agentID);
    while (s.step()) result.turns.push_back(TurnRow::read(s).toDomain());
    result.generatedAt = core->now();
    return result;
  });
}

}  // namespace varn::session
