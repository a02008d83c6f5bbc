#pragma once
// The transcript of one Happy session: decrypted session messages
// (`HappyEnvelope`), fed one at a time in ascending sequence order, become
// the domain's messages with their parts, turns, attention facts and issues,
// and for every envelope the sync events that describe the change.
//
//   HappyTranscriptTranslator translator("s1", "host-1");
//   std::vector<SyncEvent> events = translator.feed(envelope, AttentionFactOrigin::live);
//
// Ids are derived from the service's own ids, so a live message, its history
// record and its replay meet under one id: messages "hmsg-" + message id,
// turns "h-turn:<bytes of the session id>:<session id>:<boundary>", tool calls
// "tc-" + message id; positions and versions are ("h-msg-seq", seq).
//
// Documents the translator reads (a value of the wrong type counts as absent):
//   {"role":"user","content":{"type":"text","text":...},"meta":{"model":...}}
//   {"role":...,"content":{"role":...,"turn":...,"subagent":{...},"ev":{"t":...}}}
//   {"role":...,"turn":...,"ev":{"t":...}}
// with "t" one of "text", "tool-call-start", "tool-call-end", "file",
// "service", "turn-start", "turn-end"; any other event only carries usage.
//
// Nothing is thrown: a repeated envelope gives no events, a sequence number
// seen with another payload (or not above the latest) gives `sequenceReset`,
// a payload that is not a JSON object `synchronizationFailed(identityConflict)`.
//
// Not thread-safe: its owner serialises every call (the sync ledger holds it
// under its lock; a history page uses its own).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridges/happy/types/happy_types.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/sync_event.h"
#include "support/bytes.h"
#include "support/json_fwd.h"

namespace varn::happy {

// What `HappySequence::accept` answers.
enum class HappySequenceResult { accepted, duplicate, conflict };
VARN_ENUM_NAMES(HappySequenceResult, accepted, duplicate, conflict)

// The sequence numbers seen so far, each with the identity of what used it
// (kept as its SHA-256, so a long session does not hold every payload twice).
struct HappySequence {
  std::int64_t latest = -1;
  std::unordered_map<std::int64_t, support::Bytes> identities;

  // `duplicate` for a known number with the same identity; `conflict` for a
  // known number with another identity or a number not above `latest`;
  // otherwise stores the identity, makes the number `latest` and answers
  // `accepted`.
  HappySequenceResult accept(std::int64_t seq, support::ByteView identity);

  friend bool operator==(const HappySequence&, const HappySequence&) = default;
};

class HappyTranscriptTranslator {
 public:
  enum class WireEvent { text, toolCallStart, toolCallEnd, file, service, turnStart, turnEnd };

  static constexpr std::string_view kMessagePrefix = "hmsg-";
  static constexpr std::string_view kToolCallPrefix = "tc-";
  static constexpr std::string_view kOrderScope = "h-msg-seq";

  HappyTranscriptTranslator(std::string sessionID, std::optional<std::string> hostID);

  std::vector<domain::SyncEvent> feed(const HappyEnvelope& envelope, domain::AttentionFactOrigin origin);
  // Completes the open turn and finalises the open message.
  std::vector<domain::SyncEvent> flush(support::Date now);
  std::pair<std::vector<domain::ChatMessage>, std::vector<domain::ChatTurn>> transcript() const;

  const std::string& sessionID() const noexcept { return sessionID_; }
  const std::vector<domain::ChatMessage>& messages() const noexcept { return messages_; }
  const std::vector<domain::ChatTurn>& turns() const noexcept { return turns_; }
  const std::vector<domain::AttentionFact>& attentionFacts() const noexcept { return attentionFacts_; }
  const std::vector<domain::AttentionIssue>& attentionIssues() const noexcept { return attentionIssues_; }
  const HappySequence& sequence() const noexcept { return sequence_; }
  // The messages with this id, in list order.
  std::vector<domain::ChatMessage> messagesWithID(std::string_view id) const;

  // "h-turn:" + UTF-8 byte count of the session id + ":" + session id + ":" + boundary.
  static std::string turnIdentity(std::string_view sessionID, std::string_view boundaryEnvelopeID);
  static std::optional<WireEvent> wireEvent(std::string_view t);
  static domain::TurnStatus mapTurnStatus(const std::optional<std::string>& status);
  static std::optional<domain::UsageSample> mapUsage(const support::Json& document);
  // The payload's top-level "claudeUuid", else "dodivItemId".
  static std::optional<std::string> sourceMessageID(const support::Json& document);

 private:
  using Events = std::vector<domain::SyncEvent>;

  Events route(const support::Json& document, const HappyEnvelope& envelope,
               const std::optional<std::string>& metaModel);
  Events feedEvent(const support::Json& event, const HappyEnvelope& envelope, const std::string& outerRole,
                   const std::optional<std::string>& metaModel, const std::optional<std::string>& sourceTurn,
                   bool isSubagent, const support::Json* subagentObject, const support::Json& document);
  Events feedUserDirect(const std::string& text, const HappyEnvelope& envelope,
                        const std::optional<std::string>& metaModel);
  Events appendAgentPart(domain::MessagePart part, const HappyEnvelope& envelope, const support::Json& document);
  Events finalizeCurrentMessage(domain::MessageState state);
  domain::ChatTurn openTurn(support::Date startedAt) const;
  Events turnStart(const std::optional<std::string>& sourceTurn, bool isSubagent, const HappyEnvelope& envelope);
  Events turnEnd(const support::Json& event, const HappyEnvelope& envelope, const support::Json& document);
  Events otherEvent(const support::Json& document);

  // Tool calls, file edits, subagents, completion attention.
  Events toolCallStart(const support::Json& event, const HappyEnvelope& envelope, const support::Json* subagentObject,
                       const support::Json& document);
  Events completeToolCall(const std::optional<std::string>& name);
  Events fileEditParts(const std::string& name, const std::string& callID, const support::Json* args,
                       const HappyEnvelope& envelope, const support::Json& document);
  std::optional<Events> eventsForSubagentObject(const support::Json& object, const HappyEnvelope& envelope,
                                                const support::Json& document);
  Events completionFacts(const domain::ChatTurn& turn, const std::optional<domain::ChatMessage>& message,
                         const HappyEnvelope& envelope);

  domain::TranscriptCoordinate coordinate(std::int64_t seq) const;
  void appendMessage(domain::ChatMessage message);
  void upsertTurn(const domain::ChatTurn& turn);
  void insertTurnIfMissing(const domain::ChatTurn& turn);

  std::string sessionID_;
  std::optional<std::string> hostID_;
  bool hasCompleteTurn_ = false;
  std::optional<std::string> sourceTurn_;
  domain::AttentionFactOrigin feedOrigin_ = domain::AttentionFactOrigin::live;
  std::vector<domain::AttentionFact> attentionFacts_;
  std::vector<domain::AttentionIssue> attentionIssues_;
  std::vector<domain::ChatMessage> messages_;
  std::unordered_map<std::string, std::size_t> messageIndex_;  // id → first message with it
  std::vector<domain::ChatTurn> turns_;
  std::unordered_map<std::string, std::size_t> turnIndex_;  // id → the turn
  std::optional<std::size_t> current_;  // index in `messages_` of the open agent message
  std::optional<domain::ChatTurn> currentTurn_;
  std::optional<std::string> turnAnchor_;
  bool afterTurnEnd_ = false;
  HappySequence sequence_;
};

}  // namespace varn::happy
