// Synced changes: what a host's change batch writes into the store, history
// replacement, and the local messages the conversation layer writes itself.

#include <map>
#include <set>

#include "domain/history_replacement.h"
#include "domain/projection_batch.h"
#include "observability/logger.h"
#include "session/navigation_state.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_steps.h"
#include "session/transcript_rewrites.h"
#include "support/error.h"
#include "support/visit.h"

namespace varn::session {

namespace {

using domain::ChatMessage;
using domain::ConversationKey;
using domain::TranscriptSyncError;
using sqlite::Database;

// Maps each agent of the host to its retired epochs, so storeMessages needs one query for a whole
// batch instead of one for every message.
std::map<std::string, std::set<std::string>> retiredEpochs(Database& db, std::string_view hostID) {
  std::map<std::string, std::set<std::string>> retired;
  auto s = db.prepare("SELECT agentID, epoch FROM session_retired_transcript_epochs WHERE hostID = ?");
  s.bind(1, hostID);
  while (s.step()) retired[s.text(0)].insert(s.text(1));
  return retired;
}

// Takes messages in order through the retired-epoch filter, the two prepare steps, the upsert and
// the layout note. A message dropped on the way does not stop the ones after it.
void storeMessages(Database& db, StoreCore& core, const std::vector<ChatMessage>& messages, std::string_view hostID) {
  const auto retired = retiredEpochs(db, hostID);
  for (const auto& incoming : messages) {
    // Messages of a retired epoch are dropped, or a late delivery would bring back rows that
    // applyHistoryReplacement deleted. A message without an epoch passes.
    if (const auto epoch = domain::epochOf(incoming)) {
      const auto found = retired.find(incoming.agentID);
      if (found != retired.end() && found->second.contains(*epoch)) continue;
    }
    auto identified = TranscriptIdentityPersistence::prepare(incoming, db, hostID, core.layouts);
    if (!identified) continue;
    // Works on the result of the identity step, not on the incoming message, so the two steps
    // cannot be swapped freely.
    auto message = FileDenialAliasPersistence::prepare(*identified, db, hostID, core.layouts);
    if (!message) continue;
    MessageRow::from(*message, hostID).upsert(db);
    std::optional<std::string> scope;
    std::optional<std::int64_t> value;
    if (message->position) {
      scope = message->position->scope;
      value = message->position->value;
    }
    // The layouts are told right after the row is written because the next message of the batch is
    // prepared against them. Without a position, scope and value are passed empty.
    core.layouts.noteStored(db, ConversationKey{std::string(hostID), message->agentID}, scope, value, message->id);
  }
}

void storeTurn(Database& db, const domain::ChatTurn& turn, std::string_view hostID) {
  // A turn without a version cannot be tied to an epoch, so it skips this check.
  if (turn.version) {
    auto s = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM session_retired_transcript_epochs WHERE hostID = ? AND agentID = ? AND epoch = ?)");
    s.bind(1, hostID).bind(2, turn.agentID).bind(3, turn.version->scope);
    if (s.step() && s.integer(0) != 0) return;
  }
  {
    auto s = db.prepare("SELECT status FROM session_turns WHERE hostID = ? AND id = ?");
    s.bind(1, hostID).bind(2, turn.id);
    if (s.step()) {
      const std::string stored = s.text(0);
      const bool finished = stored == "completed" || stored == "failed" || stored == "cancelled";
      const bool reopening = turn.status == domain::TurnStatus::active || turn.status == domain::TurnStatus::unknown;
      // A finished turn does not go back to active or unknown, which protects it from updates
      // arriving late. A change between finished states, such as completed to failed, is still
      // stored.
      if (finished && reopening) return;
    }
  }
  TurnRow::from(turn, hostID).upsert(db);
}

// Merges incoming summaries with the stored rows: a missing association, directory or provider
// means "not told" rather than "cleared".
void storeAgents(Database& db, const std::vector<domain::AgentSummary>& agents, std::string_view hostID) {
  for (const auto& agent : agents) {
    if (agent.hostID != hostID) support::raise(NavigationStateError::invalidState, "an agent of another host");
    AgentRow row = AgentRow::from(agent, hostID);
    const auto stored = AgentRow::find(db, hostID, agent.id);
    const std::optional<std::string> storedAssociation = stored ? stored->projectAssociation : std::nullopt;
    // Must run before the directory is filled in, since that step compares the resulting
    // association with the stored one.
    if (!row.projectAssociation) row.projectAssociation = storedAssociation;
    if (!row.projectDirectory) {
      // The stored directory is kept only while the association stays the same. With "A" and "/x"
      // stored, an update naming neither keeps "/x", but one that names "B" without a directory
      // ends up with none.
      row.projectDirectory = row.projectAssociation == storedAssociation && stored ? stored->projectDirectory
                                                                                  : std::nullopt;
    }
    if (!row.providerID && stored) row.providerID = stored->providerID;
    row.upsert(db);
    // An agent that is reported again is no longer removed, so its removal mark goes.
    db.run("DELETE FROM session_directory_removed WHERE hostID = ? AND agentID = ?", hostID, agent.id);
  }
}

// A retraction deletes the message only in its own thread: message ids are
// unique per thread, so another thread may hold the same id. A retraction
// that does not name its thread deletes only a message that no other thread
// of the host shares the id with.
void retractMessage(Database& db, const domain::change::LocalMessageRetracted& retracted, std::string_view hostID) {
  if (retracted.agentID) {
    db.run("DELETE FROM session_messages WHERE hostID = ? AND agentID = ? AND id = ?", hostID, *retracted.agentID,
           retracted.messageID);
    return;
  }
  auto s = db.prepare("SELECT COUNT(DISTINCT agentID) FROM session_messages WHERE hostID = ? AND id = ?");
  s.bind(1, hostID).bind(2, retracted.messageID);
  // Counts threads, not rows. With 0 there is nothing to delete, with 1 the id is unambiguous, and
  // from 2 on the message stays and a warning is logged.
  const std::int64_t threads = s.step() ? s.integer(0) : 0;
  if (threads == 1) {
    db.run("DELETE FROM session_messages WHERE hostID = ? AND id = ?", hostID, retracted.messageID);
  } else if (threads > 1) {
    static const observability::Logger log{"session.store"};
    log.warning("ambiguousRetractionKept", std::nullopt,
                {{"threads", observability::public_(std::to_string(threads))}});
  }
}

// Swaps the rows of one epoch of a thread for the replacement's messages and turns. All checks
// come before the first write, so a rejected replacement changes nothing.
void applyHistoryReplacement(Database& db, StoreCore& core, const domain::TranscriptHistoryReplacement& replacement,
                             std::string_view hostID) {
  if (hostID.empty() || !replacement.belongs(replacement.agentID)) {
    support::raise(TranscriptSyncError::identityConflict, "a replacement that does not belong to its thread");
  }
  {
    auto s = db.prepare(
        "SELECT replacementEpoch FROM session_retired_transcript_epochs WHERE hostID = ? AND agentID = ? AND epoch = ?");
    s.bind(1, hostID).bind(2, replacement.agentID).bind(3, replacement.retiredEpoch);
    if (s.step()) {
      // The same replacement arriving again is accepted as already done. If e1 was retired for e2,
      // a second e1 to e2 returns quietly, while e1 to e3 is a conflict.
      if (s.text(0) == replacement.epoch) return;
      support::raise(TranscriptSyncError::identityConflict, "an epoch retired in favour of another");
    }
  }
  // A message or turn id that another thread of the host already uses refuses the whole
  // replacement, before anything has been deleted.
  for (const auto& message : replacement.messages) {
    auto s = db.prepare("SELECT COUNT(*) FROM session_messages WHERE hostID = ? AND id = ? AND agentID <> ?");
    s.bind(1, hostID).bind(2, message.id).bind(3, replacement.agentID);
    if (s.step() && s.integer(0) > 0) {
      support::raise(TranscriptSyncError::identityConflict, "a message id of another thread");
    }
  }
  for (const auto& turn : replacement.turns) {
    auto s = db.prepare("SELECT COUNT(*) FROM session_turns WHERE hostID = ? AND id = ? AND agentID <> ?");
    s.bind(1, hostID).bind(2, turn.id).bind(3, replacement.agentID);
    if (s.step() && s.integer(0) > 0) support::raise(TranscriptSyncError::identityConflict, "a turn id of another thread");
  }
  // Recorded before the new messages are stored, because storeMessages and storeTurn read this
  // table. From here on, anything still carrying the retired epoch is filtered out, even if it is
  // part of the replacement.
  db.run(
      "INSERT INTO session_retired_transcript_epochs (hostID, agentID, epoch, replacementEpoch) VALUES (?, ?, ?, ?)",
      hostID, replacement.agentID, replacement.retiredEpoch, replacement.epoch);
  // The position's scope decides, and the version's scope counts only where there is no position.
  // When e1 is retired, a row with position scope e2 and version scope e1 stays.
  db.run(
      "DELETE FROM session_messages WHERE hostID = ? AND agentID = ? AND COALESCE(positionScope, versionScope) = ?",
      hostID, replacement.agentID, replacement.retiredEpoch);
  db.run("DELETE FROM session_turns WHERE hostID = ? AND agentID = ? AND versionScope = ?", hostID,
         replacement.agentID, replacement.retiredEpoch);
  // What the layouts hold for this thread may describe rows just deleted. They are dropped before
  // storeMessages prepares the new messages against them.
  core.layouts.drop(ConversationKey{std::string(hostID), replacement.agentID});
  storeMessages(db, core, replacement.messages, hostID);
  for (const auto& turn : replacement.turns) storeTurn(db, turn, hostID);
}

}  // namespace

