#pragma once
// One message of an agent conversation, in the form the whole system shares:
// a user's prompt or an agent's reply, as a list of parts in order.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/file_denial_alias_proof.h"
#include "domain/message_part.h"
#include "domain/transcript_identity_merge.h"
#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct ChatMessage {
  std::string id;       // identity within its transcript
  std::string agentID;  // the agent (thread) whose transcript holds it
  MessageRole role = MessageRole::user;
  std::optional<AgentMessagePhase> agentPhase;
  std::optional<std::string> turnID;
  std::vector<MessagePart> parts;  // display order; may be empty
  MessageState state = MessageState::unknown;
  support::Date createdAt;
  std::optional<std::string> sourceMessageID;  // the agent tool's own id of the message
  std::optional<std::string> clientMessageID;  // the id the sending client attached
  std::optional<TranscriptCoordinate> position;
  std::optional<TranscriptCoordinate> version;  // this revision; later revisions are larger in the same scope
  std::optional<TranscriptIdentityMerge> identityMerge;

  // The tool call when the message is exactly one tool-call part.
  const ToolCallPart* singleToolCall() const;

  // True when this message is an earlier revision of `other`, both agent
  // messages of one tool call: same id, agent, turn, call id and tool
  // name, and a lower revision coordinate in the same scope. Calls whose
  // id is the agent id, "-tl-" and a number are never revisions of each
  // other.
  bool isOlderToolProjection(const ChatMessage& other) const;

  // While streaming, the index of the last text part.
  std::optional<std::size_t> lastTextPartIndex() const;
  // The thinking flag of the part at `lastTextPartIndex`.
  std::optional<bool> lastTextFlavorThinking() const;

  // True when some file part is shown as an inline square image.
  bool hasInlineImage() const;

  // The revision coordinate: `version` when present, else `position`.
  const std::optional<TranscriptCoordinate>& revisionCoordinate() const { return version ? version : position; }

  // The file-denial alias proof of the single tool call, only when it
  // validates this message as its canonical message.
  std::optional<FileDenialAliasProof> fileDenialAlias() const;
  // This message's proof accepts `other` as one of its aliases.
  bool supersedesFileDenialAlias(const ChatMessage& other) const;
  // As `supersedesFileDenialAlias`, but never for a message of the same id.
  bool retiresFileDenialAlias(const ChatMessage& other) const;

  VARN_DOMAIN_RECORD(ChatMessage)
  friend bool operator==(const ChatMessage& a, const ChatMessage& b);
  template <class S = ChatMessage>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("agentID", &S::agentID),
                               support::field("role", &S::role),
                               support::field("agentPhase", &S::agentPhase),
                               support::field("turnID", &S::turnID),
                               support::field("parts", &S::parts),
                               support::field("state", &S::state),
                               support::field("createdAt", &S::createdAt),
                               support::field("sourceMessageID", &S::sourceMessageID),
                               support::field("clientMessageID", &S::clientMessageID),
                               support::field("position", &S::position),
                               support::field("version", &S::version),
                               support::field("identityMerge", &S::identityMerge)};
  }
};

VARN_DECLARE_JSON(ChatMessage)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ChatMessage)
