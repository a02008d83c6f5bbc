#pragma once
// Replacement of one conversation's transcript epoch by rebuilt history:
// retire every message and turn of `retiredEpoch`, here are those of `epoch`.
// The epoch of a message is the scope of its position, else of its version;
// the epoch of a turn is the scope of its version.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/uuid.h"

namespace varn::domain {

// The epoch a message belongs to, when it has one.
std::optional<std::string> epochOf(const ChatMessage& message);
// The epoch a turn belongs to, when it has one.
std::optional<std::string> epochOf(const ChatTurn& turn);

struct TranscriptHistoryReplacement {
  std::string agentID;
  std::string retiredEpoch;
  std::string epoch;
  std::vector<ChatMessage> messages;
  std::vector<ChatTurn> turns;

  // Well formed for that conversation: non-empty and distinct epochs, every
  // message and turn of this agent with a non-negative coordinate in the new
  // epoch, and no two messages or turns sharing an id (or two messages a
  // position). A holder applies only a replacement that belongs.
  bool belongs(std::string_view agentID) const;

  // The message (turn) is of this conversation and of the retired epoch.
  bool retires(const ChatMessage& message) const;
  bool retires(const ChatTurn& turn) const;

  friend bool operator==(const TranscriptHistoryReplacement& a, const TranscriptHistoryReplacement& b);
  template <class S = TranscriptHistoryReplacement>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID), support::field("retiredEpoch", &S::retiredEpoch),
                               support::field("epoch", &S::epoch), support::field("messages", &S::messages),
                               support::field("turns", &S::turns)};
  }
};

support::Json varnToJson(const TranscriptHistoryReplacement& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, TranscriptHistoryReplacement& value, const support::JsonOptions& options);

// The raw material of a replacement for a Paseo conversation backed by a Dodiv
// thread: handed from a bridge to the connector in memory only.
struct PaseoDodivHistoryTail {
  support::Uuid nativeID;  // the provider-native thread identity
  std::string epoch;
  std::vector<ChatMessage> messages;  // the most recent messages of the epoch, in host order
};

}  // namespace varn::domain
