/*
 * Defines the construction, copying, equality and JSON conversion that the record types only
 * declare in their header. The records hold no shared state: constructors take their arguments by
 * value and move them into the members, and comparisons read both sides without changing them.
 * Each equality lists its fields by hand, so a new field is ignored by == until it is added here.
 * For UnacceptedInput a new field also needs an entry in jsonFields, or it will not be written to
 * the stored document.
 */
#include "session/session_records.h"

#include "support/json_hooks_impl.h"

namespace varn::session {

TimelineSlice::TimelineSlice() = default;
// Leaves the window empty, with no older cursor and isLive true from the default in the header; a
// caller wanting a window that is not live uses the longer constructor or sets the flag.
TimelineSlice::TimelineSlice(domain::ConversationKey key) : key(std::move(key)) {}
TimelineSlice::TimelineSlice(domain::ConversationKey key, std::vector<domain::ChatMessage> messages,
                             std::vector<domain::ChatTurn> turns, std::optional<domain::TimelineCursor> nextOlder,
                             bool isLive)
    : key(std::move(key)),
      messages(std::move(messages)),
      turns(std::move(turns)),
      nextOlder(std::move(nextOlder)),
      isLive(isLive) {}
TimelineSlice::TimelineSlice(const TimelineSlice&) = default;
// Moving leaves the source's nextOlder engaged if it was, since a moved-from std::optional keeps
// its state, and isLive is merely copied. Do not read a moved-from slice as an empty one. The
// noexcept lets std::vector move slices when it grows; an exception from a member's move would end
// the program.
TimelineSlice::TimelineSlice(TimelineSlice&&) noexcept = default;
TimelineSlice& TimelineSlice::operator=(const TimelineSlice&) = default;
TimelineSlice& TimelineSlice::operator=(TimelineSlice&&) noexcept = default;
TimelineSlice::~TimelineSlice() = default;
bool operator==(const TimelineSlice& a, const TimelineSlice& b) {
  return a.key == b.key && a.messages == b.messages && a.turns == b.turns && a.nextOlder == b.nextOlder &&
         a.isLive == b.isLive;
}

// Anchors compare by alternative first: Before "m1" and Around "m1" differ, while two Tail anchors
// are equal.
bool operator==(const TimelineQuery& a, const TimelineQuery& b) { return a.key == b.key && a.anchor == b.anchor; }

// Goes beyond the identity given by id(): two rows for the same thread are unequal as soon as the
// preview, the unread count or a flag differs.
bool operator==(const ConversationOverview& a, const ConversationOverview& b) {
  return a.key == b.key && a.title == b.title && a.status == b.status &&
         a.lastMessagePreview == b.lastMessagePreview && a.lastActivityAt == b.lastActivityAt &&
         a.unreadCount == b.unreadCount && a.isArchived == b.isArchived && a.isPinned == b.isPinned &&
         a.isMarkedUnread == b.isMarkedUnread;
}

bool operator==(const ConversationOrganizationState& a, const ConversationOrganizationState& b) {
  return a.isPinned == b.isPinned && a.isArchived == b.isArchived && a.titleOverride == b.titleOverride;
}

// An absent hostID equals only another absent one, even where a filter naming the sole host would
// select the same threads.
bool operator==(const SessionFilter& a, const SessionFilter& b) {
  return a.archivedFilter == b.archivedFilter && a.hostID == b.hostID;
}

// The maps must hold the same scopes and values: {"a": 5} and {"a": 5, "b": 0} are different
// markers.
bool operator==(const ReadMarker& a, const ReadMarker& b) {
  return a.key == b.key && a.anchors == b.anchors && a.lastReadAt == b.lastReadAt;
}

ComposerDraft::ComposerDraft() = default;
// Attachments and annotations are plain vectors here, so an empty list stays an empty list, unlike
// the annotations of UnacceptedInput.
ComposerDraft::ComposerDraft(domain::ConversationKey key, std::string text,
                             std::vector<domain::InputAttachment> attachments, support::Date updatedAt,
                             std::string revision, std::optional<domain::AttentionSourceReference> answerTarget,
                             std::vector<domain::ConversationAnnotation> annotations)
    : key(std::move(key)),
      text(std::move(text)),
      attachments(std::move(attachments)),
      updatedAt(updatedAt),
      revision(std::move(revision)),
      answerTarget(std::move(answerTarget)),
      annotations(std::move(annotations)) {}
ComposerDraft::ComposerDraft(const ComposerDraft&) = default;
ComposerDraft::ComposerDraft(ComposerDraft&&) noexcept = default;
ComposerDraft& ComposerDraft::operator=(const ComposerDraft&) = default;
ComposerDraft& ComposerDraft::operator=(ComposerDraft&&) noexcept = default;
ComposerDraft::~ComposerDraft() = default;
// Includes updatedAt and revision, so the same text under a new revision is a different draft.
bool operator==(const ComposerDraft& a, const ComposerDraft& b) {
  return a.key == b.key && a.text == b.text && a.attachments == b.attachments && a.updatedAt == b.updatedAt &&
         a.revision == b.revision && a.answerTarget == b.answerTarget && a.annotations == b.annotations;
}

UnacceptedInput::UnacceptedInput() = default;
UnacceptedInput::UnacceptedInput(std::string id, domain::ConversationKey key, std::string text,
                                 std::vector<domain::InputAttachment> attachments, support::Date createdAt,
                                 std::optional<domain::AttentionSourceReference> answerTarget,
                                 std::optional<std::string> draftRevision,
                                 std::optional<PlanReference> planReference,
                                 std::vector<domain::ConversationAnnotation> annotations)
    : id(std::move(id)),
      key(std::move(key)),
      text(std::move(text)),
      attachments(std::move(attachments)),
      createdAt(createdAt),
      answerTarget(std::move(answerTarget)),
      draftRevision(std::move(draftRevision)),
      planReference(std::move(planReference)) {
  // The parameter hides the member of the same name in the body, so this-> is needed; without it
  // the vector would be moved onto itself. The optional is engaged only for a non-empty list,
  // whereas attachments is engaged by the initialiser even when the list is empty.
  if (!annotations.empty()) this->annotations = std::move(annotations);
}
UnacceptedInput::UnacceptedInput(const UnacceptedInput&) = default;
UnacceptedInput::UnacceptedInput(UnacceptedInput&&) noexcept = default;
UnacceptedInput& UnacceptedInput::operator=(const UnacceptedInput&) = default;
UnacceptedInput& UnacceptedInput::operator=(UnacceptedInput&&) noexcept = default;
UnacceptedInput::~UnacceptedInput() = default;
// An absent list and an engaged empty one are unequal. An input built with no attachments
// therefore differs from one read from a document without that member, even if the rest matches.
bool operator==(const UnacceptedInput& a, const UnacceptedInput& b) {
  return a.id == b.id && a.key == b.key && a.text == b.text && a.attachments == b.attachments &&
         a.createdAt == b.createdAt && a.answerTarget == b.answerTarget && a.draftRevision == b.draftRevision &&
         a.planReference == b.planReference && a.annotations == b.annotations;
}

// Supplies the definitions for VARN_DECLARE_JSON in the header, working from the jsonFields table;
// this is what json_hooks_impl.h is included for.
VARN_DEFINE_FIELDS_JSON(UnacceptedInput)

bool operator==(const PendingCommandRecord& a, const PendingCommandRecord& b) {
  return a.commandID == b.commandID && a.conversationKey == b.conversationKey && a.summary == b.summary &&
         a.submittedAt == b.submittedAt;
}

// Compares the whole message, not just the id that id() returns, so a hit whose message was edited
// is unequal to the earlier one.
bool operator==(const ConversationSearchHit& a, const ConversationSearchHit& b) {
  return a.message == b.message && a.key == b.key && a.snippet == b.snippet;
}

bool operator==(const MessageHit& a, const MessageHit& b) {
  return a.messageID == b.messageID && a.text == b.text && a.occurredAt == b.occurredAt;
}

}  // namespace varn::session
