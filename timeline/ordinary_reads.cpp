// What counts as read on screen, which attention records failed to save as
// seen, and whether a permission request belongs at a transcript message.

#include <map>

#include "domain/chat_message.h"
#include "domain/permission_request.h"
#include "session/attention_ledger.h"
#include "timeline/conversation_presentation_context.h"

namespace varn::timeline {

// A frame counts only while the context is active and the generation passed in equals the visible
// one, so a frame measured for an earlier screenful is not held against the present viewport. An
// empty frame or viewport is refused before the overlap test, whatever their positions.
bool ConversationPresentationContext::isReadable(const Rect& frame, const Rect& viewport,
                                                 const Generation& generation) const {
  if (!isActive_ || !(generation == visibleGeneration_)) return false;
  if (frame.isEmpty() || viewport.isEmpty()) return false;
  return frame.meets(viewport);
}

// A message may have several readable frames, and one that meets the viewport is enough. An id
// with no registered frames is simply not readable.
bool ConversationPresentationContext::isMessageReadable(const std::string& messageID,
                                                        const Generation& generation) const {
  const auto frames = readableFrames_.find(messageID);
  if (frames == readableFrames_.end()) return false;
  for (const Rect& frame : frames->second) {
    if (isReadable(frame, viewport_, generation)) return true;
  }
  return false;
}

// Yields at most one message per position scope: the readable one with the highest position value.
// If one scope has values 3, 7 and 5 on screen, only the message at 7 is returned. The targets
// come out in scope order, not in screen order, because they are collected in an ordered map.
std::vector<domain::ChatMessage> ConversationPresentationContext::ordinaryReadTargets(
    const Generation& generation,
    const std::function<std::optional<domain::ChatMessage>(const std::string&)>& message) const {
  // Nothing counts as read while a restoration moves the list, nor in a
  // layout that was not a real layout pass of this screenful.
  if (!isActive_ || !(generation == visibleGeneration_) || ordinaryReadGeometryGeneration_ != generation ||
      readingRestoreInFlight_) {
    return {};
  }
  std::map<std::string, domain::ChatMessage> furthest;  // by position scope
  for (const auto& [id, frames] : readableFrames_) {
    if (!isMessageReadable(id, generation)) continue;
    std::optional<domain::ChatMessage> read = message(id);
    // The lookup may find nothing or hand back a message under another id. Both are skipped, so a
    // target is always a message whose own frames were on screen.
    if (!read || read->id != id) continue;
    // Only this conversation's agent messages can be targets, and without a position there is
    // nothing to compare or to file the message under.
    if (read->agentID != key_.agentID || read->role != domain::MessageRole::agent || !read->position) continue;
    const auto held = furthest.find(read->position->scope);
    // On equal values the message already held stays.
    if (held != furthest.end() && held->second.position && held->second.position->value >= read->position->value) {
      continue;
    }
    // The scope is copied out first because the message that owns it is moved from in the next
    // statement.
    const std::string scope = read->position->scope;
    furthest.insert_or_assign(scope, std::move(*read));
  }
  std::vector<domain::ChatMessage> targets;
  targets.reserve(furthest.size());
  for (auto& [scope, target] : furthest) targets.push_back(std::move(target));
  return targets;
}

// Updates one source and leaves the other entries alone. It notifies even when the set did not
// change, for instance on a second failure of the same source, unlike setVisibilitySaveErrors,
// which stays quiet for an equal set.
void ConversationPresentationContext::recordVisibilitySaveResult(const domain::AttentionSourceReference& source,
                                                                 bool succeeded) {
  if (succeeded) {
    visibilitySaveErrors_.erase(source);
  } else {
    visibilitySaveErrors_.insert(source);
  }
  notify(Member::visibilitySaveErrors);
}

void ConversationPresentationContext::setVisibilitySaveErrors(std::unordered_set<domain::AttentionSourceReference> errors) {
  if (errors == visibilitySaveErrors_) return;
  visibilitySaveErrors_ = std::move(errors);
  notify(Member::visibilitySaveErrors);
}

namespace {

// The source is this request's approval, in its own conversation.
bool approvalOf(const domain::PermissionRequest& request,
                const std::optional<domain::AttentionSourceReference>& source) {
  // A missing source matches nothing, so callers may dereference the source once this has returned
  // true. The source's generation is not compared here; permissionIsAssociated does that itself.
  return source && source->id.kind == domain::AttentionKind::approval && source->id.objectID == request.id &&
         source->id.key.agentID == request.agentID;
}

// The permission target of a reason whose fact still claims the user: current,
// unresolved, uncredited and about this source.
const domain::AttentionTargetPermission* openPermissionTarget(const session::AttentionReason& reason,
                                                              const domain::AttentionSourceReference& source) {
  const domain::AttentionFact& fact = reason.fact;
  if (!(fact.source == source) || fact.validity != domain::AttentionFactValidity::current || fact.resolution ||
      reason.credential) {
    return nullptr;
  }
  // Also null when the fact targets something other than a permission. The pointer reaches into
  // the reason, so it is valid only as long as that reason is.
  return std::get_if<domain::AttentionTargetPermission>(&fact.target);
}

}  // namespace

bool ConversationPresentationContext::permissionIsAssociated(
    const domain::PermissionRequest& request, const std::optional<domain::AttentionSourceReference>& source,
    const std::vector<session::AttentionReason>& reasons, const domain::ChatMessage& message) {
  if (message.agentID != request.agentID || !approvalOf(request, source)) return false;
  for (const session::AttentionReason& reason : reasons) {
    const domain::AttentionTargetPermission* target = openPermissionTarget(reason, *source);
    if (!target || !target->message) continue;
    const domain::AttentionMessageTarget& at = *target->message;
    // The id alone is not enough: a target made for version 2 does not match the same message at
    // version 3, and a message without a version never matches. The generation must be the
    // source's as well.
    if (at.messageID == message.id && message.version && at.version == *message.version &&
        at.generation == source->id.generation) {
      return true;
    }
  }
  return false;
}

// True when an open target names no message at all. False does not mean that the request belongs
// to some message: with no open reason, both this and permissionIsAssociated are false.
bool ConversationPresentationContext::permissionIsUnanchored(
    const domain::PermissionRequest& request, const std::optional<domain::AttentionSourceReference>& source,
    const std::vector<session::AttentionReason>& reasons) {
  if (!approvalOf(request, source)) return false;
  for (const session::AttentionReason& reason : reasons) {
    const domain::AttentionTargetPermission* target = openPermissionTarget(reason, *source);
    if (target && !target->message) return true;
  }
  return false;
}

}  // namespace varn::timeline
