/*
 * Decides when a message is a redundant copy of a denied file edit, and takes such copies out of
 * the message list. The predicates in the unnamed namespace test the shape of the messages, and
 * the proof's own represents has the last word on whether it covers a given copy. Storing a
 * canonical message takes two steps in order: retireLiveFileDenialAliases removes its aliases and
 * answers their ids, then forgetFileDenialAliases drops what is still kept under those ids.
 * Overloads that take an index reach the same messages by id lookup instead of a scan.
 */
#include "store/file_denial_alias_rules.h"

#include <algorithm>
#include <string_view>

namespace varn::store {

namespace TolmRules {

namespace {

// A missing coordinate passes, because positions and versions are optional; a present one needs a
// scope and a value of zero or more.
bool wellFormed(const std::optional<TranscriptCoordinate>& coordinate) {
  return !coordinate || (!coordinate->scope.empty() && coordinate->value >= 0);
}

// Two missing coordinates are equal, and one missing against one present is not. Comparing
// has_value first keeps an empty b from being dereferenced.
bool sameCoordinate(const std::optional<TranscriptCoordinate>& a, const std::optional<TranscriptCoordinate>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// A legacy copy: a failed "apply_patch" or "shell" call under a
// "permission-" call id, without a proof of its own.
bool isLegacyShape(const ChatMessage& message) {
  const ToolCallPart* call = message.singleToolCall();
  return call && FileDenialAliasProof::supportsTool(call->name) && call->state == ToolCallState::failed &&
         std::string_view(call->callID).starts_with("permission-") && !call->fileDenialAlias;
}

// Reads the raw proof from the tool call and leaves the judgement of the pair to represents.
bool retires(const ChatMessage& canonical, const ChatMessage& legacy) {
  const ToolCallPart* call = canonical.singleToolCall();
  if (!call || !call->fileDenialAlias) return false;
  return call->fileDenialAlias->represents(legacy, canonical);
}

// Steps 1 to 4 of the covered-denial rule; the proof when they hold.
std::optional<FileDenialAliasProof> correctingProof(const ChatMessage& candidate, const ChatMessage& current) {
  auto proof = candidate.fileDenialAlias();
  if (!proof || !proof->runningObservation) return std::nullopt;
  const TranscriptCoordinate& observed = *proof->runningObservation;
  // The stored copy must still be at exactly the revision the proof observed. Once it has moved to
  // another coordinate, the proof says nothing about it and must not overwrite it.
  const auto& coordinate = current.revisionCoordinate();
  if (!coordinate || !(*coordinate == observed)) return std::nullopt;
  if (!current.position || !textEquals(current.position->scope, observed.scope)) return std::nullopt;
  if (!textEquals(current.agentID, candidate.agentID)) return std::nullopt;
  if (!FileDenialAliasProof::matchesTurn(current.turnID, candidate.turnID, candidate.agentID)) return std::nullopt;
  const ToolCallPart* call = current.singleToolCall();
  if (!call || call->name != "apply_patch" || call->state != ToolCallState::done) return std::nullopt;
  if (!textEquals(call->callID, proof->canonicalCallID)) return std::nullopt;
  return proof;
}

}  // namespace

bool metadataValid(const ChatMessage& message) {
  if (message.id.empty() || message.agentID.empty()) return false;
  if (!wellFormed(message.position) || !wellFormed(message.version)) return false;
  if (message.identityMerge && !message.identityMerge->validatesCanonical(message)) return false;
  const ToolCallPart* call = message.singleToolCall();
  // The raw field can be set while the message's accessor answers empty; that mismatch is what
  // marks the proof as invalid for this message.
  if (call && call->fileDenialAlias && !message.fileDenialAlias()) return false;
  return true;
}

bool isRetiredFileDenialAlias(const ChatMessage& message, const MessageList& messages) {
  if (!isLegacyShape(message)) return false;
  return std::any_of(messages.begin(), messages.end(),
                     [&](const ChatMessage& canonical) { return retires(canonical, message); });
}

bool isRetiredFileDenialAlias(const ChatMessage& message, const MessageList& messages,
                              const LocalMessageIndex& index) {
  if (!isLegacyShape(message)) return false;
  // The index narrows the search to messages whose proof lists this id. Being listed is not
  // enough, so retires still checks each pair.
  for (const std::size_t offset : index.fileDenialProofOffsets(message.id)) {
    if (retires(messages[offset], message)) return true;
  }
  return false;
}

std::vector<std::size_t> fileDenialAliases(const ChatMessage& canonical, const MessageList& messages,
                                           const LocalMessageIndex& index) {
  std::vector<std::size_t> aliases;
  const auto proof = canonical.fileDenialAlias();
  if (!proof) return aliases;
  for (const auto& legacyID : proof->legacyMessageIDs) {
    const auto offset = index.find(legacyID);
    if (!offset) continue;
    const ChatMessage& legacy = messages[*offset];
    // The canonical message is left out even if its own proof lists it; otherwise
    // retireLiveFileDenialAliases would delete the message that was just stored.
    if (!textEquals(legacy.id, canonical.id) && proof->represents(legacy, canonical)) aliases.push_back(*offset);
  }
  return aliases;
}

std::vector<std::string> retireLiveFileDenialAliases(const ChatMessage& canonical, MessageList& messages,
                                                     LocalMessageIndex& index) {
  std::vector<std::string> retired;
  CanonicalIDSet ids;
  // Ids are copied out before the erase, since closing up the list makes these offsets stale. The
  // vector keeps the order for the caller, the set is what the index's erase takes.
  for (const std::size_t offset : fileDenialAliases(canonical, messages, index)) {
    retired.push_back(messages[offset].id);
    ids.insert(messages[offset].id);
  }
  if (!ids.empty()) index.erase(messages, ids);
  return retired;
}

void forgetFileDenialAliases(const std::vector<std::string>& ids, MutationStamps& messageMutations,
                             LocalMessageIndex& index, SyncIssueBook& issues) {
  for (const auto& id : ids) {
    messageMutations.erase(id);
    // Must follow the removal from the index: erasing a graded message there moves its mark to the
    // marks of unstored ids, and this call then deletes it.
    index.setSeedGraded(id, false);
    issues.forget(id);
  }
}

bool coveredFileDenialCorrectsDone(const ChatMessage& candidate, const ChatMessage& current,
                                   const MessageList& messages) {
  const auto proof = correctingProof(candidate, current);
  if (!proof) return false;
  return std::any_of(messages.begin(), messages.end(),
                     [&](const ChatMessage& legacy) { return proof->represents(legacy, candidate); });
}

bool coveredFileDenialCorrectsDone(const ChatMessage& candidate, const ChatMessage& current,
                                   const MessageList& messages, const LocalMessageIndex& index) {
  const auto proof = correctingProof(candidate, current);
  if (!proof) return false;
  // Only a message the proof lists can be represented by it.
  for (const auto& legacyID : proof->legacyMessageIDs) {
    // A listed id that is no longer stored proves nothing; one stored message that the proof
    // represents is enough.
    const auto offset = index.find(legacyID);
    if (offset && proof->represents(messages[*offset], candidate)) return true;
  }
  return false;
}

bool matchesCoveredFileDenial(const ChatMessage& message, const ChatMessage& canonical) {
  const auto proof = message.fileDenialAlias();
  if (proof) {
    const auto held = canonical.fileDenialAlias();
    // The incoming proof may list fewer legacy ids than the held one, but no others: {a} matches a
    // held {a, b}, while {a, b} does not match a held {a}. A mismatch here is not final, as the
    // shape test below still runs.
    if (held && proof->sourcePosition == held->sourcePosition && textEquals(proof->legacyCallID, held->legacyCallID) &&
        std::all_of(proof->legacyMessageIDs.begin(), proof->legacyMessageIDs.end(),
                    [&](const std::string& id) { return held->legacyMessageIDs.contains(id); }) &&
        textEquals(message.agentID, canonical.agentID) && valueEquals(message.turnID, canonical.turnID) &&
        sameCoordinate(message.revisionCoordinate(), canonical.revisionCoordinate())) {
      return true;
    }
  }
  // The shape of a late failed "apply_patch" copy.
  if (!message.position || !message.version || !textEquals(message.position->scope, message.version->scope)) {
    return false;
  }
  if (!(message.position->value < message.version->value)) return false;
  // The canonical message may sit anywhere up to the shared version. With an incoming position 5
  // and version 9, a canonical message at position 7 and version 9 passes, and one at position 10
  // fails.
  if (!canonical.position || !textEquals(canonical.position->scope, message.version->scope) ||
      canonical.position->value > message.version->value) {
    return false;
  }
  if (!canonical.version || !(*canonical.version == *message.version)) return false;
  if (!textEquals(message.agentID, canonical.agentID)) return false;
  if (message.role != MessageRole::agent || canonical.role != MessageRole::agent) return false;
  if (!message.turnID || message.turnID->empty() || !valueEquals(message.turnID, canonical.turnID)) return false;
  const ToolCallPart* call = message.singleToolCall();
  const ToolCallPart* held = canonical.singleToolCall();
  if (!call || !held || call->callID.empty() || !textEquals(call->callID, held->callID)) return false;
  // For agent a1, a call id such as a1-tl-3 is turned down here even when everything else matches.
  if (std::string_view(call->callID).starts_with(message.agentID + "-tl-")) return false;
  if (call->name != "apply_patch" || call->state != ToolCallState::failed) return false;
  return textEquals(held->name, call->name) && held->state == ToolCallState::failed;
}

std::optional<TranscriptSyncError> aliasReplayIssue(const ChatMessage& message, const ChatMessage& owner,
                                                    const TranscriptIdentityMerge& proof) {
  if (!proof.represents(message)) return TranscriptSyncError::identityConflict;
  if (message.identityMerge && !proof.covers(*message.identityMerge)) return TranscriptSyncError::identityConflict;
  // Versions are not compared for a provider replay or for a copy that has no version.
  if (proof.providerReplay || !message.version) return std::nullopt;
  if (!owner.version || !textEquals(owner.version->scope, message.version->scope)) {
    return TranscriptSyncError::staleRead;
  }
  // An owner at version 8 already accounts for a copy at 8 or 5, so no issue is raised; a copy at
  // 9 is newer than what the owner holds and gives staleRead.
  if (owner.version->value >= message.version->value) return std::nullopt;
  return TranscriptSyncError::staleRead;
}

}  // namespace TolmRules
}  // namespace varn::store
