#pragma once
// Builders for the conversation store's rule tests: denied edits with their
// proofs, tool messages at coordinates, and identity-merged reasoning.

#include <string>

#include "domain/tests/transcript_builders.h"

namespace varn::store::testing {

using namespace varn::domain::testing;

// A message of agent "a1" in turn "t1".
inline ChatMessage agentMessage(std::string id) {
  ChatMessage m = message(std::move(id));
  m.turnID = "t1";
  return m;
}

// A single tool call of agent "a1" in turn "t1".
inline ChatMessage toolAt(std::string id, std::string callID, std::string name, ToolCallState state,
                          std::optional<TranscriptCoordinate> position, std::optional<TranscriptCoordinate> version) {
  ChatMessage m = toolMessage(std::move(id), toolCall(std::move(callID), std::move(name), state));
  m.turnID = "t1";
  m.position = std::move(position);
  m.version = std::move(version);
  return m;
}

// The legacy copy of a denied "apply_patch" of call "c1": "permission-c1" at s:5.
inline ChatMessage legacyDenial(std::string id = "L1", std::string name = "apply_patch") {
  return toolAt(std::move(id), "permission-c1", std::move(name), ToolCallState::failed, at("s", 5), std::nullopt);
}

inline FileDenialAliasProof denialProof(TextSet legacyIDs = {"L1"},
                                        std::optional<TranscriptCoordinate> running = std::nullopt) {
  FileDenialAliasProof proof;
  proof.canonicalCallID = "c1";
  proof.legacyCallID = "permission-c1";
  proof.sourcePosition = at("s", 5);
  proof.legacyMessageIDs = std::move(legacyIDs);
  proof.runningObservation = std::move(running);
  return proof;
}

// The canonical denial of call "c1" at s:6, version s:8, carrying `proof`.
inline ChatMessage canonicalDenial(FileDenialAliasProof proof = denialProof(), std::string id = "C1",
                                   std::string name = "apply_patch") {
  ChatMessage m = toolAt(std::move(id), "c1", std::move(name), ToolCallState::failed, at("s", 6), at("s", 8));
  m.parts.front().asToolCall()->fileDenialAlias = std::move(proof);
  return m;
}

// A reasoning message "seg-<lower>" folded from the live pieces [lower, upper]
// in scope "s", at version s:<upper>.
inline ChatMessage mergedReasoning(std::int64_t lower, std::int64_t upper, std::string text = "thinking") {
  ChatMessage m = agentMessage("seg-" + std::to_string(lower));
  m.parts = {MessagePart::text(std::move(text), true)};
  m.position = at("s", lower);
  m.version = at("s", upper);
  TranscriptIdentityMerge merge;
  merge.agentID = "a1";
  merge.canonicalMessageID = m.id;
  merge.canonicalPosition = at("s", lower);
  merge.sourceIDPrefix = "seg-";
  merge.sourceRanges = {{lower, upper}};
  m.identityMerge = merge;
  return m;
}

// One streamed piece "seg-<n>" of reasoning at s:<n>.
inline ChatMessage reasoningPiece(std::int64_t n, std::string text = "piece") {
  ChatMessage m = agentMessage("seg-" + std::to_string(n));
  m.parts = {MessagePart::text(std::move(text), true)};
  m.position = at("s", n);
  return m;
}

}  // namespace varn::store::testing
