// What the user composes and sends: composer drafts, the queue of inputs with
// its acceptance, retry, removal, reordering and recall, pending commands,
// inputs not yet accepted, and the send write-ahead.

#include <algorithm>
#include <limits>
#include <set>

#include "domain/composer_inline_skill.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_json.h"
#include "session/store_steps.h"
#include "support/error.h"
#include "support/uuid.h"

namespace varn::session {

namespace {

using domain::ConversationKey;
using domain::QueuedInput;
using domain::QueueItemState;
using sqlite::Database;

// `saveDraft` drops a draft whose revision is in session_consumed_drafts, so a recalled draft
// needs a revision of its own: under a spent one, its later saves would vanish.
std::string newRevision() { return support::Uuid::random().text(); }

bool hasInlineSkill(std::string_view text) { return !domain::ComposerInlineSkill::matches(text).empty(); }

// The raw JSON, not decoded. nullopt means there is no such row; damage shows only when the caller
// decodes the text.
std::optional<std::string> storedPayload(Database& db, const ConversationKey& key, std::string_view id) {
  auto s = db.prepare("SELECT payload FROM session_queued_inputs WHERE hostID = ? AND agentID = ? AND id = ?");
  s.bind(1, key.hostID).bind(2, key.agentID).bind(3, id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// A missing row is no error here. `removeQueuedInput` reads `db.changes()` right after this call,
// so the DELETE has to stay the last statement.
void deleteQueued(Database& db, const ConversationKey& key, std::string_view id) {
  db.run("DELETE FROM session_queued_inputs WHERE hostID = ? AND agentID = ? AND id = ?", key.hostID, key.agentID, id);
}

// Callers pass the queued input's id as the command id: the two tables are tied by that shared
// value. The thread has to match too, unlike in `resolvePending`.
void deletePending(Database& db, const ConversationKey& key, std::string_view id) {
  db.run("DELETE FROM session_pending_commands WHERE commandID = ? AND hostID = ? AND agentID = ?", id, key.hostID,
         key.agentID);
}

double maxSortKey(Database& db, const ConversationKey& key, double none) {
  auto s = db.prepare("SELECT MAX(sortKey) FROM session_queued_inputs WHERE hostID = ? AND agentID = ?");
  s.bind(1, key.hostID).bind(2, key.agentID);
  // MAX over no rows still yields one row, holding NULL, so the null test is what detects an empty
  // thread. Rows in every state count, damaged ones too, since no payload is decoded.
  if (!s.step() || s.isNull(0)) return none;
  return s.real(0);
}

// The last place among the thread's waiting inputs; a damaged row has no state
// and no place there.
double maxWaitingSortKey(Database& db, const ConversationKey& key, UndecodableRows& undecodable, double none) {
  double last = none;
  bool any = false;
  for (const auto& row : steps::decodableQueuedRows(db, key, undecodable)) {
    if (row.input.state != QueueItemState::waiting) continue;
    // `any` keeps `none` out of the comparison: with `none` = -1 and a single waiting key of -3
    // the answer is -3, not -1.
    last = any ? std::max(last, row.sortKey) : row.sortKey;
    any = true;
  }
  return last;
}

PendingCommandRow pendingRow(const PendingCommandRecord& record) {
  return PendingCommandRow{record.commandID, record.conversationKey.hostID, record.conversationKey.agentID,
                           record.summary, record.submittedAt.secondsSince2001};
}

[[noreturn]] void refuse(DraftSubmissionError code) { support::raise(code); }

// The stored input and the submitted one must carry the same answer target
// and annotations.
void checkSameSubmission(const QueuedInput& stored, const QueuedInput& input) {
  // Nothing else is compared: a resubmission may carry other text or attachments, and the caller's
  // upsert then replaces the stored payload. When both the target and the annotations differ, the
  // target's error is the one raised.
  if (!steps::answerTargetsMatch(stored.answerTarget, input.answerTarget)) refuse(DraftSubmissionError::invalidAnswerTarget);
  if (!steps::annotationsMatch(stored.annotations, input.annotations)) refuse(DraftSubmissionError::annotationsChanged);
}

// Replaces the thread's draft without the consumed and age tests of `saveDraft`; the recalls make
// their own checks on the stored draft before calling it.
void writeDraft(Database& db, const ComposerDraft& draft) { steps::draftRow(draft).upsert(db); }

}  // namespace

// --- shared steps -------------------------------------------------------------------

bool steps::answerTargetsMatch(const std::optional<domain::AttentionSourceReference>& a,
                               const std::optional<domain::AttentionSourceReference>& b) {
  // Past this line both are set or neither is, so testing `a` alone is enough to dereference both.
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// An absent list equals an empty one: `draftFromRow` yields an empty vector where the column is
// null, while an input may have no list at all. Otherwise order counts, as the vectors are
// compared element by element.
bool steps::annotationsMatch(const std::optional<std::vector<domain::ConversationAnnotation>>& a,
                             const std::optional<std::vector<domain::ConversationAnnotation>>& b) {
  static const std::vector<domain::ConversationAnnotation> none;
  return a.value_or(none) == b.value_or(none);
}

// Empty lists and an absent target leave their columns unset instead of storing empty JSON;
// `draftFromRow` turns unset columns back into the same empty values.
DraftRow steps::draftRow(const ComposerDraft& draft) {
  DraftRow row;
  row.hostID = draft.key.hostID;
  row.agentID = draft.key.agentID;
  row.text = draft.text;
  if (!draft.attachments.empty()) row.attachmentsJSON = store_json::encode(draft.attachments);
  if (draft.answerTarget) row.answerTarget = store_json::encode(*draft.answerTarget);
  if (!draft.annotations.empty()) row.annotations = store_json::encode(draft.annotations);
  row.revision = draft.revision;
  row.updatedAt = draft.updatedAt.secondsSince2001;
  return row;
}

ComposerDraft steps::draftFromRow(const DraftRow& row) {
  ComposerDraft draft;
  draft.key = ConversationKey{row.hostID, row.agentID};
  draft.text = row.text;
  if (row.attachmentsJSON) {
    try {
      draft.attachments = store_json::decode<std::vector<domain::InputAttachment>>(*row.attachmentsJSON);
    } catch (const support::DecodeError&) {
      // Damaged attachments read as none; the draft's text survives.
    }
  }
  // Damage in these two throws to the caller, unlike damaged attachments. `acceptQueuedInput`
  // compares both with the submitted input, and a value silently read as none could pass for a
  // match or raise the wrong refusal.
  if (row.annotations) draft.annotations = store_json::decode<std::vector<domain::ConversationAnnotation>>(*row.annotations);
  if (row.answerTarget) draft.answerTarget = store_json::decode<domain::AttentionSourceReference>(*row.answerTarget);
  draft.updatedAt = support::Date{row.updatedAt};
  draft.revision = row.revision;
  return draft;
}

// Without a key this reads the queues of all threads in one list, ordered by sortKey across them:
// keys 0 and 1 in one thread and 0 in another come out as 0, 0, 1. The id columns are selected
// only to name a damaged row.
std::vector<steps::QueuedRow> steps::decodableQueuedRows(Database& db, const std::optional<ConversationKey>& key,
                                                         UndecodableRows& undecodable) {
  std::string sql = "SELECT payload, hostID, agentID, id, sortKey FROM session_queued_inputs";
  if (key) sql += " WHERE hostID = ? AND agentID = ?";
  // Keys can be equal, so rowid settles ties and the order stays the same from one read to the
  // next.
  sql += " ORDER BY sortKey, rowid";
  auto s = db.prepare(sql);
  if (key) s.bind(1, key->hostID).bind(2, key->agentID);
  std::vector<QueuedRow> rows;
  while (s.step()) {
    try {
      rows.push_back(QueuedRow{store_json::decode<QueuedInput>(s.text(0)), s.real(4)});
    } catch (const support::DecodeError& error) {
      // The damaged row is reported and left in the table; the rows after it are still returned.
      undecodable.skipped("session_queued_inputs", s.text(1) + "/" + s.text(2) + "/" + s.text(3), error.what());
    }
  }
  return rows;
}

// Unlike the list read above, a damaged payload throws here, so nullopt means only that no row
// exists. An upsert that follows this call therefore can't overwrite a damaged row as if the id
// were new.
std::optional<QueuedInput> steps::storedQueuedInput(Database& db, const ConversationKey& key, std::string_view id) {
  const auto payload = storedPayload(db, key, id);
  if (!payload) return std::nullopt;
  return store_json::decode<QueuedInput>(*payload);
}

// --- drafts --------------------------------------------------------------------------

support::Task<std::optional<ComposerDraft>> SqliteSessionStore::draft(ConversationKey key) {
  return core_->read([key = std::move(key)](Database& db) -> std::optional<ComposerDraft> {
    const auto row = DraftRow::find(db, key.hostID, key.agentID);
    if (!row) return std::nullopt;
    return steps::draftFromRow(*row);
  });
}

support::Task<void> SqliteSessionStore::saveDraft(ComposerDraft draft) {
  return core_->write([draft = std::move(draft)](Database& db) {
    {
      // `acceptQueuedInput` records the revision it consumed. A save of that same revision
      // arriving later would bring the text just sent back into the composer, so it is dropped
      // without an error.
      auto s = db.prepare(
          "SELECT EXISTS(SELECT 1 FROM session_consumed_drafts WHERE hostID = ? AND agentID = ? AND revision = ?)");
      s.bind(1, draft.key.hostID).bind(2, draft.key.agentID).bind(3, draft.revision);
      if (s.step() && s.integer(0) != 0) return;
    }
    const auto stored = DraftRow::find(db, draft.key.hostID, draft.key.agentID);
    // An older save loses, an equally old one wins: with a stored time of 100, a save at 99 is
    // ignored and one at 100 is written.
    if (stored && draft.updatedAt.secondsSince2001 < stored->updatedAt) return;
    writeDraft(db, draft);
  });
}

// --- pending commands and unaccepted inputs -------------------------------------------

support::Task<std::vector<PendingCommandRecord>> SqliteSessionStore::pendingCommands(
    std::optional<ConversationKey> key) {
  return core_->read([key = std::move(key)](Database& db) {
    auto s = db.prepare("SELECT " + PendingCommandRow::columns() +
                        " FROM session_pending_commands ORDER BY submittedAt DESC");
    std::vector<PendingCommandRecord> records;
    while (s.step()) {
      const PendingCommandRow row = PendingCommandRow::read(s);
      // The thread filter runs here and not in the SQL, so every row is read whichever key is
      // given; the newest-first order is kept.
      if (key && (row.hostID != key->hostID || row.agentID != key->agentID)) continue;
      records.push_back(PendingCommandRecord{row.commandID, ConversationKey{row.hostID, row.agentID}, row.summary,
                                             support::Date{row.submittedAt}});
    }
    return records;
  });
}

support::Task<std::vector<UnacceptedInput>> SqliteSessionStore::unacceptedInputs() {
  return core_->read([core = core_.get()](Database& db) {
    auto s = db.prepare("SELECT payload, id FROM session_unaccepted_inputs ORDER BY createdAt, rowid");
    std::vector<UnacceptedInput> inputs;
    while (s.step()) {
      try {
        inputs.push_back(store_json::decode<UnacceptedInput>(s.text(0)));
      } catch (const support::DecodeError& error) {
        core->undecodable.skipped("session_unaccepted_inputs", s.text(1), error.what());
      }
    }
    return inputs;
  });
}

support::Task<void> SqliteSessionStore::saveUnacceptedInput(UnacceptedInput input) {
  std::string payload = store_json::encode(input);
  // The closure is named before the `co_await` for the g++ reason given at `StoreCore::write`.
  // Methods that just return the task can write theirs inline.
  auto body = [id = input.id, createdAt = input.createdAt.secondsSince2001,
                         payload = std::move(payload)](Database& db) {
    // Saving an id again replaces only the payload. The createdAt column keeps its first value, so
    // the input holds its place in `unacceptedInputs`.
    auto s = db.prepare(
        "INSERT INTO session_unaccepted_inputs (id, createdAt, payload) VALUES (?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload");
    s.bind(1, id).bind(2, createdAt).bindBlob(3, std::string_view(payload));
    s.run();
  };
  co_await core_->write(std::move(body));
}

support::Task<void> SqliteSessionStore::removeUnacceptedInput(std::string id) {
  return core_->write(
      [id = std::move(id)](Database& db) { db.run("DELETE FROM session_unaccepted_inputs WHERE id = ?", id); });
}

support::Task<void> SqliteSessionStore::recordPending(PendingCommandRecord record) {
  return core_->write([record = std::move(record)](Database& db) { pendingRow(record).upsert(db); });
}

support::Task<void> SqliteSessionStore::resolvePending(std::string commandID) {
  return core_->write([commandID = std::move(commandID)](Database& db) {
    db.run("DELETE FROM session_pending_commands WHERE commandID = ?", commandID);
  });
}

// --- the queue ----------------------------------------------------------------------

support::Task<std::vector<QueuedInput>> SqliteSessionStore::queuedInputs(std::optional<ConversationKey> key) {
  return core_->read([core = core_.get(), key = std::move(key)](Database& db) {
    std::vector<QueuedInput> inputs;
    for (auto& row : steps::decodableQueuedRows(db, key, core->undecodable)) inputs.push_back(std::move(row.input));
    return inputs;
  });
}

// Checks, draft consumption, queueing and removal of the unaccepted copy share one transaction.
// Sending a stored id again without a revision updates its row; sending it again with a consumed
// revision is refused, even under the same id.
support::Task<void> SqliteSessionStore::acceptQueuedInput(QueuedInput input,
                                                          std::optional<std::string> consumingDraftRevision) {
  // Encoded before the closure is built, because the captures move `input` away.
  std::string payload = store_json::encode(input);
  auto body = [input = std::move(input), revision = std::move(consumingDraftRevision),
                         payload = std::move(payload)](Database& db) {
    const ConversationKey& key = input.key;
    // Only a new input needs its question to be current. One already stored passed that test when
    // it was accepted, so sending it again still works after the question has closed.
    if (const auto stored = steps::storedQueuedInput(db, key, input.id)) {
      checkSameSubmission(*stored, input);
    } else if (input.answerTarget) {
      // An answer may only target a question of the thread it is queued in.
      if (!(input.answerTarget->id.key == key)) refuse(DraftSubmissionError::invalidAnswerTarget);
      if (!steps::currentQuestion(db, *input.answerTarget)) refuse(DraftSubmissionError::invalidAnswerTarget);
    }
    if (revision) {
      // The draft is compared only while it still has the revision being consumed. A draft with
      // another revision is neither checked here nor deleted below.
      if (const auto draftRow = DraftRow::find(db, key.hostID, key.agentID); draftRow && draftRow->revision == *revision) {
        const ComposerDraft draft = steps::draftFromRow(*draftRow);
        if (!steps::answerTargetsMatch(draft.answerTarget, input.answerTarget)) {
          refuse(DraftSubmissionError::invalidAnswerTarget);
        }
        if (!steps::annotationsMatch(draft.annotations, input.annotations)) {
          refuse(DraftSubmissionError::annotationsChanged);
        }
      }
      {
        // One revision gives one submission: if a double send submits the same revision under two
        // input ids, the second stops here and isn't queued as a duplicate.
        auto s = db.prepare(
            "SELECT submissionID FROM session_consumed_drafts WHERE hostID = ? AND agentID = ? AND revision = ?");
        s.bind(1, key.hostID).bind(2, key.agentID).bind(3, *revision);
        if (s.step()) refuse(DraftSubmissionError::alreadyAccepted);
      }
      db.run(
          "INSERT OR IGNORE INTO session_consumed_drafts (hostID, agentID, revision, submissionID) VALUES (?, ?, ?, ?)",
          key.hostID, key.agentID, *revision, input.id);
      // Matching the revision as well spares a draft that has since replaced the consumed one.
      db.run("DELETE FROM session_drafts WHERE hostID = ? AND agentID = ? AND revision = ?", key.hostID, key.agentID,
             *revision);
    }
    // A new row goes to the end: after keys 0, 1 and 4 it gets 5, and in an empty thread COALESCE
    // gives -1 + 1 = 0. On conflict sortKey is left alone, so a resubmitted input keeps its place.
    auto s = db.prepare(
        "INSERT INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, sortKey, payload) "
        "VALUES (?, ?, ?, ?, COALESCE((SELECT MAX(sortKey) FROM session_queued_inputs WHERE hostID = ? AND agentID = ?), "
        "-1) + 1, ?) "
        "ON CONFLICT(hostID, agentID, id) DO UPDATE SET enqueuedAt = excluded.enqueuedAt, payload = excluded.payload");
    s.bind(1, key.hostID).bind(2, key.agentID).bind(3, input.id).bind(4, input.enqueuedAt.secondsSince2001);
    s.bind(5, key.hostID).bind(6, key.agentID).bindBlob(7, std::string_view(payload));
    s.run();
    // Done in the same transaction as the insert, so the input is not listed as both queued and
    // unaccepted.
    db.run("DELETE FROM session_unaccepted_inputs WHERE id = ?", input.id);
  };
  co_await core_->write(std::move(body));
}

support::Task<void> SqliteSessionStore::saveQueuedInput(QueuedInput input) {
  // With no revision, no draft is compared, consumed or deleted.
  return acceptQueuedInput(std::move(input), std::nullopt);
}

support::Task<std::optional<QueuedInput>> SqliteSessionStore::retryQueuedInput(std::string id, ConversationKey key) {
  return core_->write([core = core_.get(), id = std::move(id), key = std::move(key)](
                          Database& db) -> std::optional<QueuedInput> {
    auto stored = steps::storedQueuedInput(db, key, id);
    if (!stored) return std::nullopt;
    // nullopt means nothing was changed. Since the original becomes canceled below, a second retry
    // of the same id also ends here and makes no second copy.
    if (stored->state != QueueItemState::dispatching && stored->state != QueueItemState::failed) return std::nullopt;
    const support::Date now = core->now();
    QueuedInput copy = *stored;
    // The original row stays in the table and the id is part of its key, so the copy needs a new
    // one.
    copy.id = (stored->forkAttachment ? "creation:retry:" : "") + support::Uuid::random().text();
    copy.state = QueueItemState::waiting;
    copy.enqueuedAt = now;
    // Both fields describe the earlier attempt and would tie the waiting copy to it.
    copy.submittedAt.reset();
    copy.matchedMessageID.reset();
    stored->state = QueueItemState::canceled;
    {
      const std::string payload = store_json::encode(*stored);
      auto s = db.prepare("UPDATE session_queued_inputs SET payload = ? WHERE hostID = ? AND agentID = ? AND id = ?");
      s.bindBlob(1, std::string_view(payload)).bind(2, key.hostID).bind(3, key.agentID).bind(4, id);
      s.run();
    }
    {
      // Every row counts, whatever its state, so the copy lands behind the whole queue: after keys
      // 0 to 3 it gets 4.
      const double sortKey = maxSortKey(db, key, -1) + 1;
      const std::string payload = store_json::encode(copy);
      auto s = db.prepare(
          "INSERT INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, sortKey, payload) "
          "VALUES (?, ?, ?, ?, ?, ?)");
      s.bind(1, key.hostID).bind(2, key.agentID).bind(3, copy.id).bind(4, now.secondsSince2001).bind(5, sortKey);
      s.bindBlob(6, std::string_view(payload));
      s.run();
    }
    // The pending command belongs to the attempt just canceled. The copy has none yet.
    deletePending(db, key, id);
    return copy;
  });
}

support::Task<void> SqliteSessionStore::removeQueuedInput(std::string id, ConversationKey key) {
  return core_->write([id = std::move(id), key = std::move(key)](Database& db) {
    deleteQueued(db, key, id);
    // `changes()` tells of the latest statement, so it has to be read before another one runs. If
    // the id isn't queued in this thread, its pending command stays.
    if (db.changes() > 0) deletePending(db, key, id);
  });
}

support::Task<bool> SqliteSessionStore::reorderQueuedInputs(ConversationKey key,
                                                            std::vector<std::string> orderedWaitingIDs) {
  return core_->write([core = core_.get(), key = std::move(key), ordered = std::move(orderedWaitingIDs)](Database& db) {
    // Decoded here rather than read with SQL's JSON functions: those fail the
    // whole statement on one damaged payload.
    std::set<std::string> waiting;
    for (const auto& row : steps::decodableQueuedRows(db, key, core->undecodable)) {
      if (row.input.state == QueueItemState::waiting) waiting.insert(row.input.id);
    }
    const std::set<std::string> named(ordered.begin(), ordered.end());
    // The list must name each waiting input exactly once. The sets alone would miss repeats: a, a,
    // b equals the waiting set of a and b, but its size is 3 against 2. A list gone stale through
    // an added or removed input is refused before anything is written.
    if (named != waiting || ordered.size() != waiting.size()) return false;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      // The waiting rows are renumbered from 0 in the given order: a at 3 and b at 5, ordered b,
      // a, become b at 0 and a at 1. Rows in other states keep their keys.
      db.run("UPDATE session_queued_inputs SET sortKey = ? WHERE hostID = ? AND agentID = ? AND id = ?",
             static_cast<double>(i), key.hostID, key.agentID, ordered[i]);
    }
    return true;
  });
}

support::Task<bool> SqliteSessionStore::requeueQueuedInputTail(QueuedInput input) {
  std::string payload = store_json::encode(input);
  auto body = [core = core_.get(), input = std::move(input), payload = std::move(payload)](Database& db) {
    // Only waiting rows count, so with waiting keys 0 and 1 and a failed row at 7 the input gets
    // 2. Its own row counts too if it is stored as waiting.
    const double sortKey = maxWaitingSortKey(db, input.key, core->undecodable, -1) + 1;
    auto s = db.prepare(
        "UPDATE session_queued_inputs SET payload = ?, sortKey = ? WHERE hostID = ? AND agentID = ? AND id = ?");
    s.bindBlob(1, std::string_view(payload)).bind(2, sortKey).bind(3, input.key.hostID).bind(4, input.key.agentID);
    s.bind(5, input.id);
    s.run();
    // The UPDATE doesn't insert, so an input removed in the meantime is not brought back; the
    // caller gets false.
    return db.changes() > 0;
  };
  co_return co_await core_->write(std::move(body));
}

// --- recall into the composer -------------------------------------------------------

support::Task<std::optional<ComposerDraft>> SqliteSessionStore::recallWaitingInput(std::string id,
                                                                                   ConversationKey key) {
  return core_->write([core = core_.get(), id = std::move(id), key = std::move(key)](
                          Database& db) -> std::optional<ComposerDraft> {
    // A composer that holds something is not overwritten; the input then stays queued.
    if (const auto row = DraftRow::find(db, key.hostID, key.agentID); row && !row->isEmpty()) return std::nullopt;
    const auto input = steps::storedQueuedInput(db, key, id);
    if (!input || input->state != QueueItemState::waiting) return std::nullopt;
    ComposerDraft draft(key, input->composerSourceText.value_or(input->text), input->attachments, core->now(),
                        newRevision(), input->answerTarget,
                        input->annotations.value_or(std::vector<domain::ConversationAnnotation>{}));
    // The draft is written and the queue row deleted in one transaction, so the input is neither
    // lost between the two places nor present in both.
    writeDraft(db, draft);
    deleteQueued(db, key, id);
    return draft;
  });
}

support::Task<std::optional<ComposerDraft>> SqliteSessionStore::recallPlainWaitingInput(std::string id,
                                                                                        ComposerDraft draft) {
  return core_->write([core = core_.get(), id = std::move(id), draft = std::move(draft)](
                          Database& db) -> std::optional<ComposerDraft> {
    const ConversationKey& key = draft.key;
    // The merged draft below is built without attachments or an answer target, so either side
    // having one would lose it. That is why both are tested, here and on the input.
    if (!draft.attachments.empty() || draft.answerTarget || hasInlineSkill(draft.text)) return std::nullopt;
    // The caller's copy must be the stored draft, by revision, or the merge would overwrite text
    // it hasn't seen. With no stored row only a draft without text and annotations passes.
    if (const auto row = DraftRow::find(db, key.hostID, key.agentID)) {
      if (row->revision != draft.revision) return std::nullopt;
    } else if (!draft.text.empty() || !draft.annotations.empty()) {
      return std::nullopt;
    }
    const auto input = steps::storedQueuedInput(db, key, id);
    if (!input) return std::nullopt;
    if (input->state != QueueItemState::waiting || input->composerSourceText || !input->attachments.empty() ||
        input->answerTarget || hasInlineSkill(input->text)) {
      return std::nullopt;
    }
    std::vector<domain::ConversationAnnotation> annotations = draft.annotations;
    if (input->annotations) annotations.insert(annotations.end(), input->annotations->begin(), input->annotations->end());
    std::set<support::Uuid> ids;
    for (const auto& annotation : annotations) {
      // Annotation ids must be unique within the merged draft; one id found on both sides refuses
      // the whole recall, before anything is written.
      if (!ids.insert(annotation.id).second) return std::nullopt;
    }
    std::string text;
    // The draft's text comes first and a blank line separates the parts: "a" and "b" give
    // "a\n\nb". An empty part adds no separator, so an empty draft with "b" gives just "b".
    for (const std::string* part : {&draft.text, &input->text}) {
      if (part->empty()) continue;
      if (!text.empty()) text += "\n\n";
      text += *part;
    }
    ComposerDraft merged(key, std::move(text), {}, core->now(), newRevision(), std::nullopt, std::move(annotations));
    writeDraft(db, merged);
    deleteQueued(db, key, id);
    return merged;
  });
}

// --- the send write-ahead -----------------------------------------------------------

support::Task<void> SqliteSessionStore::commitSendWriteAhead(QueuedInput item, PendingCommandRecord pending,
                                                             domain::ChatMessage message) {
  std::string payload = store_json::encode(item);
  auto body = [core = core_.get(), item = std::move(item), pending = std::move(pending),
                         message = std::move(message), payload = std::move(payload)](Database& db) {
    const ConversationKey& key = item.key;
    // With no stored row there is nothing to compare and the item is inserted. Otherwise the check
    // precedes the upsert, which would replace the very payload it compares against.
    if (const auto stored = steps::storedQueuedInput(db, key, item.id)) checkSameSubmission(*stored, item);
    auto s = db.prepare(
        "INSERT INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, payload) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT(hostID, agentID, id) DO UPDATE SET enqueuedAt = excluded.enqueuedAt, payload = excluded.payload");
    s.bind(1, key.hostID).bind(2, key.agentID).bind(3, item.id).bind(4, item.enqueuedAt.secondsSince2001);
    s.bindBlob(5, std::string_view(payload));
    s.run();
    pendingRow(pending).upsert(db);
    steps::apply(db, *core, domain::change::MessagesUpserted{{message}, domain::MessageSource::live}, key.hostID);
  };
  co_await core_->write(std::move(body));
}

}  // namespace varn::session
