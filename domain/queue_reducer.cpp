/*
 * Decides what happens to queued inputs without keeping state: `admit` judges an input on entry,
 * `dispatchable` picks the next one later, and `matchingMessage` looks for a handed-over input in
 * the transcript. The first two share `isAttachmentReady`, so both apply one readiness rule.
 * Changes are made on copies, so a caller has to store the returned input or queue for them to
 * take effect. The capsule functions at the end turn a queue into ordered display items, and a
 * tapped item into an action.
 */
#include "domain/queue_reducer.h"

#include <algorithm>
#include <set>

#include "support/uuid.h"

#include "support/text.h"

namespace varn::domain {

namespace QueueReducer {

namespace {

// Text parts are joined with no separator, so a message split into "ab" and "c" compares equal to
// one holding "abc". Other parts add nothing.
std::string joinedText(const ChatMessage& message) {
  std::string text;
  for (const auto& part : message.parts) {
    if (const auto* t = part.asText()) text += t->content;
  }
  return text;
}

// Sorting makes the comparison independent of the order of the file parts; a repeated reference
// stays repeated and still counts.
std::vector<std::string> sortedFileRefs(const ChatMessage& message) {
  std::vector<std::string> refs;
  for (const auto& part : message.parts) {
    if (const auto* f = part.asFile()) refs.push_back(f->ref);
  }
  std::sort(refs.begin(), refs.end(), TextLess{});
  return refs;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end(), TextLess{});
  return texts;
}

// The two optional ids are tested for presence before they are read; one equal id out of the three
// is enough.
bool carriesID(const ChatMessage& m, std::string_view id) {
  return textEquals(m.id, id) || (m.sourceMessageID && textEquals(*m.sourceMessageID, id)) ||
         (m.clientMessageID && textEquals(*m.clientMessageID, id));
}

// The row the image journey wrote for this input, untouched by the host.
bool isUnchangedLocalRow(const ChatMessage& m, const QueuedInput& input) {
  // Each test below looks for a sign that the row differs from what was stored locally; one
  // difference makes it count as a real confirmation in `matchingMessage`.
  if (!textEquals(m.id, input.id)) return false;
  if (m.sourceMessageID || m.clientMessageID || m.position || m.version) return false;
  if (!input.submittedAt || m.createdAt != *input.submittedAt) return false;
  if (!textEquals(joinedText(m), input.text)) return false;
  // Only images are collected, under their outbox keys. A row whose file references differ from
  // these keys is no longer the local one.
  std::vector<std::string> outboxKeys;
  for (const auto& a : input.attachments) {
    if (a.kind == AttachmentKind::image) outboxKeys.push_back(a.outboxKey);
  }
  return valueEquals(sortedFileRefs(m), sorted(std::move(outboxKeys)));
}

bool isFinishedUserMessageOf(const ChatMessage& m, const QueuedInput& input, const TextSet& excluding) {
  return textEquals(m.agentID, input.key.agentID) && m.role == MessageRole::user && m.state == MessageState::done &&
         !excluding.contains(m.id);
}

}  // namespace

bool isAttachmentReady(const InputAttachment& attachment, const ConversationKey& key, bool inlineEnabled) {
  if (!attachment.isValidForSubmission()) return false;
  // An uploaded attachment not prepared by reference for `key` is still ready when inline sending
  // is on. States other than uploaded and staged are never ready.
  if (attachment.state == InputAttachmentState::uploaded) {
    return attachment.isPrepared(key, ImageTransport::uploadedReference) || inlineEnabled;
  }
  return attachment.state == InputAttachmentState::staged && inlineEnabled;
}

QueueAdmission admit(bool hostOnline, bool turnActive, const std::vector<InputAttachment>& attachments,
                     const ConversationKey& key, bool inlineEnabled) {
  // The order of the tests picks the reason reported: with the host offline and a turn running,
  // the answer is `hostOffline`.
  if (!hostOnline) return QueueAdmissionQueued{QueueReason::hostOffline};
  if (turnActive) return QueueAdmissionQueued{QueueReason::agentBusy};
  for (const auto& attachment : attachments) {
    if (!isAttachmentReady(attachment, key, inlineEnabled)) return QueueAdmissionQueued{QueueReason::attachmentsPending};
  }
  return QueueAdmissionDispatchNow{};
}

std::optional<QueuedInput> dispatchable(const std::vector<QueuedInput>& queue, bool hostOnline, bool turnActive,
                                        bool inlineEnabled) {
  if (!hostOnline || turnActive) return std::nullopt;
  // Inputs in other states are stepped over, so a failed or canceled one at the front does not
  // block the queue.
  const auto first = std::find_if(queue.begin(), queue.end(),
                                  [](const QueuedInput& input) { return input.state == QueueItemState::waiting; });
  if (first == queue.end() || first->reason == QueueReason::skillUnavailable) return std::nullopt;
  for (const auto& attachment : first->attachments) {
    if (!isAttachmentReady(attachment, first->key, inlineEnabled)) return std::nullopt;
  }
  return *first;
}

// Unlike `edit` and `cancel`, this accepts an input in any state, so a dispatching or failed one
// can return to waiting.
QueuedInput requeue(const QueuedInput& input, QueueReason reason) {
  QueuedInput copy = input;
  copy.reason = reason;
  copy.state = QueueItemState::waiting;
  return copy;
}

std::optional<QueuedInput> edit(const QueuedInput& input, std::string text,
                                const std::optional<std::vector<InputAttachment>>& attachments) {
  if (input.state != QueueItemState::waiting) return std::nullopt;
  QueuedInput copy = input;
  copy.text = std::move(text);
  // `project` prefers the composer text over `text`, so keeping it would leave the capsule showing
  // the wording from before the edit.
  copy.composerSourceText.reset();
  // `dispatchable` refuses `skillUnavailable` outright; without a new reason the edited input
  // would stay stuck and hold back those behind it.
  if (copy.reason == QueueReason::skillUnavailable) copy.reason = QueueReason::agentBusy;
  // An absent list keeps the present attachments, while an empty one removes them all.
  if (attachments) copy.attachments = *attachments;
  return copy;
}

std::optional<QueuedInput> cancel(const QueuedInput& input) {
  if (input.state != QueueItemState::waiting) return std::nullopt;
  QueuedInput copy = input;
  copy.state = QueueItemState::canceled;
  return copy;
}

std::optional<std::vector<QueuedInput>> move(const std::vector<QueuedInput>& queue, std::string_view moving,
                                             std::int64_t to) {
  // Remembers which queue slots hold waiting inputs, so that the reordered ones can be written
  // back into just those slots.
  std::vector<std::size_t> positions;
  std::vector<QueuedInput> waiting;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (queue[i].state != QueueItemState::waiting) continue;
    positions.push_back(i);
    waiting.push_back(queue[i]);
  }
  const auto found =
      std::find_if(waiting.begin(), waiting.end(), [&](const QueuedInput& input) { return textEquals(input.id, moving); });
  if (found == waiting.end()) return std::nullopt;
  // `to` counts waiting inputs only and must name an existing place; with three waiting, 0 to 2
  // are accepted.
  if (to < 0 || to >= static_cast<std::int64_t>(waiting.size())) return std::nullopt;
  QueuedInput item = std::move(*found);
  // `to` is the index after removal. Moving A to 2 in A, B, C leaves B, C and then gives B, C, A;
  // an index equal to the shortened size inserts at the end.
  waiting.erase(found);
  waiting.insert(waiting.begin() + to, std::move(item));
  std::vector<QueuedInput> result = queue;
  for (std::size_t i = 0; i < positions.size(); ++i) result[positions[i]] = std::move(waiting[i]);
  return result;
}

