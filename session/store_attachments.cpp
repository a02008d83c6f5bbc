// Plan cards, the stored copies of the user's inputs with inline images, the
// messages a provider's replay may duplicate, and the outbox keys whose
// staged files nothing refers to any more.

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "domain/plan_cards.h"
#include "domain/queued_input.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_json.h"
#include "session/store_steps.h"
#include "session/transcript_rewrites.h"

namespace varn::session {

namespace {

using domain::ChatMessage;
using domain::ConversationKey;
using sqlite::Database;

// Each id takes one bound parameter, and SQLite caps how many a statement may hold, so longer
// lists are split: 1200 ids run as three statements of 500, 500 and 200.
constexpr std::size_t kIdsPerStatement = 500;

// Runs `conditionPrefix IN (...)` over the ids in chunks, collecting rows by
// row id (so a row met twice is kept once, in row order).
void collectByIDs(Database& db, const ConversationKey& key, const std::vector<std::string>& ids,
                  std::string_view column, std::string_view extra, std::map<std::int64_t, MessageRow>& rows) {
  // An empty list runs no statement at all, so a caller may pass one without checking first.
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, ids.size() - first);
    // `column` and `extra` become part of the SQL text, so callers pass literals; the ids
    // themselves are bound.
    auto s = db.prepare("SELECT " + MessageRow::columns() +
                        " FROM session_messages WHERE hostID = ? AND agentID = ? AND role = 'user' AND " +
                        std::string(column) + " IN (" + steps::placeholders(count) + ")" + std::string(extra));
    int index = 1;
    s.bind(index++, key.hostID);
    s.bind(index++, key.agentID);
    for (std::size_t i = 0; i < count; ++i) s.bind(index++, ids[first + i]);
    // A non-empty `extra` must hold exactly two placeholders, host first and agent second. They
    // are bound after the ids because `extra` stands last in the statement.
    if (!extra.empty()) {
      s.bind(index++, key.hostID);
      s.bind(index++, key.agentID);
    }
    while (s.step()) {
      MessageRow row = MessageRow::read(s);
      // The row id is copied out first because the next line moves the row away.
      const std::int64_t rowID = *row.sessionRowID;
      rows.emplace(rowID, std::move(row));
    }
  }
}

void addFileRefs(const ChatMessage& message, std::set<std::string>& refs) {
  for (const auto& part : message.parts) {
    if (const auto* file = part.asFile()) refs.insert(file->ref);
  }
}

}  // namespace

// A count of 3 gives "?, ?, ?" and 0 gives an empty string. The caller must bind as many values as
// it asked for.
std::string steps::placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

support::Task<domain::PlanCardLog> SqliteSessionStore::planCards(std::string hostID, std::string agentID) {
  return core_->read([hostID = std::move(hostID), agentID = std::move(agentID)](Database& db) {
    // The id breaks ties between cards created at the same time, so the order stays stable from
    // one read to the next.
    auto s = db.prepare(
        "SELECT id, title, body, readOnly, sheetSuppressed, createdAt FROM session_plan_cards "
        "WHERE hostID = ? AND agentID = ? ORDER BY createdAt, id");
    s.bind(1, hostID).bind(2, agentID);
    domain::PlanCardLog log;
    while (s.step()) {
      domain::PlanCardEntry card;
      card.id = s.text(0);
      card.agentID = agentID;
      card.title = s.text(1);
      card.body = s.text(2);
      card.readOnly = s.integer(3) != 0;
      card.createdAt = support::Date{s.real(5)};
      // Suppression is a column on the card's row but a set of ids in the log; savePlanCards turns
      // the set back into the column.
      if (s.integer(4) != 0) log.suppressedSheetIDs.insert(card.id);
      log.cards.push_back(std::move(card));
    }
    return log;
  });
}

// Replaces the thread's whole log: cards missing from `log` are gone afterwards, and an empty log
// clears the thread.
support::Task<void> SqliteSessionStore::savePlanCards(domain::PlanCardLog log, std::string hostID,
                                                      std::string agentID) {
  return core_->write([log = std::move(log), hostID = std::move(hostID), agentID = std::move(agentID)](Database& db) {
    db.run("DELETE FROM session_plan_cards WHERE hostID = ? AND agentID = ?", hostID, agentID);
    for (const auto& card : log.cards) {
      // The suppressed flag is written only along with a card, so a suppressed id without a card
      // in the log is not kept.
      db.run(
          "INSERT INTO session_plan_cards (hostID, id, agentID, title, body, readOnly, sheetSuppressed, createdAt) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          hostID, card.id, agentID, card.title, card.body, card.readOnly, log.suppressedSheetIDs.contains(card.id),
          card.createdAt.secondsSince2001);
    }
  });
}

