// Records the conversation layer keeps in the store: permission receipts,
// new-thread drafts and submitted creations, model changes, created-session
// facts, the saved navigation and reading states.

#include <algorithm>
#include <cmath>

#include "domain/composer_inline_skill.h"
#include "domain/domain_command.h"
#include "domain/queued_input.h"
#include "session/creation_records.h"
#include "session/navigation_state.h"
#include "session/session_errors.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_json.h"
#include "session/store_steps.h"
#include "support/error.h"

namespace varn::session {

namespace {

using domain::CommandReceipt;
using domain::ConversationKey;
using domain::ThreadCreationError;
using sqlite::Database;

// Declared as not returning, so checks can call it in the middle of a body and the code after them
// may rely on the condition having held.
[[noreturn]] void conflict(std::string detail) { support::raise(ThreadCreationError::conflict, std::move(detail)); }

// --- permission receipts --------------------------------------------------------------

constexpr std::string_view kReceiptColumns = "receiptKey, commandID, state, submittedAt, resolvedAt";

// Reads by position, so the indexes must follow the order of kReceiptColumns; column 0, the
// receipt key, is left to the caller. A state text the program does not know raises an error
// instead of being replaced by a guess.
CommandReceipt receiptOf(const sqlite::Statement& s) {
  const std::string state = s.text(2);
  const auto parsed = support::enumFromRaw<domain::ReceiptState>(state);
  if (!parsed) support::raise(domain::TranscriptSyncError::persistenceFailed, "receipt state");
  CommandReceipt receipt;
  receipt.commandID = s.text(1);
  receipt.state = *parsed;
  receipt.submittedAt = support::Date{s.real(3)};
  if (const auto resolved = s.optionalReal(4)) receipt.resolvedAt = support::Date{*resolved};
  return receipt;
}

// The parameters come as key, then host, while the SQL binds the host first. Both are strings, so
// mixing them up would compile and simply find nothing.
std::optional<CommandReceipt> receiptRow(Database& db, const std::string& key, const std::string& hostID) {
  auto s = db.prepare("SELECT " + std::string(kReceiptColumns) +
                      " FROM session_permission_receipts WHERE hostID = ? AND receiptKey = ?");
  s.bind(1, hostID).bind(2, key);
  if (!s.step()) return std::nullopt;
  return receiptOf(s);
}

// --- model changes ---------------------------------------------------------------------

constexpr std::string_view kModelChangeColumns = "operationID, hostID, agentID, requested, confirmed, status";

// Column indexes follow kModelChangeColumns. Unlike a receipt's state, a status text that is not
// recognised does not fail the read: it becomes unknown.
SessionModelChange modelChangeOf(const sqlite::Statement& s) {
  SessionModelChange change;
  change.operationID = s.text(0);
  change.key = ConversationKey{s.text(1), s.text(2)};
  change.requested = s.text(3);
  change.confirmed = s.optionalText(4);
  change.status = support::enumFromRaw<SessionModelChangeStatus>(s.text(5)).value_or(SessionModelChangeStatus::unknown);
  return change;
}

// The condition is pasted into the SQL, so callers pass fixed text there and send values through
// the arguments, which are bound in order from 1. LIMIT 1 is appended last, so the fragment may
// end in an ORDER BY, and that order decides which row is returned.
std::optional<SessionModelChange> firstModelChange(Database& db, std::string_view conditionAndOrder,
                                                   const std::vector<std::string>& arguments) {
  auto s = db.prepare("SELECT " + std::string(kModelChangeColumns) + " FROM session_model_changes " +
                      std::string(conditionAndOrder) + " LIMIT 1");
  for (std::size_t i = 0; i < arguments.size(); ++i) s.bind(static_cast<int>(i + 1), arguments[i]);
  if (!s.step()) return std::nullopt;
  return modelChangeOf(s);
}

// Expects the host id and then the agent id as arguments. The quoted states must stay equal to the
// raw texts that saveModelChange writes for the status.
constexpr std::string_view kUnresolved =
    "WHERE hostID = ? AND agentID = ? AND (status = 'requested' OR status = 'unknown')";

// --- navigation states -----------------------------------------------------------------

template <class State>
void checkRevision(const std::optional<State>& stored, const State& state, bool& write) {
  // Decides whether a state may replace the stored one. With revision 4 stored, 5 is written, 3 is
  // quietly skipped, an identical 4 is skipped as a repeat, and a 4 with other contents raises a
  // conflict, because two different states cannot share a revision.
  write = true;
  if (!stored) return;
  if (state.revision < stored->revision) {
    write = false;
  } else if (state.revision == stored->revision) {
    if (!(*stored == state)) support::raise(NavigationStateError::revisionConflict, "same revision, other contents");
    write = false;
  }
}

}  // namespace

support::Task<std::optional<CommandReceipt>> SqliteSessionStore::permissionReceipt(std::string key,
                                                                                  std::string hostID) {
  return core_->read(
      [key = std::move(key), hostID = std::move(hostID)](Database& db) { return receiptRow(db, key, hostID); });
}

// Returns one host's receipts by receipt key. A single row with an unknown state makes the whole
// call fail through receiptOf, not just that entry.
support::Task<std::map<std::string, CommandReceipt>> SqliteSessionStore::permissionReceipts(std::string hostID) {
  return core_->read([hostID = std::move(hostID)](Database& db) {
    auto s = db.prepare("SELECT " + std::string(kReceiptColumns) + " FROM session_permission_receipts WHERE hostID = ?");
    s.bind(1, hostID);
    std::map<std::string, CommandReceipt> receipts;
    while (s.step()) receipts.insert_or_assign(s.text(0), receiptOf(s));
    return receipts;
  });
}

// Claims a key for a command. An empty result means the claim succeeded; a returned receipt means
// the key was taken earlier, and that stored receipt is left untouched. Callers must therefore not
// read the empty result as a failure.
support::Task<std::optional<CommandReceipt>> SqliteSessionStore::reservePermissionReceipt(CommandReceipt receipt,
                                                                                         std::string key,
                                                                                         std::string hostID) {
  return core_->write([receipt = std::move(receipt), key = std::move(key), hostID = std::move(hostID)](
                          Database& db) -> std::optional<CommandReceipt> {
    // The lookup and the insert sit in the same write body, so the answer and the stored row
    // belong together. A receipt that is already resolved blocks the key just as a pending one
    // does.
    if (auto stored = receiptRow(db, key, hostID)) return stored;
    auto s = db.prepare(
        "INSERT INTO session_permission_receipts (hostID, receiptKey, commandID, state, submittedAt, resolvedAt) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(1, hostID).bind(2, key).bind(3, receipt.commandID).bind(4, support::rawValue(receipt.state));
    s.bind(5, receipt.submittedAt.secondsSince2001);
    if (receipt.resolvedAt) {
      s.bind(6, receipt.resolvedAt->secondsSince2001);
    } else {
      s.bindNull(6);
    }
    s.run();
    return std::nullopt;
  });
}

// Updates a receipt that was reserved before and never inserts one. The command id is overwritten
// along with the state, so the row is matched by host and key alone.
support::Task<void> SqliteSessionStore::finishPermissionReceipt(CommandReceipt receipt, std::string key,
                                                                std::string hostID) {
  return core_->write([receipt = std::move(receipt), key = std::move(key), hostID = std::move(hostID)](Database& db) {
    auto s = db.prepare(
        "UPDATE session_permission_receipts SET commandID = ?, state = ?, submittedAt = ?, resolvedAt = ? "
        "WHERE hostID = ? AND receiptKey = ?");
    s.bind(1, receipt.commandID).bind(2, support::rawValue(receipt.state)).bind(3, receipt.submittedAt.secondsSince2001);
    if (receipt.resolvedAt) {
      s.bind(4, receipt.resolvedAt->secondsSince2001);
    } else {
      s.bindNull(4);
    }
    s.bind(5, hostID).bind(6, key);
    s.run();
    // SQLite counts the rows an UPDATE matched, even if the new values equal the old ones. Zero
    // therefore means that no receipt exists for this key, and repeating the same finish does not
    // raise.
    if (db.changes() == 0) support::raise(SessionStoreError::recordNotFound, "no reserved receipt");
  });
}

// Gives a claimed key back, but just for the command that holds it and while the receipt is
// pending. A resolved receipt, or one that belongs to another command, stays and the result is
// false.
support::Task<bool> SqliteSessionStore::releasePendingPermissionReceipt(std::string key, std::string commandID,
                                                                       std::string hostID) {
  return core_->write(
      [key = std::move(key), commandID = std::move(commandID), hostID = std::move(hostID)](Database& db) {
        db.run(
            "DELETE FROM session_permission_receipts WHERE hostID = ? AND receiptKey = ? AND commandID = ? "
            "AND state = 'pending'",
            hostID, key, commandID);
        return db.changes() == 1;
      });
}

// --- new-thread drafts -------------------------------------------------------------------

support::Task<std::optional<domain::NewThreadDraft>> SqliteSessionStore::legacyNewThreadDraft() {
  // Looks for a default draft that is still open, meaning neither consumed nor discarded. A
  // payload that does not decode throws, so an empty result means that there is no such draft.
  return core_->read([](Database& db) -> std::optional<domain::NewThreadDraft> {
    auto s = db.prepare(
        "SELECT payload FROM session_new_thread_drafts WHERE isDefault = 1 AND consumedBy IS NULL AND discarded = 0 "
        "LIMIT 1");
    if (!s.step()) return std::nullopt;
    return store_json::decode<domain::NewThreadDraft>(s.text(0));
  });
}

// Discards the exact revision the caller has seen. An unknown id is accepted silently, while
// another revision, a consumed draft or one already discarded raises a conflict, so a second
// discard of the same draft fails.
support::Task<void> SqliteSessionStore::discardNewThreadDraft(std::string id, std::int64_t revision) {
  return core_->write([id = std::move(id), revision](Database& db) {
    auto s = db.prepare("SELECT revision, consumedBy, discarded FROM session_new_thread_drafts WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return;
    if (s.integer(0) != revision || s.integer(2) != 0 || !s.isNull(1)) conflict("the draft moved on");
    // The row stays and is only flagged, so the queries for open drafts have to test the flag
    // themselves.
    db.run("UPDATE session_new_thread_drafts SET discarded = 1 WHERE id = ?", id);
  });
}

// --- submitted creations --------------------------------------------------------------------

std::set<std::string> steps::threadCreationRetainedOutboxKeys(Database& db) {
  // Collects the outbox keys still needed by open drafts and by submitted creations. Once a draft
  // is consumed it no longer counts by itself; its attachments stay listed for as long as a
  // submitted creation carries them.
  std::set<std::string> keys;
  {
    auto s = db.prepare("SELECT payload FROM session_new_thread_drafts WHERE consumedBy IS NULL AND discarded = 0");
    while (s.step()) {
      // A payload that does not decode throws out of the method. That matters to anyone who
      // removes what is not listed: a skipped row would look like attachments nobody needs.
      for (const auto& attachment : store_json::decode<domain::NewThreadDraft>(s.text(0)).attachments) {
        keys.insert(attachment.outboxKey);
      }
    }
  }
  auto s = db.prepare("SELECT payload FROM session_submitted_creations");
  while (s.step()) {
    for (const auto& attachment : store_json::decode<SubmittedCreation>(s.text(0)).draft.attachments) {
      keys.insert(attachment.outboxKey);
    }
  }
  return keys;
}

// Stores a creation or updates the one with the same operation id. Status and other progress may
// change between saves, but the draft and the start time are fixed by the first save.
support::Task<void> SqliteSessionStore::saveSubmittedCreation(SubmittedCreation creation) {
  // The table's key may hold NULL as the schema declares it; the store never
  // writes a creation without its operation id.
  if (creation.operationID.empty()) support::raise(SessionStoreError::missingOperationID, "a creation without an id");
  // Encoded before the creation is moved into the body, which would leave nothing reliable to
  // encode.
  std::string payload = store_json::encode(creation);
  auto body = [creation = std::move(creation), payload = std::move(payload)](Database& db) {
    {
      auto s = db.prepare("SELECT payload FROM session_submitted_creations WHERE operationID = ?");
      s.bind(1, creation.operationID);
      if (s.step()) {
        const auto stored = store_json::decode<SubmittedCreation>(s.text(0));
        // The request flag may go from false to true but not back, since a request that has
        // started cannot be undone by a later save. Saving the same creation again with the same
        // flag passes.
        if (!(stored.draft == creation.draft) || stored.startedAt != creation.startedAt ||
            (stored.requestStarted && !creation.requestStarted)) {
          conflict("a creation's draft, start or request cannot change");
        }
      }
    }
    // Updating in place keeps the row's rowid, which a delete and a new insert would not.
    // submittedCreations sorts by rowid, so a creation keeps its place however often its progress
    // is saved.
    auto s = db.prepare(
        "INSERT INTO session_submitted_creations (operationID, payload) VALUES (?, ?) "
        "ON CONFLICT(operationID) DO UPDATE SET payload = excluded.payload");
    s.bind(1, creation.operationID).bindBlob(2, std::string_view(payload));
    s.run();
  };
  co_await core_->write(std::move(body));
}

// Lists the creations in the order in which they were first saved. One payload that cannot be
// decoded makes the whole call throw.
support::Task<std::vector<SubmittedCreation>> SqliteSessionStore::submittedCreations() {
  return core_->read([](Database& db) {
    auto s = db.prepare("SELECT payload FROM session_submitted_creations ORDER BY rowid");
    std::vector<SubmittedCreation> creations;
    while (s.step()) creations.push_back(store_json::decode<SubmittedCreation>(s.text(0)));
    return creations;
  });
}

support::Task<void> SqliteSessionStore::removeSubmittedCreation(std::string operationID) {
  return core_->write([operationID = std::move(operationID)](Database& db) {
    db.run("DELETE FROM session_submitted_creations WHERE operationID = ?", operationID);
  });
}

// Hands a finished creation over to the input queue: the first input is queued and the creation
// record deleted in one write body. The call can be repeated, because once the record is gone an
// input that is already queued is accepted as proof of the earlier handover.
support::Task<void> SqliteSessionStore::acceptSubmittedCreationInput(domain::QueuedInput input,
                                                                     std::string operationID) {
  // Checks what can be told from the input alone. The id is derived from the operation, so
  // operation op1 must bring the input creation:op1; this fixed id is what lets a repeated call
  // find the row queued before.
  if (input.id != "creation:" + operationID || input.reason != domain::QueueReason::threadCreation ||
      !std::holds_alternative<domain::InputOriginDirect>(input.origin) || input.answerTarget ||
      input.state != domain::QueueItemState::waiting) {
    conflict("not the first input of this creation");
  }
  // Taken while the input is still whole; the body below takes it over by move.
  std::string payload = store_json::encode(input);
  auto body = [input = std::move(input), operationID = std::move(operationID),
                         payload = std::move(payload)](Database& db) {
    bool queued = false;
    {
      auto s = db.prepare("SELECT payload FROM session_queued_inputs WHERE id = ?");
      s.bind(1, input.id);
      if (s.step()) {
        const auto stored = store_json::decode<domain::QueuedInput>(s.text(0));
        // The queue is searched by input id without the conversation, so a match has to be checked
        // against the key. A row under another conversation is a conflict, not a repeat.
        if (stored.key.hostID != input.key.hostID || stored.key.agentID != input.key.agentID) {
          conflict("the input is queued in another conversation");
        }
        queued = true;
      }
    }
    std::optional<SubmittedCreation> creation;
    {
      auto s = db.prepare("SELECT payload FROM session_submitted_creations WHERE operationID = ?");
      s.bind(1, operationID);
      if (s.step()) creation = store_json::decode<SubmittedCreation>(s.text(0));
    }
    if (creation) {
      const auto& draft = creation->draft;
      const auto& status = creation->status;
      // The input carries the expanded text, and the draft's raw text goes along as the source
      // only if expansion changed something. For a draft without anything to expand, the two texts
      // are equal and the input must have no source text.
      const std::string expanded = domain::ComposerInlineSkill::expandedText(draft.text);
      const std::optional<std::string> source =
          expanded != draft.text ? std::optional<std::string>(draft.text) : std::nullopt;
      // The creation must have completed under this operation, for the same conversation, and the
      // input must match its draft in text and attachments. Otherwise deleting the record at the
      // end would lose content that never reached the queue.
      const bool fits =
          creation->operationID == operationID && status && status->operationID == operationID &&
          status->phase == domain::ThreadCreationStatus::Phase::completed && status->key &&
          status->key->hostID == input.key.hostID && status->key->agentID == input.key.agentID &&
          creation->configurationConfirmed.value_or(true) && draft.selection.hostID &&
          *draft.selection.hostID == input.key.hostID && input.text == expanded && input.composerSourceText == source &&
          input.attachments == draft.attachments && input.forkAttachment == draft.forkAttachment;
      if (!fits) conflict("the creation does not hand over this input");
    } else if (!queued) {
      conflict("no creation and no queued input");
    }
    // The new input goes to the end of its conversation's queue: a highest sort key of 4 gives 5,
    // and an empty queue gives -1 + 1 = 0. If the input is already queued the insert is ignored,
    // so the row keeps its place and its payload.
    auto s = db.prepare(
        "INSERT OR IGNORE INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, sortKey, payload)\n"
        "VALUES (?, ?, ?, ?, COALESCE((SELECT MAX(sortKey) FROM session_queued_inputs\n"
        "    WHERE hostID = ? AND agentID = ?), -1) + 1, ?)");
    s.bind(1, input.key.hostID).bind(2, input.key.agentID).bind(3, input.id).bind(4, input.enqueuedAt.secondsSince2001);
    s.bind(5, input.key.hostID).bind(6, input.key.agentID).bindBlob(7, std::string_view(payload));
    s.run();
    // Comes after the insert, so the record that holds the draft is given up once its input is in
    // the queue. On a repeated call there is no row left and this does nothing.
    db.run("DELETE FROM session_submitted_creations WHERE operationID = ?", operationID);
  };
  co_await core_->write(std::move(body));
}

// --- model changes -------------------------------------------------------------------------

support::Task<void> SqliteSessionStore::saveModelChange(SessionModelChange change) {
  // A known operation may always be updated, which is how it moves from requested to its outcome.
  // A new operation is refused while its conversation has one that is requested or unknown, so two
  // open changes do not compete.
  return core_->write([change = std::move(change)](Database& db) {
    const auto stored = firstModelChange(db, "WHERE operationID = ?", {change.operationID});
    if (!stored && firstModelChange(db, kUnresolved, {change.key.hostID, change.key.agentID})) {
      conflict("the conversation has an unresolved model change");
    }
    // The conflict clause updates the row in place and so keeps its rowid. The lookups that sort
    // by rowid therefore rank changes by when they were first saved, not by when their status last
    // changed.
    auto s = db.prepare(
        "INSERT INTO session_model_changes (operationID, hostID, agentID, requested, confirmed, status) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(operationID) DO UPDATE SET hostID = excluded.hostID, "
        "agentID = excluded.agentID, requested = excluded.requested, confirmed = excluded.confirmed, "
        "status = excluded.status");
    s.bind(1, change.operationID).bind(2, change.key.hostID).bind(3, change.key.agentID).bind(4, change.requested);
    s.bind(5, change.confirmed).bind(6, support::rawValue(change.status));
    s.run();
  });
}

support::Task<std::optional<SessionModelChange>> SqliteSessionStore::modelChange(std::string operationID) {
  return core_->read([operationID = std::move(operationID)](Database& db) {
    return firstModelChange(db, "WHERE operationID = ?", {operationID});
  });
}

support::Task<std::vector<SessionModelChange>> SqliteSessionStore::modelChanges() {
  return core_->read([](Database& db) {
    auto s = db.prepare("SELECT " + std::string(kModelChangeColumns) + " FROM session_model_changes ORDER BY rowid");
    std::vector<SessionModelChange> changes;
    while (s.step()) changes.push_back(modelChangeOf(s));
    return changes;
  });
}

// Picks the unresolved change that was saved first most recently. The ORDER BY belongs in the
// fragment because firstModelChange adds its LIMIT after it.
support::Task<std::optional<SessionModelChange>> SqliteSessionStore::unresolvedModelChange(ConversationKey key) {
  return core_->read([key = std::move(key)](Database& db) {
    return firstModelChange(db, std::string(kUnresolved) + " ORDER BY rowid DESC", {key.hostID, key.agentID});
  });
}

// Takes the latest change whose status is confirmed and passes over later ones that are still open
// or ended otherwise. The result is empty both when there is no such change and when that change
// has no confirmed model stored.
support::Task<std::optional<std::string>> SqliteSessionStore::confirmedModel(ConversationKey key) {
  return core_->read([key = std::move(key)](Database& db) -> std::optional<std::string> {
    const auto change = firstModelChange(
        db, "WHERE hostID = ? AND agentID = ? AND status = 'confirmed' ORDER BY rowid DESC", {key.hostID, key.agentID});
    if (!change) return std::nullopt;
    return change->confirmed;
  });
}

// --- created-session facts ---------------------------------------------------------------

support::Task<void> SqliteSessionStore::recordCreatedSessionFacts(ConversationKey key,
                                                                  std::optional<std::string> providerID,
                                                                  std::optional<std::string> modelID) {
  return core_->write([core = core_.get(), key = std::move(key), providerID = std::move(providerID),
                       modelID = std::move(modelID)](Database& db) {
    // Notes that the session was created here, whether or not its agent row exists yet; a repeated
    // call leaves the first note in place.
    db.run("INSERT OR IGNORE INTO session_created_facts (hostID, agentID) VALUES (?, ?)", key.hostID, key.agentID);
    auto row = AgentRow::find(db, key.hostID, key.agentID);
    if (!row) {
      AgentRow created;
      created.hostID = key.hostID;
      created.id = key.agentID;
      created.title = key.agentID;
      created.status = "unknown";
      created.updatedAt = core->now().secondsSince2001;
      created.modelID = modelID;
      created.providerID = providerID;
      created.upsert(db);
      return;
    }
    // Absent values do not erase stored ones: with a provider stored, a call that brings just a
    // model keeps that provider. Title, status and update time of an existing row are left alone.
    if (providerID) row->providerID = providerID;
    if (modelID) row->modelID = modelID;
    row->upsert(db);
  });
}

// An unknown conversation and a known one without a provider both give an empty result; callers
// cannot tell them apart here.
support::Task<std::optional<std::string>> SqliteSessionStore::storedProvider(ConversationKey key) {
  return core_->read([key = std::move(key)](Database& db) -> std::optional<std::string> {
    auto s = db.prepare("SELECT providerID FROM session_agents WHERE hostID = ? AND id = ?");
    s.bind(1, key.hostID).bind(2, key.agentID);
    if (!s.step()) return std::nullopt;
    return s.optionalText(0);
  });
}

support::Task<std::vector<StoredSessionProvider>> SqliteSessionStore::storedSessionProviders() {
  return core_->read([](Database& db) {
    // Agents without a provider are filtered out in the SQL, so the third column can be read as
    // plain text with no NULL check.
    auto s = db.prepare("SELECT hostID, id, providerID FROM session_agents WHERE providerID IS NOT NULL");
    std::vector<StoredSessionProvider> providers;
    while (s.step()) providers.push_back(StoredSessionProvider{ConversationKey{s.text(0), s.text(1)}, s.text(2)});
    return providers;
  });
}

support::Task<std::unordered_set<ConversationKey>> SqliteSessionStore::createdSessionKeys() {
  return core_->read([](Database& db) {
    auto s = db.prepare("SELECT hostID, agentID FROM session_created_facts");
    std::unordered_set<ConversationKey> keys;
    while (s.step()) keys.insert(ConversationKey{s.text(0), s.text(1)});
    return keys;
  });
}

// --- navigation and reading states -----------------------------------------------------------

support::Task<std::optional<HomeNavigationState>> SqliteSessionStore::homeNavigationState() {
  // The table is used as a single slot under id 1. An empty result means that nothing has been
  // saved yet, while an unreadable payload throws.
  return core_->read([](Database& db) -> std::optional<HomeNavigationState> {
    auto s = db.prepare("SELECT payload FROM session_home_navigation WHERE id = 1");
    if (!s.step()) return std::nullopt;
    return store_json::decode<HomeNavigationState>(s.text(0));
  });
}

// Replaces the single saved state if the new one has a higher revision. A late save with an older
// revision is dropped without an error, so callers cannot conclude from a normal return that their
// state was stored.
support::Task<void> SqliteSessionStore::saveHomeNavigationState(HomeNavigationState state) {
  if (!state.isSavable()) support::raise(NavigationStateError::invalidState, "home navigation state");
  auto body = [state = std::move(state)](Database& db) {
    std::optional<HomeNavigationState> stored;
    {
      auto s = db.prepare("SELECT payload FROM session_home_navigation WHERE id = 1");
      if (s.step()) stored = store_json::decode<HomeNavigationState>(s.text(0));
    }
    bool write = true;
    // Runs ahead of the SQL because the upsert's own condition could not report a clash: at an
    // equal revision with other contents it would just write nothing.
    checkRevision(stored, state, write);
    if (!write) return;
    const std::string payload = store_json::encode(state);
    // The WHERE clause applies the same rule to the revision column, so even here a row is not
    // replaced by an equal or older revision.
    auto s = db.prepare(
        "INSERT INTO session_home_navigation (id, revision, payload) VALUES (1, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "revision = excluded.revision, payload = excluded.payload WHERE excluded.revision > "
        "session_home_navigation.revision");
    s.bind(1, state.revision).bindBlob(2, std::string_view(payload));
    s.run();
  };
  co_await core_->write(std::move(body));
}

support::Task<std::optional<ThreadReadingState>> SqliteSessionStore::threadReadingState(ConversationKey key) {
  return core_->read([key = std::move(key)](Database& db) -> std::optional<ThreadReadingState> {
    auto s = db.prepare("SELECT payload FROM session_thread_reading WHERE hostID = ? AND agentID = ?");
    s.bind(1, key.hostID).bind(2, key.agentID);
    if (!s.step()) return std::nullopt;
    return store_json::decode<ThreadReadingState>(s.text(0));
  });
}

// Follows the same revision rules as the home navigation state, but with one slot per
// conversation, so revisions of different threads are independent of each other.
support::Task<void> SqliteSessionStore::saveThreadReadingState(ThreadReadingState state) {
  if (!state.isSavable()) support::raise(NavigationStateError::invalidState, "reading state");
  auto body = [state = std::move(state)](Database& db) {
    std::optional<ThreadReadingState> stored;
    {
      // The block ends the query before the write below starts, and leaves just the decoded state
      // for the comparison.
      auto s = db.prepare("SELECT payload FROM session_thread_reading WHERE hostID = ? AND agentID = ?");
      s.bind(1, state.key.hostID).bind(2, state.key.agentID);
      if (s.step()) stored = store_json::decode<ThreadReadingState>(s.text(0));
    }
    bool write = true;
    checkRevision(stored, state, write);
    if (!write) return;
    const std::string payload = store_json::encode(state);
    // Revision and payload come from the same state, so the column compared here stays in step
    // with the revision inside the payload that checkRevision reads.
    auto s = db.prepare(
        "INSERT INTO session_thread_reading (hostID, agentID, revision, payload) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(hostID, agentID) DO UPDATE SET revision = excluded.revision, payload = excluded.payload "
        "WHERE excluded.revision > session_thread_reading.revision");
    s.bind(1, state.key.hostID).bind(2, state.key.agentID).bind(3, state.revision).bindBlob(4,
                                                                                            std::string_view(payload));
    s.run();
  };
  co_await core_->write(std::move(body));
}

}  // namespace varn::session
