// The attention ledger as the store offers it: the snapshot of every host,
// the user's confirmations, the preferences, answer targets and the
// confirmation of a queued input by its echo.

#include <algorithm>

#include "domain/queue_reducer.h"
#include "session/sqlite_session_store.h"
#include "session/store_core.h"
#include "session/store_json.h"
#include "session/store_steps.h"
#include "support/error.h"

namespace varn::session {

namespace {

using domain::AttentionKind;
using domain::AttentionSourceReference;
using domain::ConversationKey;
using sqlite::Database;

// A reason is open only while its fact is current and neither a stored credential nor a resolution
// in the fact itself has closed it.
bool isOpen(const AttentionReason& reason) {
  return reason.fact.validity == domain::AttentionFactValidity::current && !reason.credential &&
         !reason.fact.resolution;
}

}  // namespace

// --- answer targets -------------------------------------------------------------------

std::optional<AttentionReason> steps::currentQuestion(Database& db, const AttentionSourceReference& source) {
  // Returns the stored reason only if `source` still names an open question whose message has not
  // changed since. Each failed check gives an empty result, not an error.
  if (source.id.kind != AttentionKind::awaitingReply) return std::nullopt;
  auto reason = AttentionLedger::attentionReason(db, source.id);
  // The lookup goes by id, but the whole source is compared, so a later fact stored under the same
  // id does not pass for the one the caller saw.
  if (!reason || !(reason->fact.source == source) || !isOpen(*reason)) return std::nullopt;
  const auto* question = std::get_if<domain::AttentionTargetQuestion>(&reason->fact.target);
  if (question == nullptr) return std::nullopt;
  // A question without a message has no row to compare against, so the open reason is enough.
  if (!question->message) return reason;
  const auto& target = *question->message;
  if (target.generation != source.id.generation) return std::nullopt;
  auto s = db.prepare(
      "SELECT versionScope, versionValue, positionScope, positionValue FROM session_messages "
      "WHERE hostID = ? AND agentID = ? AND id = ?");
  s.bind(1, source.id.key.hostID).bind(2, source.id.key.agentID).bind(3, target.messageID);
  if (!s.step()) return std::nullopt;
  // Scope and value must both match. If the target was taken at value 4 and the row now holds 5 in
  // the same scope, the question is no longer current.
  if (s.optionalText(0) != target.version.scope || s.optionalInteger(1) != target.version.value) return std::nullopt;
  // Position is checked only when the target recorded one; without it, the version decides alone.
  if (!target.position) return reason;
  if (s.optionalText(2) != target.position->scope || s.optionalInteger(3) != target.position->value) return std::nullopt;
  return reason;
}

// Gives a target only when the thread has exactly one open question. With two, an answer could
// belong to either, so the result is empty, as it is with none.
support::Task<std::optional<AttentionSourceReference>> SqliteSessionStore::answerTarget(ConversationKey key) {
  return core_->read([core = core_.get(), key = std::move(key)](Database& db) -> std::optional<AttentionSourceReference> {
    std::optional<AttentionSourceReference> found;
    int open = 0;
    for (const auto& reason :
         AttentionLedger::attentionReasons(db, key.hostID, AttentionLedger::Damaged::skip, &core->undecodable)) {
      const auto& id = reason.fact.source.id;
      // The ledger is read for the whole host, so reasons of other threads are filtered out here.
      if (!(id.key == key) || id.kind != AttentionKind::awaitingReply || !isOpen(reason)) continue;
      ++open;
      // Later matches overwrite earlier ones, which does no harm because the value is used only
      // when the count is one.
      found = reason.fact.source;
    }
    if (open != 1) return std::nullopt;
    return found;
  });
}

// The answer holds for the moment of the read. confirmQueuedInput therefore repeats the same check
// inside its own write.
support::Task<bool> SqliteSessionStore::isCurrentAnswerTarget(AttentionSourceReference source) {
  return core_->read(
      [source = std::move(source)](Database& db) { return steps::currentQuestion(db, source).has_value(); });
}

// Marks the input done when one of `messages` is its echo. Every false return comes before the
// first update, so a refused confirmation leaves the input, the ledger and the pending command as
// they were.
support::Task<bool> SqliteSessionStore::confirmQueuedInput(std::string id, ConversationKey key,
                                                           std::vector<domain::ChatMessage> messages) {
  return core_->write([core = core_.get(), id = std::move(id), key = std::move(key),
                       messages = std::move(messages)](Database& db) {
    // A damaged row of another input is left out (the echo it may have
    // claimed cannot be read); a damaged input itself is not found.
    std::vector<domain::QueuedInput> inputs;
    for (auto& row : steps::decodableQueuedRows(db, key, core->undecodable)) inputs.push_back(std::move(row.input));
    const auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& input) { return input.id == id; });
    if (found == inputs.end()) return false;
    domain::QueuedInput input = *found;
    if (!(input.key == key)) return false;
    // A failed input is accepted too, since its echo shows that it arrived after all. An input
    // already done is refused, so a second call returns false.
    if (input.state != domain::QueueItemState::dispatching && input.state != domain::QueueItemState::failed) {
      return false;
    }
    if (!input.submittedAt) return false;
    {
      // The pending command must come from this very submission: same thread and exactly the same
      // submission time. A command left by a different attempt does not count.
      auto s = db.prepare("SELECT hostID, agentID, submittedAt FROM session_pending_commands WHERE commandID = ?");
      s.bind(1, input.id);
      if (!s.step() || s.text(0) != key.hostID || s.text(1) != key.agentID ||
          s.real(2) != input.submittedAt->secondsSince2001) {
        return false;
      }
    }
    // A message can be the echo of one input only. If two inputs have the same text and the first
    // has claimed m1, the second can match m2 but not m1.
    domain::TextSet excluded;
    for (const auto& other : inputs) {
      if (other.matchedMessageID) excluded.insert(*other.matchedMessageID);
    }
    const auto echo = domain::QueueReducer::matchingMessage(input, messages, excluded);
    if (!echo) return false;
    input.state = domain::QueueItemState::done;
    input.matchedMessageID = echo->id;
    {
      // State and matched message live inside the payload, so the whole input is encoded again.
      const std::string payload = store_json::encode(input);
      auto s = db.prepare("UPDATE session_queued_inputs SET payload = ? WHERE hostID = ? AND agentID = ? AND id = ?");
      s.bindBlob(1, std::string_view(payload)).bind(2, key.hostID).bind(3, key.agentID).bind(4, input.id);
      s.run();
    }
    // An answer target in another thread is left alone; the input itself is still confirmed.
    if (input.answerTarget && input.answerTarget->id.key.hostID == key.hostID &&
        input.answerTarget->id.key.agentID == key.agentID) {
      // The question may have been closed or changed since the answer was queued. Then no
      // credential is written, yet the confirmation goes on.
      if (auto reason = steps::currentQuestion(db, *input.answerTarget)) {
        // The credential names both the input and its echo. Once it is saved, isOpen is false for
        // this reason and answerTarget stops offering it.
        AttentionLedger::saveAttentionReason(
            AttentionReason{reason->fact, reason->eventAt, false,
                            credential::Resolved{*input.answerTarget,
                                                 domain::AttentionResolutionAnswered{input.id, echo->id}}},
            db);
      }
    }
    // The pending command is removed only now because the submission check above depends on it.
    db.run("DELETE FROM session_pending_commands WHERE commandID = ?", input.id);
    return true;
  });
}

