/*
 * Builds queued inputs and derives from their raw fields what other code needs: the text for the
 * host and the verdict on whether the content may be submitted. Both treat absent annotations as
 * an empty list, and the verdict is left to the queue's own rule.
 */
#include "domain/queued_input.h"

#include "domain/queue_reducer.h"
#include "support/json_hooks_impl.h"

namespace varn::domain {

// `submittedAt` and `matchedMessageID` are not parameters and stay absent; until the former is
// set, `QueueReducer::matchingMessage` finds nothing for the input.
QueuedInput QueuedInput::make(std::string id, ConversationKey key, std::string text,
                              std::optional<std::string> composerSourceText, std::optional<std::string> skillProjectID,
                              InputOrigin origin, std::vector<InputAttachment> attachments, QueueReason reason,
                              support::Date enqueuedAt, QueueItemState state,
                              std::optional<AttentionSourceReference> answerTarget,
                              std::optional<std::vector<ConversationAnnotation>> annotations,
                              std::optional<PaseoForkAttachment> forkAttachment) {
  QueuedInput input;
  input.id = std::move(id);
  input.key = std::move(key);
  input.text = std::move(text);
  input.composerSourceText = std::move(composerSourceText);
  input.skillProjectID = std::move(skillProjectID);
  input.origin = std::move(origin);
  input.attachments = std::move(attachments);
  input.reason = reason;
  input.enqueuedAt = enqueuedAt;
  input.state = state;
  input.answerTarget = std::move(answerTarget);
  // With an empty list dropped, "no annotations" has one form in new inputs, whether the caller
  // passed nothing or an empty list.
  if (annotations && !annotations->empty()) input.annotations = std::move(annotations);
  input.forkAttachment = std::move(forkAttachment);
  return input;
}

std::string QueuedInput::hostText() const {
  // A lasting empty list lets the conditional below yield a reference in both cases, so the
  // annotations are not copied to make the choice.
  static const std::vector<ConversationAnnotation> kNone;
  return DodivAnnotationPrompt::encode(text, annotations ? *annotations : kNone);
}

bool QueuedInput::hasSubmittableContent() const {
  static const std::vector<ConversationAnnotation> kNone;
  // Passes the raw `text`, not `hostText()`, so blank text is still seen as blank and an encoding
  // failure cannot throw here.
  return QueueReducer::canSubmit(text, attachments, annotations ? *annotations : kNone);
}

VARN_DEFINE_VARIANT_JSON(InputOrigin)
VARN_DEFINE_FIELDS_JSON(QueuedInput)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(InputOriginSequenceStep)
VARN_DOMAIN_DEFINE_EQUALS(InputOriginPrompt)
VARN_DOMAIN_DEFINE_EQUALS(QueuedInput)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::InputOriginPrompt)
VARN_DOMAIN_DEFINE_HASH(varn::domain::InputOriginSequenceStep)
VARN_DOMAIN_DEFINE_HASH(varn::domain::QueuedInput)
