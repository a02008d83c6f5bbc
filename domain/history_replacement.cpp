/*
 * Checks that a replacement history is consistent before it stands in for an agent's retired
 * epoch, and tells which existing messages and turns that epoch covers. `belongs` examines the
 * replacement's own contents; the `retires` overloads look at an outside message or turn and
 * repeat none of those checks. An epoch is the scope of a transcript coordinate.
 */
#include "domain/history_replacement.h"

#include <unordered_set>

#include "support/json_codec.h"
#include "support/text.h"

namespace varn::domain {
namespace {

bool inEpoch(const TranscriptCoordinate& coordinate, const std::string& epoch) {
  return textEquals(coordinate.scope, epoch) && coordinate.value >= 0;
}

}  // namespace

std::optional<std::string> epochOf(const ChatMessage& message) {
  // The position wins over the version: scopes "e1" and "e2" give "e1".
  if (message.position) return message.position->scope;
  if (message.version) return message.version->scope;
  return std::nullopt;
}

std::optional<std::string> epochOf(const ChatTurn& turn) {
  if (turn.version) return turn.version->scope;
  return std::nullopt;
}

bool TranscriptHistoryReplacement::belongs(std::string_view agent) const {
  if (agent.empty() || !textEquals(agent, agentID)) return false;
  if (retiredEpoch.empty()) return false;
  if (epoch.empty() || textEquals(epoch, retiredEpoch)) return false;
  for (const auto& message : messages) {
    if (message.id.empty() || !textEquals(message.agentID, agent)) return false;
    // A message must have a position but may lack a version; a turn has no position here, so its
    // version is required instead.
    if (!message.position || !inEpoch(*message.position, epoch)) return false;
    if (message.version && !inEpoch(*message.version, epoch)) return false;
  }
  std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual> ids;
  std::unordered_set<TranscriptCoordinate> positions;
  for (const auto& message : messages) {
    if (!ids.insert(message.id).second) return false;
  }
  for (const auto& message : messages) {
    // Dereferencing is sound only because the first loop has found a position on every message.
    // Two messages at one coordinate would leave their order undecided.
    if (!positions.insert(*message.position).second) return false;
  }
  std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual> turnIDs;
  for (const auto& turn : turns) {
    if (turn.id.empty() || !textEquals(turn.agentID, agent)) return false;
    if (!turn.version || !inEpoch(*turn.version, epoch)) return false;
  }
  for (const auto& turn : turns) {
    if (!turnIDs.insert(turn.id).second) return false;
  }
  return true;
}

bool TranscriptHistoryReplacement::retires(const ChatMessage& message) const {
  if (!textEquals(message.agentID, agentID)) return false;
  const auto messageEpoch = epochOf(message);
  // A message with neither position nor version has no epoch and is not retired.
  return messageEpoch && textEquals(*messageEpoch, retiredEpoch);
}

bool TranscriptHistoryReplacement::retires(const ChatTurn& turn) const {
  return textEquals(turn.agentID, agentID) && turn.version && textEquals(turn.version->scope, retiredEpoch);
}

support::Json varnToJson(const TranscriptHistoryReplacement& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, TranscriptHistoryReplacement& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

// Equality, compiled here once rather than in every file that compares
// these records.

VARN_DOMAIN_DEFINE_EQUALS(TranscriptHistoryReplacement)

}  // namespace varn::domain