// The single way a change reaches the tables: ingest, commit, history replacement and local
// upserts all come through here, so the same filters apply to them.
void steps::apply(Database& db, StoreCore& core, const domain::TolmChange& change, std::string_view hostID) {
  namespace c = domain::change;
  // std::visit needs a handler for each kind of change, so a new kind does not compile until it is
  // listed. The empty handlers mark kinds that this function does not store.
  std::visit(support::Overloaded{
      [&](const c::MessagesUpserted& m) { storeMessages(db, core, m.messages, hostID); },
      [&](const c::HistoryReplaced& h) { applyHistoryReplacement(db, core, h.replacement, hostID); },
      [&](const c::TurnChanged& t) { storeTurn(db, t.turn, hostID); },
      [&](const c::AttentionFactsChanged& f) {
        // An empty list of facts is ignored and does not reach the ledger.
        if (!f.facts.empty()) AttentionLedger::applyAttentionFacts(f.facts, db, hostID, core.undecodable);
      },
      [&](const c::AttentionIssuesChanged& i) { AttentionLedger::applyAttentionIssues(i.issues, db, hostID); },
      [&](const c::PermissionsAdded& p) {
        for (const auto& request : p.requests) PermissionRow::from(request, hostID).upsert(db);
      },
      [&](const c::PermissionsResolved& p) {
        // Resolving deletes the request; an id that is not stored has no effect.
        for (const auto& id : p.ids) db.run("DELETE FROM session_permissions WHERE hostID = ? AND id = ?", hostID, id);
      },
      [&](const c::AgentsChanged& a) { storeAgents(db, a.agents, hostID); },
      [&](const c::DirectoryChanged& d) { applyDirectory(db, d.change, hostID); },
      [&](const c::WireDirectorySnapshot&) {},
      [&](const c::CursorAdvanced& cursor) { CursorRow{std::string(hostID), cursor.cursor.opaque}.upsert(db); },
      [&](const c::ConnectionChanged&) {}, [&](const c::SyncIssuesChanged&) {}, [&](const c::ControlChanged&) {},
      [&](const c::StepGroupsChanged&) {},
      [&](const c::LocalMessageRetracted& r) { retractMessage(db, r, hostID); }},
      change.value);
}

