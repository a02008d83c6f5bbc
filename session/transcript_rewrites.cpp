/*
 * Rewrites an incoming message against the stored rows of its thread before it is stored, so that
 * one event kept under several ids ends up as one row. Proofs of such merges live in the rows
 * themselves, either in their own column or inside the message's parts, and are read back and
 * checked again on use. Both `prepare` functions answer the message to store, or no value when
 * nothing should be stored. They delete the rows that give way but do not write the message, so
 * the deletes and the caller's write belong in one transaction. A thread's cached layout is
 * dropped whenever rows of it were deleted.
 */
#include "session/transcript_rewrites.h"

#include <algorithm>

#include "domain/paseo_row_id.h"
#include "session/store_steps.h"
#include "session/transcript_layout_cache.h"
#include "sqlite/database.h"
#include "support/error.h"

namespace varn::session {

namespace {

using domain::ChatMessage;
using domain::ConversationKey;
using domain::TranscriptIdentityMerge;
using domain::TranscriptSyncError;
using sqlite::Database;

// Bound placeholders per statement when a list of ids becomes "IN (...)";
// SQLite refuses more than 32766 in one statement.
constexpr std::size_t kPlaceholdersPerStatement = 500;

// The column list comes from the same type that decodes the row, so the two cannot drift apart.
// The trailing space lets callers append their WHERE clause directly.
std::string selectMessages() { return "SELECT " + MessageRow::columns() + " FROM session_messages "; }

std::optional<MessageRow> rowWithID(Database& db, const ConversationKey& key, std::string_view id) {
  auto s = db.prepare(selectMessages() + "WHERE hostID = ? AND agentID = ? AND id = ?");
  s.bind(1, key.hostID).bind(2, key.agentID).bind(3, id);
  if (!s.step()) return std::nullopt;
  return MessageRow::read(s);
}

// Does not touch the layout cache; a caller that deletes must also drop the thread's layout.
void deleteRowWithID(Database& db, const ConversationKey& key, std::string_view id) {
  db.run("DELETE FROM session_messages WHERE hostID = ? AND agentID = ? AND id = ?", key.hostID, key.agentID, id);
}

// The proof that places `messageID`, when exactly one canonical message is
// named by the proofs that do.
std::optional<TranscriptIdentityMerge> coveringProof(const std::vector<TranscriptIdentityMerge>& proofs,
                                                     std::string_view messageID) {
  std::optional<TranscriptIdentityMerge> covering;
  for (const auto& proof : proofs) {
    if (!proof.sourcePosition(messageID)) continue;
    // Several proofs may name the message as long as they agree on the canonical id, and the first
    // in the given order is answered. Proofs for A and A give the first; proofs for A and B raise
    // a conflict.
    if (covering && covering->canonicalMessageID != proof.canonicalMessageID) {
      support::raise(TranscriptSyncError::identityConflict, "two stored proofs claim one message");
    }
    if (!covering) covering = proof;
  }
  return covering;
}

// Stored rows that the merge might absorb, found by id for a provider replay and by position range
// otherwise. A range can hold rows the proof does not name, so the caller still filters by
// `sourcePosition`.
std::vector<MessageRow> candidateRows(Database& db, const ConversationKey& key, const TranscriptIdentityMerge& merge,
                                      const ChatMessage& canonical) {
  std::vector<MessageRow> rows;
  if (merge.providerReplay) {
    std::vector<std::string> ids;
    for (const auto& [id, position] : merge.providerReplay->positions) ids.push_back(id);
    // The canonical message's own row must be read too, even when the replay's positions leave its
    // id out, so that the caller can compare versions with it.
    if (std::find(ids.begin(), ids.end(), canonical.id) == ids.end()) ids.push_back(canonical.id);
    // 1,200 ids are read as 500, 500 and 200. Rows are in row order within one statement, not
    // across them.
    for (std::size_t first = 0; first < ids.size(); first += kPlaceholdersPerStatement) {
      const std::size_t count = std::min(kPlaceholdersPerStatement, ids.size() - first);
      auto s = db.prepare(selectMessages() + "WHERE hostID = ? AND agentID = ? AND id IN (" + steps::placeholders(count) +
                          ") ORDER BY sessionRowID");
      s.bind(1, key.hostID).bind(2, key.agentID);
      // Placeholders 1 and 2 hold the host and agent, so the ids begin at 3.
      for (std::size_t i = 0; i < count; ++i) s.bind(static_cast<int>(3 + i), ids[first + i]);
      while (s.step()) rows.push_back(MessageRow::read(s));
    }
    return rows;
  }
  // Both ends of a range count, and the ranges are all looked up in the scope of the canonical
  // position. Rows without a position never match.
  for (const auto& range : merge.sourceRanges) {
    auto s = db.prepare(selectMessages() +
                        "WHERE hostID = ? AND agentID = ? AND positionScope = ? AND positionValue BETWEEN ? AND ? "
                        "ORDER BY sessionRowID");
    s.bind(1, key.hostID).bind(2, key.agentID).bind(3, merge.canonicalPosition.scope).bind(4, range.lower).bind(5,
                                                                                                             range.upper);
    while (s.step()) rows.push_back(MessageRow::read(s));
  }
  return rows;
}

}  // namespace

// --- identity ------------------------------------------------------------------------

std::string TranscriptIdentityPersistence::providerPrefix(std::string_view agentID) {
  return domain::PaseoRowID::agentPrefix(agentID);
}

// Reads the thread's stored proofs in row order, narrowed to those that could concern `position`
// when one is given. One stored proof that fails its check fails the whole call, so no merge is
// decided on damaged data.
std::vector<TranscriptIdentityMerge> TranscriptIdentityPersistence::knownProofs(
    Database& db, const ConversationKey& key, const std::optional<domain::TranscriptCoordinate>& position) {
  // The partial index holds only rows with a proof; left to itself, the
  // planner walks every row of the thread instead, once per stored message.
  std::string sql = "SELECT " + MessageRow::columns() +
                    " FROM session_messages INDEXED BY session_transcript_identity_idx "
                    "WHERE hostID = ? AND agentID = ? AND identityMergeJSON IS NOT NULL";
  // A merged row reaches from its position to its version: a row with position 10 and version 14
  // is read for value 12 but not for 15. Replay proofs are let through whatever their range. This
  // is a prefilter; `coveringProof` makes the decision.
  if (position) {
    sql +=
        " AND ((positionScope = ? AND positionValue <= ? AND versionValue >= ?) OR identityMergeJSON LIKE ?)";
  }
  sql += " ORDER BY sessionRowID";
  auto s = db.prepare(sql);
  s.bind(1, key.hostID).bind(2, key.agentID);
  if (position) {
    s.bind(3, position->scope).bind(4, position->value).bind(5, position->value).bind(6, "%\"providerReplay\"%");
  }
  std::vector<TranscriptIdentityMerge> proofs;
  while (s.step()) {
    const ChatMessage message = MessageRow::read(s).toDomain();
    if (!message.identityMerge || !message.identityMerge->validatesCanonical(message)) {
      support::raise(TranscriptSyncError::identityConflict, "a stored proof does not validate its message");
    }
    proofs.push_back(*message.identityMerge);
  }
  return proofs;
}

// Finds the stored copies of the given records, whose ids come in two forms: one ends in the
// record itself, the other in the row's position value. The second form does not name the record,
// so it is matched through the call id of a finished `apply_patch` call.
std::vector<MessageRow> TranscriptIdentityPersistence::paseoCopies(Database& db, const ConversationKey& key,
                                                                   const std::set<std::string>& records) {
  // An empty set is a misuse by the caller and raises, where the loop below would quietly answer
  // no rows.
  if (records.empty()) support::raise(sqlite::SqliteError::misuse, "no records asked for");
  const std::vector<std::string> sorted(records.begin(), records.end());
  std::vector<MessageRow> rows;
  for (std::size_t first = 0; first < sorted.size(); first += kPlaceholdersPerStatement) {
    const std::size_t count = std::min(kPlaceholdersPerStatement, sorted.size() - first);
    std::string values;
    // VALUES needs one parenthesised row per record, so three records give "(?),(?),(?)".
    for (std::size_t i = 0; i < count; ++i) values += i == 0 ? "(?)" : ",(?)";
    // The prefix carries the scope's length in bytes, hence the cast to BLOB: the scope "é1" has
    // two characters but gives "3:é1:". Comparing with substr instead of LIKE keeps "%" and "_" in
    // a scope literal. "id:" is three characters and substr counts from 1, so the record starts at
    // prefix length + 4.
    auto s = db.prepare(
        "WITH requested(record) AS (VALUES " + values +
        "), positioned AS (\n"
        "    SELECT *, ? || length(CAST(positionScope AS BLOB)) || ':' || positionScope || ':' AS providerPrefix\n"
        "    FROM session_messages WHERE hostID = ? AND agentID = ? AND positionScope IS NOT NULL\n"
        ")\n"
        "SELECT " +
        MessageRow::columns() +
        " FROM positioned\n"
        "WHERE (substr(id, 1, length(providerPrefix) + 3) = providerPrefix || 'id:'\n"
        "    AND substr(id, length(providerPrefix) + 4) IN (SELECT record FROM requested))\n"
        "   OR (id = providerPrefix || 'seq:' || positionValue AND role = 'agent' AND state = 'done'\n"
        // SQLite's JSON functions fail the whole statement on one malformed
        // payload: a damaged row is passed over.
        "    AND CASE WHEN json_valid(partsJSON) THEN\n"
        "      json_array_length(partsJSON) = 1\n"
        "      AND json_extract(partsJSON, '$[0].toolCall._0.name') = 'apply_patch'\n"
        "      AND json_extract(partsJSON, '$[0].toolCall._0.state') = 'done'\n"
        "      AND 'tool:' || json_extract(partsJSON, '$[0].toolCall._0.callID') IN (SELECT record FROM requested)\n"
        "    ELSE 0 END)\n"
        "ORDER BY sessionRowID");
    // Binding follows the order of the placeholders in the text: the records, the prefix, then
    // host and agent.
    int index = 1;
    for (std::size_t i = 0; i < count; ++i) s.bind(index++, sorted[first + i]);
    s.bind(index++, providerPrefix(key.agentID));
    s.bind(index++, key.hostID);
    s.bind(index++, key.agentID);
    while (s.step()) rows.push_back(MessageRow::read(s));
  }
  return rows;
}

// No value means a stored canonical message already represents this one. Stage 1 may replace the
// proof that stage 2 then applies, so their order matters; stage 2 always returns, which leaves
// stage 3 to messages without a proof.
std::optional<ChatMessage> TranscriptIdentityPersistence::prepare(const ChatMessage& message, Database& db,
                                                                  std::string_view hostID,
                                                                  TranscriptLayoutCache& layouts) {
  const ConversationKey key{std::string(hostID), message.agentID};
  ChatMessage working = message;

  // Stage 1: a provider's replayed canonical message adopts the stored copies
  // of its record.
  if (message.identityMerge && message.identityMerge->providerReplay) {
    if (const auto record = TranscriptIdentityMerge::ProviderReplay::recordID(message)) {
      const auto proofs = knownProofs(db, key, std::nullopt);
      const auto covering = coveringProof(proofs, message.id);
      // The replayed message was already merged under another canonical id. It is dropped if that
      // proof represents it; storing it would bring the duplicate back.
      if (covering && covering->canonicalMessageID != message.id) {
        if (covering->represents(message)) return std::nullopt;
        support::raise(TranscriptSyncError::identityConflict, "a replayed copy that its proof does not represent");
      }
      std::vector<ChatMessage> copies;
      for (const auto& row : paseoCopies(db, key, {*record})) copies.push_back(row.toDomain());
      // When no merge can be built from the copies, the message keeps the proof it came with.
      if (auto merge = TranscriptIdentityMerge::replaying(message, copies)) working.identityMerge = std::move(*merge);
    }
  }

  // Stage 2: a canonical message takes in the stored copies its proof names.
  if (working.identityMerge) {
    const TranscriptIdentityMerge merge = *working.identityMerge;
    if (!merge.validatesCanonical(working)) {
      support::raise(TranscriptSyncError::identityConflict, "a proof that does not validate its message");
    }
    // A stored proof of another canonical message may stand beside the new one if the two do not
    // overlap, or be swallowed if the new one covers it whole. A partial overlap would leave some
    // ids claimed twice.
    for (const auto& proof : knownProofs(db, key, std::nullopt)) {
      if (proof.canonicalMessageID == working.id || !merge.overlaps(proof) || merge.covers(proof)) continue;
      support::raise(TranscriptSyncError::identityConflict, "a proof that cuts across a stored proof");
    }
    std::vector<std::string> absorbed;
    for (const auto& row : candidateRows(db, key, merge, working)) {
      if (!merge.sourcePosition(row.id)) continue;
      const ChatMessage copy = row.toDomain();
      if (!merge.represents(copy)) {
        support::raise(TranscriptSyncError::identityConflict, "a stored copy the proof does not represent");
      }
      if (copy.identityMerge && !merge.covers(*copy.identityMerge)) {
        support::raise(TranscriptSyncError::identityConflict, "a stored proof the new proof does not cover");
      }
      // Versions are compared only when both exist in the same scope. An incoming version 7
      // against a stored 9 raises; an equal 9 passes.
      if (copy.version && working.version && copy.version->scope == working.version->scope &&
          working.version->value < copy.version->value) {
        support::raise(TranscriptSyncError::staleRead, "the canonical message is older than a stored copy");
      }
      // Ids are collected first and deleted after the loop, so no row is gone before all
      // candidates have passed. The row under the canonical id itself stays.
      if (copy.id != working.id) absorbed.push_back(copy.id);
    }
    for (const auto& id : absorbed) deleteRowWithID(db, key, id);
    if (!absorbed.empty()) layouts.drop(key);
    return working;
  }

  // Stage 3: a message without a proof that a stored proof covers.
  if (!working.position) return working;
  const auto proofs = knownProofs(db, key, working.position);
  if (proofs.empty()) return working;
  const auto covering = coveringProof(proofs, working.id);
  if (!covering) return working;
  if (!covering->represents(working)) {
    support::raise(TranscriptSyncError::identityConflict, "a stored proof claims a message it does not represent");
  }
  // A covered copy is not stored again. The canonical message itself gets its stored proof back,
  // since it arrived without one and would otherwise be stored without it.
  if (covering->canonicalMessageID != working.id) return std::nullopt;
  working.identityMerge = *covering;
  if (!covering->validatesCanonical(working)) {
    support::raise(TranscriptSyncError::identityConflict, "the canonical message does not fit its stored proof");
  }
  return working;
}

// --- file-denial aliases -------------------------------------------------------------

namespace {

bool isAliasedTool(const ChatMessage& message) {
  const auto* call = message.singleToolCall();
  return call != nullptr && (call->name == "apply_patch" || call->name == "shell");
}

// The LIKE is a cheap text filter that can also match the word elsewhere in the parts, so callers
// must still ask each message for its `fileDenialAlias()`.
std::vector<ChatMessage> provenRows(Database& db, const ConversationKey& key, const std::optional<std::string>& scope) {
  std::string sql = selectMessages() + "WHERE hostID = ? AND agentID = ? AND partsJSON LIKE ?";
  if (scope) sql += " AND positionScope = ?";
  sql += " ORDER BY sessionRowID";
  auto s = db.prepare(sql);
  s.bind(1, key.hostID).bind(2, key.agentID).bind(3, "%\"fileDenialAlias\"%");
  if (scope) s.bind(4, *scope);
  std::vector<ChatMessage> messages;
  while (s.step()) messages.push_back(MessageRow::read(s).toDomain());
  return messages;
}

std::optional<std::string> scopeOf(const std::optional<domain::TranscriptCoordinate>& coordinate) {
  if (!coordinate) return std::nullopt;
  return coordinate->scope;
}

}  // namespace

// Maps a legacy id to the id of the message that now stands for it. No value means the id is
// stored itself or has no unique successor.
std::optional<std::string> FileDenialAliasPersistence::resolve(std::string_view messageID, Database& db,
                                                               const ConversationKey& key) {
  {
    // A row stored under the id wins over any alias.
    auto s = db.prepare("SELECT COUNT(*) FROM session_messages WHERE hostID = ? AND agentID = ? AND id = ?");
    s.bind(1, key.hostID).bind(2, key.agentID).bind(3, messageID);
    if (s.step() && s.integer(0) > 0) return std::nullopt;
  }
  std::optional<std::string> found;
  int matches = 0;
  for (const auto& message : provenRows(db, key, std::nullopt)) {
    const auto proof = message.fileDenialAlias();
    if (!proof || !proof->legacyMessageIDs.contains(messageID)) continue;
    ++matches;
    found = message.id;
  }
  // With two claimants neither is chosen, as picking one could lead to the wrong message.
  if (matches != 1) return std::nullopt;
  return found;
}

// Settles an incoming tool call against the stored row of the same id, carries a stored proof
// forward where the new message would lose it, then removes the legacy rows the resulting proof
// represents. Messages other than the two aliased tools pass unchanged.
std::optional<ChatMessage> FileDenialAliasPersistence::prepare(const ChatMessage& message, Database& db,
                                                               std::string_view hostID, TranscriptLayoutCache& layouts) {
  if (!isAliasedTool(message)) return message;
  const ConversationKey key{std::string(hostID), message.agentID};
  // `isAliasedTool` has already ruled out null. The reference points into `message`, so replacing
  // the parts of `working` later leaves it valid.
  const domain::ToolCallPart& call = *message.singleToolCall();
  ChatMessage working = message;

  // A legacy denial that a stored canonical message already stands for.
  if (call.state == domain::ToolCallState::failed && call.callID.starts_with("permission-") && message.position) {
    for (const auto& stored : provenRows(db, key, message.position->scope)) {
      const auto proof = stored.fileDenialAlias();
      if (proof && proof->represents(message, stored)) return std::nullopt;
    }
  }
  // A proof that does not validate its own message proves nothing.
  const auto incomingProof = message.fileDenialAlias();
  if (call.fileDenialAlias && !incomingProof) return std::nullopt;

  if (const auto storedRow = rowWithID(db, key, message.id)) {
    const ChatMessage stored = storedRow->toDomain();
    const auto storedProof = stored.fileDenialAlias();
    // When neither side has a proof, the rules below do not apply and the message goes on as it
    // is.
    if (incomingProof || storedProof) {
      const auto* storedCall = stored.singleToolCall();
      const bool sameCall = stored.turnID == message.turnID && scopeOf(stored.position) == scopeOf(message.position) &&
                            storedCall != nullptr && storedCall->name == call.name &&
                            storedCall->callID == call.callID;
      bool carryOver = false;
      if (!sameCall) {
        // A different call under the same id may take the row's place only if the incoming proof
        // represents the stored message.
        if (!(incomingProof && incomingProof->represents(stored, message))) return std::nullopt;
      } else {
        // The version, where there is one, takes precedence over the position as the mark of how
        // recent a message is.
        const auto& storedMark = stored.version ? stored.version : stored.position;
        const auto& incomingMark = message.version ? message.version : message.position;
        bool decided = false;
        if (storedMark && incomingMark) {
          // With a stored mark of 12, an incoming 11 is dropped, while 12 and 13 go on. Marks of
          // different scopes have no order, so the stored row is kept.
          if (storedMark->scope != incomingMark->scope || incomingMark->value < storedMark->value) return std::nullopt;
          const bool equal = incomingMark->value == storedMark->value;
          // At an equal mark a failure may replace a finished call only with evidence: a proof
          // made at exactly that mark which represents at least one legacy row still stored.
          if (equal && call.state == domain::ToolCallState::failed &&
              storedCall->state == domain::ToolCallState::done) {
            if (!incomingProof || incomingProof->sourcePosition != *storedMark) return std::nullopt;
            bool representsStoredLegacy = false;
            for (const auto& legacyID : incomingProof->legacyMessageIDs) {
              const auto legacyRow = rowWithID(db, key, legacyID);
              if (legacyRow && incomingProof->represents(legacyRow->toDomain(), message)) {
                representsStoredLegacy = true;
                break;
              }
            }
            if (!representsStoredLegacy) return std::nullopt;
          }
          // At an equal mark a stored proof yields only to another failure, which then inherits
          // it.
          if (equal && storedProof) {
            if (call.state != domain::ToolCallState::failed) return std::nullopt;
            carryOver = true;
            decided = true;
          }
        }
        // A failure that is newer, or that cannot be compared for want of a mark, keeps the stored
        // proof. A newer call in another state does not inherit it: done at 13 over failed at 12
        // goes on without the old proof.
        if (!decided && call.state == domain::ToolCallState::failed) carryOver = true;
      }
      if (carryOver && storedProof) {
        // An incoming proof is added to the stored one, so legacy ids known from either side are
        // kept.
        const domain::FileDenialAliasProof merged =
            call.fileDenialAlias ? storedProof->adding(*call.fileDenialAlias) : *storedProof;
        domain::ToolCallPart carried = call;
        carried.fileDenialAlias = merged;
        working.parts = {domain::MessagePart::toolCall(std::move(carried))};
      }
    }
  }

  // The legacy rows the proof represents give way to the canonical message.
  const auto proof = working.fileDenialAlias();
  if (!proof) return working;
  for (const auto& legacyID : proof->legacyMessageIDs) {
    // The proof may list the canonical id itself, whose row must not be deleted here.
    if (legacyID == working.id) continue;
    const auto legacyRow = rowWithID(db, key, legacyID);
    if (!legacyRow) continue;
    // A row that merely has a listed id but is not represented by the proof is left in place.
    if (!proof->represents(legacyRow->toDomain(), working)) continue;
    deleteRowWithID(db, key, legacyID);
    layouts.drop(key);
  }
  return working;
}

}  // namespace varn::session
