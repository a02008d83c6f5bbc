/*
 * Counts reply slots in a state the caller owns, and builds journal keys from length-prefixed
 * parts. reserveReply and releaseReply take no lock, so the caller holds the attachment's lock
 * around each call. Every grant needs one release, with the kind chosen from the returned
 * admission rather than the kind requested.
 */
#include "connector/model/work_records.h"

namespace varn::connector {

bool operator==(const AgentModelAttachmentState& a, const AgentModelAttachmentState& b) = default;

ReplyAdmission reserveReply(AgentModelAttachmentState& state, ReplyKind kind) {
  if (!state.active) return ReplyAdmission::inactive;
  switch (kind) {
    case ReplyKind::ordinary:
      if (state.replies >= AgentModelAttachmentState::maximumReplies) return ReplyAdmission::full;
      ++state.replies;
      return ReplyAdmission::admitted;
    case ReplyKind::hello:
      if (state.helloPending) return ReplyAdmission::full;
      state.helloPending = true;
      return ReplyAdmission::helloSlot;
    case ReplyKind::busy:
      // With 15 replies in use, a busy reply raises the count to 16 and is released as ordinary;
      // releasing it as busy would leave the count at 16. With 16 in use it takes the overflow
      // slot, and a second one gets full.
      if (state.replies < AgentModelAttachmentState::maximumReplies) {
        ++state.replies;
        return ReplyAdmission::admitted;
      }
      if (state.busyPending) return ReplyAdmission::full;
      state.busyPending = true;
      return ReplyAdmission::busySlot;
    case ReplyKind::operation:
      if (state.operationReplies >= AgentModelAttachmentState::maximumOperationReplies) return ReplyAdmission::full;
      ++state.operationReplies;
      return ReplyAdmission::operationSlot;
  }
  return ReplyAdmission::full;
}

void releaseReply(AgentModelAttachmentState& state, ReplyKind kind) {
  // Does not look at active, so slots granted before the attachment ended can still be given back.
  switch (kind) {
    case ReplyKind::ordinary:
      if (state.replies > 0) --state.replies;
      break;
    case ReplyKind::hello: state.helloPending = false; break;
    case ReplyKind::busy: state.busyPending = false; break;
    case ReplyKind::operation:
      if (state.operationReplies > 0) --state.operationReplies;
      break;
  }
}

bool operator==(const GitDownlinkTrace& a, const GitDownlinkTrace& b) = default;
bool operator==(const GitNoticeScope& a, const GitNoticeScope& b) = default;

IrohProjectCatalogUnavailable::IrohProjectCatalogUnavailable()
    : support::Error(IrohProjectCatalogError::irohProjectCatalogUnavailable) {}

namespace {

void appendLengthPrefixed(std::string& key, std::string_view part) {
  key.append(std::to_string(part.size())).push_back(':');
  key.append(part);
}

}  // namespace

std::string irohApprovalJournalKey(const domain::AttentionSourceReference& reference) {
  std::string key = "approval:";
  appendLengthPrefixed(key, reference.id.key.agentID);
  appendLengthPrefixed(key, reference.id.objectID);
  appendLengthPrefixed(key, reference.id.generation);
  return key;
}

std::string irohQuestionFenceKey(std::string_view journalKey, std::string_view device,
                                 const support::Uuid& operationID) {
  std::string key = "question-fence:";
  // The journal key goes in as one part, so its inner colons cannot shift a boundary:
  // approval:2:a15:req-71:g is written with the prefix 23:.
  appendLengthPrefixed(key, journalKey);
  appendLengthPrefixed(key, device);
  appendLengthPrefixed(key, operationID.text());
  return key;
}

}  // namespace varn::connector