// --- the snapshot and the user's confirmations ---------------------------------------

support::Task<AttentionSnapshot> SqliteSessionStore::attentionSnapshot() {
  return core_->read([core = core_.get()](Database& db) {
    AttentionSnapshot snapshot;
    snapshot.preferences = AttentionLedger::preferences(db);
    // Passing no host reads all hosts. Damaged rows are skipped so that one of them does not cost
    // the whole snapshot.
    snapshot.reasons =
        AttentionLedger::attentionReasons(db, std::nullopt, AttentionLedger::Damaged::skip, &core->undecodable);
    snapshot.issues =
        AttentionLedger::attentionIssues(db, std::nullopt, AttentionLedger::Damaged::skip, &core->undecodable);
    for (const auto& reason : snapshot.reasons) {
      // A reason that still claims attention but has no event time cannot be placed in order, so
      // it is reported as an issue. The issue exists only in the snapshot; nothing is stored.
      if (!reason.isEligible || reason.credential || reason.eventAt) continue;
      const auto& id = reason.fact.source.id;
      domain::AttentionIssue issue{id.key, id.kind, id.objectID, domain::AttentionIssueCode::orderUnavailable};
      // The search also covers issues added by this loop, so reasons that lead to an equal issue
      // report it once.
      if (std::find(snapshot.issues.begin(), snapshot.issues.end(), issue) == snapshot.issues.end()) {
        snapshot.issues.push_back(std::move(issue));
      }
    }
    return snapshot;
  });
}