// The given messages only supply ids. What comes back are the stored rows found under those ids,
// limited to the ones with an inline image.
support::Task<std::vector<ChatMessage>> SqliteSessionStore::localImageInputs(std::vector<ChatMessage> messages,
                                                                            ConversationKey key) {
  std::vector<std::string> wanted;
  std::vector<std::string> wantedSources;
  for (const auto& message : messages) {
    if (message.agentID != key.agentID || message.role != domain::MessageRole::user ||
        message.state != domain::MessageState::done) {
      continue;
    }
    // The client id wins: when a message has one, its source id is not tried.
    if (message.clientMessageID) {
      wanted.push_back(*message.clientMessageID);
    } else if (message.sourceMessageID) {
      // A source id is looked up in two ways, as a row's own id and as its `sourceMessageID`,
      // hence the two lists.
      wanted.push_back(*message.sourceMessageID);
      wantedSources.push_back(*message.sourceMessageID);
    }
  }
  if (wanted.empty()) co_return std::vector<ChatMessage>{};
  auto body = [key = std::move(key), wanted = std::move(wanted),
                                  wantedSources = std::move(wantedSources)](Database& db) {
    std::map<std::int64_t, MessageRow> rows;
    collectByIDs(db, key, wanted, "id", "", rows);
    // Matching by source id is looser, so it accepts only rows whose id also belongs to a queued
    // input of the same thread. Both queries fill one map, which drops a row found by both.
    collectByIDs(db, key, wantedSources, "sourceMessageID",
                 " AND id IN (SELECT id FROM session_queued_inputs WHERE hostID = ? AND agentID = ?)", rows);
    std::vector<ChatMessage> found;
    // The map is keyed by row id, so the result follows the stored order and not the order of
    // `messages`.
    for (const auto& [rowID, row] : rows) {
      ChatMessage message = row.toDomain();
      if (message.hasInlineImage()) found.push_back(std::move(message));
    }
    return found;
  };
  co_return co_await core_->read(std::move(body));
}

support::Task<std::vector<ChatMessage>> SqliteSessionStore::paseoReplayCandidates(std::vector<ChatMessage> messages,
                                                                                 ConversationKey key) {
  std::set<std::string> records;
  for (const auto& message : messages) {
    // One message of another thread empties the whole answer, whereas localImageInputs merely
    // skips such a message.
    if (message.agentID != key.agentID) co_return std::vector<ChatMessage>{};
    if (auto record = domain::TranscriptIdentityMerge::ProviderReplay::recordID(message)) {
      records.insert(std::move(*record));
    }
  }
  if (records.empty()) co_return std::vector<ChatMessage>{};
  auto body = [key = std::move(key), records = std::move(records)](Database& db) {
    std::vector<ChatMessage> copies;
    for (const auto& row : TranscriptIdentityPersistence::paseoCopies(db, key, records)) {
      copies.push_back(row.toDomain());
    }
    return copies;
  };
  co_return co_await core_->read(std::move(body));
}

// Builds two sets and returns their difference. A key is finished when a done input's stored echo
// carries the attachment's remote ref; it is referenced while an input that is not done, a draft,
// an unaccepted input, a thread creation or a message still names it.
support::Task<std::set<std::string>> SqliteSessionStore::completedOutboxKeys() {
  return core_->read([](Database& db) {
    std::vector<domain::QueuedInput> inputs;
    {
      auto s = db.prepare("SELECT payload FROM session_queued_inputs");
      while (s.step()) inputs.push_back(store_json::decode<domain::QueuedInput>(s.text(0)));
    }
    std::set<std::string> referenced;
    for (const auto& input : inputs) {
      // A done input does not hold its own keys, but another input or a draft sharing a key still
      // does.
      if (input.state == domain::QueueItemState::done) continue;
      for (const auto& attachment : input.attachments) referenced.insert(attachment.outboxKey);
    }
    {
      auto s = db.prepare("SELECT attachmentsJSON FROM session_drafts WHERE attachmentsJSON IS NOT NULL");
      while (s.step()) {
        for (const auto& attachment : store_json::decode<std::vector<domain::InputAttachment>>(s.text(0))) {
          referenced.insert(attachment.outboxKey);
        }
      }
    }
    {
      auto s = db.prepare("SELECT payload FROM session_unaccepted_inputs");
      while (s.step()) {
        const auto input = store_json::decode<UnacceptedInput>(s.text(0));
        if (!input.attachments) continue;
        for (const auto& attachment : *input.attachments) referenced.insert(attachment.outboxKey);
      }
    }
    const auto retained = steps::threadCreationRetainedOutboxKeys(db);
    referenced.insert(retained.begin(), retained.end());

    std::set<std::string> finished;
    for (const auto& input : inputs) {
      // A done input without a matched message adds to neither set, so on its own it cannot
      // complete a key.
      if (input.state != domain::QueueItemState::done || !input.matchedMessageID) continue;
      // The echo is looked up in the input's own thread: message ids are
      // unique only per thread.
      auto s = db.prepare("SELECT " + MessageRow::columns() +
                          " FROM session_messages WHERE hostID = ? AND agentID = ? AND id = ? LIMIT 1");
      s.bind(1, input.key.hostID).bind(2, input.key.agentID).bind(3, *input.matchedMessageID);
      // While the echo is not stored, the input's keys stay unfinished.
      if (!s.step()) continue;
      const MessageRow row = MessageRow::read(s);
      std::set<std::string> refs;
      addFileRefs(row.toDomain(), refs);
      for (const auto& attachment : input.attachments) {
        // An empty remote ref counts as none; otherwise it could match a file part whose ref is
        // empty too.
        if (attachment.remoteRef && !attachment.remoteRef->empty() && refs.contains(*attachment.remoteRef)) {
          finished.insert(attachment.outboxKey);
        }
      }
    }
    {
      // File refs go into the same set as outbox keys, so a message part that names the key itself
      // keeps it from being completed. Messages of every thread are read for this.
      auto s = db.prepare("SELECT " + MessageRow::columns() + " FROM session_messages");
      while (s.step()) addFileRefs(MessageRow::read(s).toDomain(), referenced);
    }
    std::set<std::string> completed;
    // set_difference needs both ranges sorted alike, which std::set provides. With finished {a, b}
    // and referenced {b, x} the result is {a}.
    std::set_difference(finished.begin(), finished.end(), referenced.begin(), referenced.end(),
                        std::inserter(completed, completed.end()));
    return completed;
  });
}

}  // namespace varn::session
