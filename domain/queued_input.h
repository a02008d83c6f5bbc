#pragma once
// A message composed for one conversation that the host has not taken yet:
// text, attachments, annotations, origin, the reason it waits, and its
// progress. The thread store keeps each input in the JSON form below (dates
// as seconds since 2001) and finds the waiting ones by "state":"waiting".
//
// JSON: keys are the field names. "id", "key", "text", "origin",
// "attachments" (always an array), "reason", "enqueuedAt" and "state" are
// required; the optional fields are left out when absent and read as absent
// when missing or null; an empty "annotations" array reads as an empty list.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/conversation_annotation.h"
#include "domain/conversation_key.h"
#include "domain/input_attachment.h"
#include "domain/paseo_fork_attachment.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// Why an input waits.
VARN_ENUM(QueueReason, hostOffline, agentBusy, attachmentsPending, threadCreation, skillUnavailable)

// How far an input has got; only a `waiting` input can be edited, reordered,
// cancelled or picked.
VARN_ENUM(QueueItemState, waiting, dispatching, done, failed, canceled)

struct InputOriginDirect {
  static constexpr std::string_view kCaseName = "direct";
  friend bool operator==(const InputOriginDirect&, const InputOriginDirect&) { return true; }
};
struct InputOriginPrompt {
  static constexpr std::string_view kCaseName = "prompt";
  std::string templateID;
  friend bool operator==(const InputOriginPrompt& a, const InputOriginPrompt& b);
  template <class Self = InputOriginPrompt>
  static auto jsonFields() { return support::FieldTable{support::field("templateID", &Self::templateID)}; }
};
struct InputOriginSequenceStep {
  static constexpr std::string_view kCaseName = "sequenceStep";
  std::string sequenceID;
  std::int64_t stepIndex = 0;
  friend bool operator==(const InputOriginSequenceStep& a, const InputOriginSequenceStep& b);
  template <class Self = InputOriginSequenceStep>
  static auto jsonFields() {
    return support::FieldTable{support::field("sequenceID", &Self::sequenceID),
                               support::field("stepIndex", &Self::stepIndex)};
  }
};

// Where an input came from: typed, a prompt template, or a step of a prompt
// sequence. JSON: {"direct":{}}, {"prompt":{"templateID":…}},
// {"sequenceStep":{"sequenceID":…,"stepIndex":…}}.
using InputOrigin = std::variant<InputOriginDirect, InputOriginPrompt, InputOriginSequenceStep>;

struct QueuedInput {
  std::string id;
  ConversationKey key;
  std::string text;                               // without annotations
  std::optional<std::string> composerSourceText;  // the composer's text, shown in place of `text`
  std::optional<std::string> skillProjectID;
  InputOrigin origin = InputOriginDirect{};
  std::vector<InputAttachment> attachments;
  QueueReason reason = QueueReason::agentBusy;
  support::Date enqueuedAt;
  QueueItemState state = QueueItemState::waiting;
  std::optional<support::Date> submittedAt;
  std::optional<std::string> matchedMessageID;
  std::optional<AttentionSourceReference> answerTarget;  // the question or reply the input answers
  std::optional<std::vector<ConversationAnnotation>> annotations;
  std::optional<PaseoForkAttachment> forkAttachment;

  // A new input: not yet submitted nor matched; an empty annotation list is
  // stored as absent.
  static QueuedInput make(std::string id, ConversationKey key, std::string text,
                          std::optional<std::string> composerSourceText, std::optional<std::string> skillProjectID,
                          InputOrigin origin, std::vector<InputAttachment> attachments, QueueReason reason,
                          support::Date enqueuedAt, QueueItemState state,
                          std::optional<AttentionSourceReference> answerTarget,
                          std::optional<std::vector<ConversationAnnotation>> annotations,
                          std::optional<PaseoForkAttachment> forkAttachment);

  // The text that goes to the host: `text`, preceded by the annotation block
  // when there are annotations. Throws when the annotations cannot be written.
  std::string hostText() const;

  // Whether the input's own content could be submitted (the queue's submit rule).
  bool hasSubmittableContent() const;

  friend bool operator==(const QueuedInput& a, const QueuedInput& b);
  template <class S = QueuedInput>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("key", &S::key),
                               support::field("text", &S::text),
                               support::field("composerSourceText", &S::composerSourceText),
                               support::field("skillProjectID", &S::skillProjectID),
                               support::field("origin", &S::origin),
                               support::field("attachments", &S::attachments),
                               support::field("reason", &S::reason),
                               support::field("enqueuedAt", &S::enqueuedAt),
                               support::field("state", &S::state),
                               support::field("submittedAt", &S::submittedAt),
                               support::field("matchedMessageID", &S::matchedMessageID),
                               support::field("answerTarget", &S::answerTarget),
                               support::field("annotations", &S::annotations),
                               support::field("forkAttachment", &S::forkAttachment)};
  }
};

struct QueueAdmissionQueued {
  QueueReason reason = QueueReason::agentBusy;
  friend bool operator==(const QueueAdmissionQueued& a, const QueueAdmissionQueued& b) { return a.reason == b.reason; }
};
struct QueueAdmissionDispatchNow {
  friend bool operator==(const QueueAdmissionDispatchNow&, const QueueAdmissionDispatchNow&) { return true; }
};
// The answer of the admission rule: wait (and why), or go now.
using QueueAdmission = std::variant<QueueAdmissionQueued, QueueAdmissionDispatchNow>;

// The queue's policy: one input of a conversation at a time, in queue order,
// and waiting inputs go once the turn has ended. The queue rules always
// behave as this default describes.
struct QueuePolicy {
  bool serialPerConversation = true;
  bool drainOnTurnEnd = true;
  friend bool operator==(const QueuePolicy&, const QueuePolicy&) = default;
};

VARN_DECLARE_JSON(InputOrigin)
VARN_DECLARE_JSON(QueuedInput)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::InputOriginPrompt)
VARN_DOMAIN_HASH(varn::domain::InputOriginSequenceStep)
VARN_DOMAIN_HASH(varn::domain::QueuedInput)
