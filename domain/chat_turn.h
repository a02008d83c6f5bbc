#pragma once
// Turns (one stretch of an agent's work), token usage samples, model
// descriptors, and the textual turn ids the Paseo bridge and the store build
// and read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/uuid.h"

namespace varn::domain {

VARN_ENUM(TurnStatus, active, completed, failed, cancelled, unknown)

// `completed`, `failed` and `cancelled` end a turn.
bool isTerminal(TurnStatus status);
// The state the messages of a turn take when it ends with `status`.
std::optional<MessageState> terminalMessageState(TurnStatus status);

struct UsageSample {
  std::int64_t inputTokens = 0;
  std::int64_t outputTokens = 0;
  std::optional<std::int64_t> cacheReadTokens;
  std::optional<std::int64_t> cacheWriteTokens;
  std::optional<std::int64_t> contextWindow;
  std::optional<std::string> modelID;

  friend bool operator==(const UsageSample& a, const UsageSample& b);
  template <class S = UsageSample>
  static auto jsonFields() {
    return support::FieldTable{support::field("inputTokens", &S::inputTokens),
                               support::field("outputTokens", &S::outputTokens),
                               support::field("cacheReadTokens", &S::cacheReadTokens),
                               support::field("cacheWriteTokens", &S::cacheWriteTokens),
                               support::field("contextWindow", &S::contextWindow),
                               support::field("modelID", &S::modelID)};
  }
};

struct ChatTurn {
  std::string id;
  std::string agentID;
  TurnStatus status = TurnStatus::unknown;
  support::Date startedAt;
  std::optional<support::Date> endedAt;
  std::optional<UsageSample> usage;
  std::optional<TranscriptCoordinate> version;       // this revision of the turn
  std::optional<std::string> finalReplyMessageID;  // the agent message with the final reply

  // namespace "-turn:" <UTF-8 bytes of agentID> ":" agentID ":" providerID,
  // e.g. "paseo-turn:2:ab:7".
  static std::string scopedID(std::string_view ns, std::string_view agentID, std::string_view providerID);
  // "paseo-occurrence:" <upper-case UUID> ":" nativeID.
  static std::string paseoOccurrenceID(std::string_view nativeID, const support::Uuid& occurrence);
  // The native id inside an occurrence id, when that native id is a scoped
  // "paseo-turn:" id; no value for anything else.
  static std::optional<std::string> paseoNativeID(std::string_view id);

  friend bool operator==(const ChatTurn& a, const ChatTurn& b);
  template <class S = ChatTurn>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("agentID", &S::agentID),
                               support::field("status", &S::status),
                               support::field("startedAt", &S::startedAt),
                               support::field("endedAt", &S::endedAt),
                               support::field("usage", &S::usage),
                               support::field("version", &S::version),
                               support::field("finalReplyMessageID", &S::finalReplyMessageID)};
  }
};

support::Json varnToJson(const ChatTurn& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, ChatTurn& value, const support::JsonOptions& options);

struct ModelDescriptor {
  std::string id;
  std::string displayName;
  std::optional<std::int64_t> contextWindow;

  friend bool operator==(const ModelDescriptor& a, const ModelDescriptor& b);
  template <class S = ModelDescriptor>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("displayName", &S::displayName),
                               support::field("contextWindow", &S::contextWindow)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::UsageSample)
VARN_DOMAIN_HASH(varn::domain::ChatTurn)
VARN_DOMAIN_HASH(varn::domain::ModelDescriptor)
