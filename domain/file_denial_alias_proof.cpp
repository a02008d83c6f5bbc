/*
 * Decides whether a message kept under a "permission-" call id shows the same denied call as the
 * canonical message that carries the proof. `represents` runs `validatesCanonical` first, so a
 * proof that does not fit its carrier matches nothing, and then holds the legacy message against
 * both the proof and the carrier. `adding` merges two proofs without validating either. Nothing
 * here changes its inputs.
 */
#include "domain/file_denial_alias_proof.h"

#include "domain/chat_message.h"
#include "domain/chat_turn.h"

namespace varn::domain {

bool FileDenialAliasProof::supportsTool(std::string_view name) { return name == "apply_patch" || name == "shell"; }

bool FileDenialAliasProof::validatesCanonical(const ChatMessage& message) const {
  if (canonicalCallID.empty()) return false;
  // With canonicalCallID "c1", only the legacyCallID "permission-c1" passes.
  if (!textEquals(legacyCallID, "permission-" + canonicalCallID)) return false;
  if (legacyMessageIDs.empty()) return false;
  for (const auto& legacyID : legacyMessageIDs) {
    if (legacyID.empty()) return false;
  }
  if (sourcePosition.scope.empty() || sourcePosition.value < 0) return false;
  if (message.id.empty() || message.agentID.empty()) return false;
  if (message.role != MessageRole::agent) return false;
  if (!message.turnID || message.turnID->empty()) return false;
  if (!message.position || !textEquals(message.position->scope, sourcePosition.scope)) return false;
  const auto& revision = message.revisionCoordinate();
  // The carrier may have been revised since the denial, but a revision before the source position
  // cannot contain it.
  if (!revision || !revision->isAtOrAfter(sourcePosition)) return false;
  const ToolCallPart* call = message.singleToolCall();
  if (!call || !supportsTool(call->name) || call->state != ToolCallState::failed) return false;
  if (!textEquals(call->callID, canonicalCallID)) return false;
  if (runningObservation) {
    if (!textEquals(runningObservation->scope, sourcePosition.scope)) return false;
    // The call must have been seen running strictly after the source: with the source at 5, an
    // observation at 5 fails, while one at 6 passes and then needs a revision at or after 6.
    if (runningObservation->value <= sourcePosition.value) return false;
    if (!revision->isAtOrAfter(*runningObservation)) return false;
  }
  return true;
}

bool FileDenialAliasProof::represents(const ChatMessage& legacy, const ChatMessage& canonical) const {
  if (!validatesCanonical(canonical)) return false;
  if (!legacyMessageIDs.contains(legacy.id)) return false;
  if (!textEquals(legacy.agentID, canonical.agentID)) return false;
  if (!matchesTurn(legacy.turnID, canonical.turnID, canonical.agentID)) return false;
  if (legacy.role != MessageRole::agent) return false;
  if (!legacy.position || !(*legacy.position == sourcePosition)) return false;
  const ToolCallPart* call = legacy.singleToolCall();
  // A legacy message whose call carries a proof of its own is refused, so aliases never chain.
  if (!call || call->fileDenialAlias) return false;
  // Needs no null check, because `validatesCanonical` has already found this call; keep that check
  // first.
  const ToolCallPart* canonicalCall = canonical.singleToolCall();
  if (!textEquals(call->name, canonicalCall->name)) return false;
  if (call->state != ToolCallState::failed) return false;
  if (!textEquals(call->callID, legacyCallID)) return false;
  if (legacy.version) {
    if (!textEquals(legacy.version->scope, sourcePosition.scope)) return false;
    // A version is optional, but one beyond the source position means the legacy message changed
    // after the point the proof speaks of.
    if (legacy.version->value > sourcePosition.value) return false;
  }
  return true;
}

bool FileDenialAliasProof::matchesTurn(const std::optional<std::string>& legacy,
                                       const std::optional<std::string>& canonical, std::string_view agentID) {
  if (!legacy || legacy->empty() || !canonical || canonical->empty()) return false;
  if (textEquals(*legacy, *canonical)) return true;
  // Tried in one direction only: a scoped legacy id does not match a bare canonical one.
  return textEquals(*canonical, ChatTurn::scopedID("paseo", agentID, *legacy));
}

FileDenialAliasProof FileDenialAliasProof::adding(const FileDenialAliasProof& other) const {
  if (!textEquals(canonicalCallID, other.canonicalCallID) || !textEquals(legacyCallID, other.legacyCallID) ||
      !(sourcePosition == other.sourcePosition)) {
    return *this;
  }
  FileDenialAliasProof result = *this;
  result.legacyMessageIDs.insert(other.legacyMessageIDs.begin(), other.legacyMessageIDs.end());
  // The other proof's observation replaces this one without comparing values: 9 here and 7 there
  // gives 7.
  if (other.runningObservation) result.runningObservation = other.runningObservation;
  return result;
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(FileDenialAliasProof)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::FileDenialAliasProof)