support::Task<void> SqliteSessionStore::setAttentionPreferences(AttentionPreferences preferences) {
  std::string payload = store_json::encode(preferences);
  auto body = [payload = std::move(payload)](Database& db) {
    // This is an update without an insert, so it relies on row 1 being there already.
    auto s = db.prepare("UPDATE session_attention_preferences SET payload = ? WHERE id = 1");
    s.bindBlob(1, std::string_view(payload));
    s.run();
  };
  co_await core_->write(std::move(body));
}

support::Task<void> SqliteSessionStore::recordVisibleReply(AttentionVisibilityObservation observation) {
  // The three conditions are checked before any write is queued, so a rejected observation does
  // not reach the database.
  if (!observation.isForeground || !observation.isCurrentContainer || !observation.hasReadableContentInViewport) {
    support::raise(AttentionStoreError::visibilityRejected, "the reply was not fully visible");
  }
  auto body = [observation = std::move(observation)](Database& db) {
    auto reason = AttentionLedger::attentionReason(db, observation.source.id);
    if (!reason || !(reason->fact.source == observation.source)) {
      support::raise(AttentionStoreError::staleObservation, "another version");
    }
    const auto* reply = std::get_if<domain::AttentionTargetReply>(&reason->fact.target);
    if (reply == nullptr || !(reply->message == observation.target) ||
        observation.source.id.kind != AttentionKind::completed) {
      support::raise(AttentionStoreError::invalidTarget, "not this reply");
    }
    // A reason that already has a credential is left as it is, which makes a repeated report
    // harmless. This must come before the eligibility check: the first report clears `isEligible`,
    // so the second would otherwise raise an error.
    if (reason->credential) return;
    if (!reason->isEligible) support::raise(AttentionStoreError::staleObservation, "no longer claims attention");
    // Eligibility and credential change together: the reason stops claiming attention and keeps
    // the proof of why.
    reason->isEligible = false;
    reason->credential = credential::VisibleReply{observation.source, reply->message};
    AttentionLedger::saveAttentionReason(*reason, db);
  };
  co_await core_->write(std::move(body));
}

// Follows the same steps as recordVisibleReply but needs no visibility, since the user confirms
// the failure directly.
support::Task<void> SqliteSessionStore::acknowledgeFailure(AttentionSourceReference source) {
  if (source.id.kind != AttentionKind::failure) support::raise(AttentionStoreError::invalidTarget, "not a failure");
  auto body = [source = std::move(source)](Database& db) {
    auto reason = AttentionLedger::attentionReason(db, source.id);
    if (!reason || !(reason->fact.source == source)) {
      support::raise(AttentionStoreError::staleObservation, "another version");
    }
    // Acknowledging twice is allowed, and again this has to precede the eligibility check.
    if (reason->credential) return;
    if (!reason->isEligible) support::raise(AttentionStoreError::staleObservation, "no longer claims attention");
    reason->isEligible = false;
    reason->credential = credential::AcknowledgedFailure{source};
    AttentionLedger::saveAttentionReason(*reason, db);
  };
  co_await core_->write(std::move(body));
}

}  // namespace varn::session