bool canSubmit(std::string_view text, const std::vector<InputAttachment>& attachments,
               const std::vector<ConversationAnnotation>& annotations) {
  if (attachments.size() > kMaxAttachments) return false;
  TextSet attachmentIDs;
  for (const auto& a : attachments) {
    // `insert` reports false in `second` when the id is already in the set, which is how
    // duplicates are found.
    if (!attachmentIDs.insert(a.id).second) return false;
  }
  if (!std::all_of(attachments.begin(), attachments.end(),
                   [](const InputAttachment& a) { return a.isValidForSubmission(); })) {
    return false;
  }
  std::set<support::Uuid> annotationIDs;
  for (const auto& annotation : annotations) {
    if (!annotationIDs.insert(annotation.id).second) return false;
    if (support::isBlank(annotation.selectedText)) return false;
  }
  return !support::isBlank(text) || !attachments.empty() || !annotations.empty();
}

std::optional<ChatMessage> matchingMessage(const QueuedInput& input, const std::vector<ChatMessage>& messages,
                                           const TextSet& excluding) {
  // Without a hand-over time there is nothing to confirm, even if a message carries the id.
  if (!input.submittedAt) return std::nullopt;
  // The id pass runs over all messages before content is considered, so an id match wins over an
  // earlier message with equal text.
  for (const auto& m : messages) {
    if (isFinishedUserMessageOf(m, input, excluding) && carriesID(m, input.id) && !isUnchangedLocalRow(m, input)) {
      return m;
    }
  }
  // A failed input, or one with a fork attachment, can be confirmed by id only, never by similar
  // content.
  if (input.state == QueueItemState::failed || input.forkAttachment) return std::nullopt;

  std::string hostText;
  // Annotations that cannot be encoded leave no text to compare, so the exception becomes "no
  // match" instead of reaching the caller.
  try {
    hostText = input.hostText();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<std::string> remoteRefs;
  for (const auto& a : input.attachments) {
    if (a.remoteRef) remoteRefs.push_back(*a.remoteRef);
  }
  remoteRefs = sorted(std::move(remoteRefs));
  const double submitted = input.submittedAt->secondsSince2001;
  const ChatMessage* candidate = nullptr;
  for (const auto& m : messages) {
    if (!isFinishedUserMessageOf(m, input, excluding)) continue;
    const double created = m.createdAt.secondsSince2001;
    // Both ends are inclusive: for a hand-over at 1000, creation times from 995 to 1300 pass.
    if (created < submitted - kMatchLeadSeconds || created > submitted + kMatchWindowSeconds) continue;
    if (!textEquals(joinedText(m), hostText)) continue;
    if (!valueEquals(sortedFileRefs(m), remoteRefs)) continue;
    if (candidate) return std::nullopt;  // two candidates: ambiguous
    candidate = &m;
  }
  if (!candidate) return std::nullopt;
  return *candidate;
}

}  // namespace QueueReducer

