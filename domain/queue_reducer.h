#pragma once
// A conversation's input queue, as rules: may a new input go to the host
// now, or must it wait (and for what reason); which waiting input is next;
// editing, reordering, cancelling and putting back a waiting input; whether
// composed content can be submitted at all; which transcript message
// confirms a handed-over input. `QueueCapsules` makes from a queue the
// capsules the conversation screen draws. All operations are pure (arguments
// stay untouched); a refusal is an absent result, not an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/chat_message.h"
#include "domain/conversation_annotation.h"
#include "domain/input_attachment.h"
#include "domain/queued_input.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"

namespace varn::domain {

namespace QueueReducer {

// Most attachments one input may carry.
inline constexpr std::size_t kMaxAttachments = 4;
// The content pass accepts messages made from 5 seconds before to 300 seconds
// after the input was handed over.
inline constexpr double kMatchLeadSeconds = 5;
inline constexpr double kMatchWindowSeconds = 300;

// Wait while the host is offline or a turn runs, or while an attachment is not
// ready for this conversation; else go now.
QueueAdmission admit(bool hostOnline, bool turnActive, const std::vector<InputAttachment>& attachments,
                     const ConversationKey& key, bool inlineEnabled);

// A valid attachment that is uploaded and prepared for this conversation by
// reference (or inline sending is on), or staged with inline sending on.
bool isAttachmentReady(const InputAttachment& attachment, const ConversationKey& key, bool inlineEnabled);

// The first waiting input, when it may go now: the host is online, no turn
// runs, it does not wait for a skill and its attachments are ready. A waiting
// input that is not ready holds back every input behind it.
std::optional<QueuedInput> dispatchable(const std::vector<QueuedInput>& queue, bool hostOnline, bool turnActive,
                                        bool inlineEnabled);

// The input waiting again with `reason`; every other field kept.
QueuedInput requeue(const QueuedInput& input, QueueReason reason);

// A waiting input with new text (and attachments, when given); a skill it
// waited for no longer holds it (`skillUnavailable` becomes `agentBusy`).
std::optional<QueuedInput> edit(const QueuedInput& input, std::string text,
                                const std::optional<std::vector<InputAttachment>>& attachments);

std::optional<QueuedInput> cancel(const QueuedInput& input);

// The waiting input `moving` put at index `to` among the waiting inputs; other
// inputs keep their places.
std::optional<std::vector<QueuedInput>> move(const std::vector<QueuedInput>& queue, std::string_view moving,
                                             std::int64_t to);

// At most 4 attachments with distinct ids, each valid; annotations with
// distinct ids and non-blank selected text; and something to send: non-blank
// text, an attachment or an annotation.
bool canSubmit(std::string_view text, const std::vector<InputAttachment>& attachments,
               const std::vector<ConversationAnnotation>& annotations);

// The transcript message that confirms a handed-over input: one carrying the
// input's id, else the one finished user message of the agent, made around
// the hand-over, whose text is the host text and whose files are the input's
// uploads. Messages listed in `excluding` never match.
std::optional<ChatMessage> matchingMessage(const QueuedInput& input, const std::vector<ChatMessage>& messages,
                                           const TextSet& excluding);

}  // namespace QueueReducer

// One capsule of the queue; identified by `id` (the input's).
struct QueueCapsule {
  enum class Kind { waiting, dispatching, failed };
  VARN_ENUM_NAMES_IN_CLASS(Kind, waiting, dispatching, failed)

  std::string id;
  std::string text;
  std::vector<InputAttachment> attachments;
  std::vector<ConversationAnnotation> annotations;
  Kind kind = Kind::waiting;

  friend bool operator==(const QueueCapsule& a, const QueueCapsule& b);
  template <class S = QueueCapsule>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("text", &S::text),
                               support::field("attachments", &S::attachments), support::field("annotations", &S::annotations),
                               support::field("kind", &S::kind)};
  }
};

struct QueueCapsuleRecall {
  std::string id;
  std::string text;
  friend bool operator==(const QueueCapsuleRecall& a, const QueueCapsuleRecall& b);
  template <class Self = QueueCapsuleRecall>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id), support::field("text", &Self::text)};
  }
};
struct QueueCapsuleReloadFailed {
  std::string id;
  std::string text;
  friend bool operator==(const QueueCapsuleReloadFailed& a, const QueueCapsuleReloadFailed& b);
  template <class Self = QueueCapsuleReloadFailed>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("text", &Self::text)};
  }
};
struct QueueCapsuleExplainDispatching {
  friend bool operator==(const QueueCapsuleExplainDispatching&, const QueueCapsuleExplainDispatching&) { return true; }
};
// What a tap on a capsule asks the screen to do.
using QueueCapsuleTap = std::variant<QueueCapsuleRecall, QueueCapsuleReloadFailed, QueueCapsuleExplainDispatching>;

namespace QueueCapsules {

inline constexpr bool mountsDrawer = false;
inline constexpr bool mountsQueuedChip = false;

// One capsule per waiting, dispatching or failed input, earliest queued first
// (equal times keep queue order), showing the composer's text when known.
std::vector<QueueCapsule> project(const std::vector<QueuedInput>& queue);

QueueCapsuleTap tap(const QueueCapsule& capsule);

}  // namespace QueueCapsules

}  // namespace varn::domain