support::Task<void> SqliteSessionStore::ingest(domain::TolmChange change, std::string hostID) {
  return core_->write([core = core_.get(), change = std::move(change), hostID = std::move(hostID)](Database& db) {
    steps::apply(db, *core, change, hostID);
  });
}

// Applies the changes in the given order within one write, and each pair brings its own host.
support::Task<void> SqliteSessionStore::ingestAll(std::vector<std::pair<std::string, domain::TolmChange>> changes) {
  return core_->write([core = core_.get(), changes = std::move(changes)](Database& db) {
    for (const auto& [hostID, change] : changes) steps::apply(db, *core, change, hostID);
  });
}

// Stores a batch and then its checkpoint. Cursor changes inside the batch are left out, so only
// the checkpoint moves the cursor: with a cursor change to c5 and checkpoint c7, c7 is stored;
// without a checkpoint, the cursor stays put.
support::Task<void> SqliteSessionStore::commit(domain::ProjectionBatch batch, std::string hostID) {
  std::vector<domain::TolmChange> changes;
  changes.reserve(batch.changes.size());
  for (auto& change : batch.changes) {
    if (!change.as<domain::change::CursorAdvanced>()) changes.push_back(std::move(change));
  }
  return core_->write([core = core_.get(), changes = std::move(changes), checkpoint = std::move(batch.checkpoint),
                       hostID = std::move(hostID)](Database& db) {
    for (const auto& change : changes) steps::apply(db, *core, change, hostID);
    // The cursor comes last: if a change raises an error, this line is not reached, and the cursor
    // does not move past changes that were not applied.
    if (checkpoint) CursorRow{hostID, checkpoint->opaque}.upsert(db);
  });
}

support::Task<void> SqliteSessionStore::replaceTranscriptHistory(domain::TranscriptHistoryReplacement replacement,
                                                                 domain::ConversationKey key) {
  // Checked before the write is queued, since the code behind it knows only the replacement's own
  // agent and takes just the host from `key`.
  if (replacement.agentID != key.agentID) {
    support::raise(TranscriptSyncError::identityConflict, "a replacement of another thread");
  }
  auto body = [core = core_.get(), replacement = std::move(replacement), key](Database& db) {
    steps::apply(db, *core, domain::change::HistoryReplaced{replacement}, key.hostID);
  };
  co_await core_->write(std::move(body));
}

support::Task<void> SqliteSessionStore::upsertLocalMessage(domain::ChatMessage message, std::string hostID) {
  return core_->write([core = core_.get(), message = std::move(message), hostID = std::move(hostID)](Database& db) {
    // A local message is treated like a synced one, so it may be changed by the prepare steps or
    // dropped without an error if its epoch is retired.
    steps::apply(db, *core, domain::change::MessagesUpserted{{message}, domain::MessageSource::live}, hostID);
  });
}

support::Task<void> SqliteSessionStore::removeLocalMessage(std::string id, domain::ConversationKey key) {
  return core_->write([id = std::move(id), key = std::move(key)](Database& db) {
    // All three columns are needed because other threads may use the same message id. Removing a
    // message that is not there does nothing.
    db.run("DELETE FROM session_messages WHERE hostID = ? AND agentID = ? AND id = ?", key.hostID, key.agentID, id);
  });
}

}  // namespace varn::session