namespace QueueCapsules {

// Sorts pointers into `queue` rather than copies of the inputs; they stay valid because the queue
// is not changed here.
std::vector<QueueCapsule> project(const std::vector<QueuedInput>& queue) {
  std::vector<const QueuedInput*> ordered;
  for (const auto& input : queue) ordered.push_back(&input);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const QueuedInput* a, const QueuedInput* b) { return a->enqueuedAt < b->enqueuedAt; });
  std::vector<QueueCapsule> capsules;
  for (const auto* input : ordered) {
    QueueCapsule::Kind kind;
    switch (input->state) {
      case QueueItemState::waiting: kind = QueueCapsule::Kind::waiting; break;
      case QueueItemState::dispatching: kind = QueueCapsule::Kind::dispatching; break;
      case QueueItemState::failed: kind = QueueCapsule::Kind::failed; break;
      // `continue` acts on the surrounding loop, so done and canceled inputs get no capsule.
      default: continue;
    }
    capsules.push_back(QueueCapsule{input->id, input->composerSourceText.value_or(input->text), input->attachments,
                                    input->annotations.value_or(std::vector<ConversationAnnotation>{}), kind});
  }
  return capsules;
}

QueueCapsuleTap tap(const QueueCapsule& capsule) {
  switch (capsule.kind) {
    case QueueCapsule::Kind::waiting: return QueueCapsuleRecall{capsule.id, capsule.text};
    case QueueCapsule::Kind::failed: return QueueCapsuleReloadFailed{capsule.id, capsule.text};
    // Leaves the switch for the shared return below, which carries no id or text because a
    // dispatching input can be neither recalled nor reloaded.
    case QueueCapsule::Kind::dispatching: break;
  }
  return QueueCapsuleExplainDispatching{};
}

}  // namespace QueueCapsules

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(QueueCapsuleReloadFailed)
VARN_DOMAIN_DEFINE_EQUALS(QueueCapsule)
VARN_DOMAIN_DEFINE_EQUALS(QueueCapsuleRecall)

}  // namespace varn::domain
