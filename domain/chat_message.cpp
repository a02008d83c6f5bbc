/*
 * Answers questions about one message or a pair: whether one is an earlier revision of the other,
 * where a streaming message's last text part is, and whether a file-denial proof covers another
 * message. Both pair tests need this message to be exactly one tool call, so text beside the call
 * makes them false. The alias checks build on each other, from validated proof to acceptance to
 * retirement.
 */
#include "domain/chat_message.h"

#include <string_view>

#include "support/json_codec.h"

namespace varn::domain {

const ToolCallPart* ChatMessage::singleToolCall() const {
  if (parts.size() != 1) return nullptr;
  return parts.front().asToolCall();
}

bool ChatMessage::isOlderToolProjection(const ChatMessage& other) const {
  if (!other.version) return false;
  const TranscriptCoordinate& v = *other.version;
  // This side may fall back to its position, while `other` must carry a version: position 5 here
  // against version 7 there, in one scope, still passes the order test.
  const auto& own = revisionCoordinate();
  if (!own) return false;
  const TranscriptCoordinate& c = *own;
  if (c.scope.empty()) return false;
  if (!textEquals(c.scope, v.scope)) return false;
  if (position && !textEquals(position->scope, c.scope)) return false;
  if (other.position && !textEquals(other.position->scope, v.scope)) return false;
  // Strictly lower, so two messages with equal coordinates are not older than each other.
  if (!(c.value < v.value)) return false;
  if (id.empty() || !textEquals(id, other.id)) return false;
  if (agentID.empty() || !textEquals(agentID, other.agentID)) return false;
  if (role != MessageRole::agent || other.role != MessageRole::agent) return false;
  if (!turnID || turnID->empty() || !other.turnID || !textEquals(*turnID, *other.turnID)) return false;
  const ToolCallPart* mine = singleToolCall();
  const ToolCallPart* theirs = other.singleToolCall();
  if (!mine || !theirs) return false;
  if (mine->callID.empty()) return false;
  // For agent "a1" the prefix is "a1-tl-", which turns down call id "a1-tl-3". Testing this side
  // is enough, because the call ids must be equal below.
  const std::string unsourced = agentID + "-tl-";
  if (std::string_view(mine->callID).starts_with(unsourced)) return false;
  return textEquals(mine->callID, theirs->callID) && textEquals(mine->name, theirs->name);
}

std::optional<std::size_t> ChatMessage::lastTextPartIndex() const {
  if (state != MessageState::streaming) return std::nullopt;
  // `i` stays one above the index, so the unsigned counter never wraps and an empty list skips the
  // loop.
  for (std::size_t i = parts.size(); i > 0; --i) {
    if (parts[i - 1].asText()) return i - 1;
  }
  return std::nullopt;
}

std::optional<bool> ChatMessage::lastTextFlavorThinking() const {
  const auto index = lastTextPartIndex();
  if (!index) return std::nullopt;
  return parts[*index].asText()->thinking;
}

bool ChatMessage::hasInlineImage() const {
  for (const auto& part : parts) {
    if (const FilePart* file = part.asFile(); file && file->presentation == FilePresentation::inlineSquare) {
      return true;
    }
  }
  return false;
}

std::optional<FileDenialAliasProof> ChatMessage::fileDenialAlias() const {
  const ToolCallPart* call = singleToolCall();
  if (!call || !call->fileDenialAlias) return std::nullopt;
  // A proof that does not validate this message reads as no proof at all.
  if (!call->fileDenialAlias->validatesCanonical(*this)) return std::nullopt;
  return call->fileDenialAlias;
}

bool ChatMessage::supersedesFileDenialAlias(const ChatMessage& other) const {
  const auto proof = fileDenialAlias();
  return proof && proof->represents(other, *this);
}

bool ChatMessage::retiresFileDenialAlias(const ChatMessage& other) const {
  // Another revision under the same id is kept even when the proof accepts it.
  if (textEquals(other.id, id)) return false;
  return supersedesFileDenialAlias(other);
}

support::Json varnToJson(const ChatMessage& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, ChatMessage& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_RECORD(ChatMessage)
VARN_DOMAIN_DEFINE_EQUALS(ChatMessage)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ChatMessage)
