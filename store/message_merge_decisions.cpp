/*
 * Decides by version first and content second whether an incoming message copy replaces the stored
 * one. The functions share no state. The view's copies of one id are first reduced to one winner,
 * which is then compared with the stored message. Within one scope the larger value wins, and
 * equal values need equal content or one of a few tolerated differences. Without a common scope, a
 * presentation refresh or a fresh read has to justify the replacement.
 */
#include "store/message_merge_decisions.h"

#include <algorithm>

#include "domain/chat_turn.h"
#include "store/tool_call_folding.h"

namespace varn::store::TolmRules {

namespace {

bool isSettled(MessageState state) {
  return state == MessageState::done || state == MessageState::failed || state == MessageState::cancelled;
}

// False when either coordinate is absent, so two messages without a version are incomparable, not
// equal. A true result lets callers dereference both.
bool sameScope(const std::optional<TranscriptCoordinate>& a, const std::optional<TranscriptCoordinate>& b) {
  return a && b && textEquals(a->scope, b->scope);
}

MergeDecision acceptRefreshOr(const ChatMessage& current, const ChatMessage& candidate, MergeDecision otherwise) {
  if (auto refreshed = toolPresentationRefresh(current, candidate, false)) {
    return merge_decision::Accept{std::move(*refreshed)};
  }
  return otherwise;
}

}  // namespace

// The result describes `second` as seen from `first`: values 3 and 5 give `newer`, 5 and 3 give
// `older`.
VersionOrder compare(const std::optional<TranscriptCoordinate>& first,
                     const std::optional<TranscriptCoordinate>& second) {
  if (!sameScope(first, second)) return VersionOrder::incomparable;
  if (first->value < second->value) return VersionOrder::newer;
  if (second->value < first->value) return VersionOrder::older;
  return VersionOrder::equal;
}

// Versions 1 then 3 leave 3 as the winner. A following copy must then carry more than 3 in that
// scope or equal the winner, or the id has no winner at all.
const ChatMessage* inBatchWinnerAmong(const std::vector<const ChatMessage*>& copies) {
  if (copies.empty()) return nullptr;
  const ChatMessage* winner = copies.front();
  for (std::size_t i = 1; i < copies.size(); ++i) {
    const ChatMessage& copy = *copies[i];
    if (sameScope(winner->version, copy.version) && winner->version->value < copy.version->value) {
      winner = &copy;
    } else if (!(copy == *winner)) {
      return nullptr;
    }
  }
  return winner;
}

std::optional<ChatMessage> inBatchWinner(const std::vector<ChatMessage>& copies) {
  std::vector<const ChatMessage*> pointers;
  pointers.reserve(copies.size());
  for (const ChatMessage& copy : copies) pointers.push_back(&copy);
  const ChatMessage* winner = inBatchWinnerAmong(pointers);
  if (!winner) return std::nullopt;
  return *winner;
}

MergeDecision decide(const ChatMessage& incoming, const ChatMessage* current, const SnapshotRead* read,
                     const MutationStamps& mutations, bool qualifiedRead, bool messageCoverage, bool seed) {
  if (!current) return merge_decision::Accept{incoming};
  // A copy that names the native turn of the stored occurrence turn id takes
  // the stored form. Only then is the incoming copy copied: most candidates
  // of a long view are absorbed as they stand.
  std::optional<ChatMessage> retimedIncoming;
  if (current->turnID && incoming.turnID && textEquals(incoming.id, current->id) &&
      textEquals(incoming.agentID, current->agentID)) {
    const auto native = ChatTurn::paseoNativeID(*current->turnID);
    if (native && textEquals(*incoming.turnID, *native)) {
      retimedIncoming = incoming;
      retimedIncoming->turnID = current->turnID;
    }
  }
  const ChatMessage& candidate = retimedIncoming ? *retimedIncoming : incoming;
  // The stamp lookup is left to the branches that ask.
  const auto unchanged = [&] { return messageUnchangedSinceRead(read, mutations, current->id); };

  // The order matters: a presentation refresh is accepted even without a fresh read, then a proven
  // read replaces the message, then an identical copy passes quietly. What remains is reported as
  // stale.
  if (!sameScope(current->version, candidate.version)) {
    if (auto refreshed = toolPresentationRefresh(*current, candidate, false)) {
      return merge_decision::Accept{std::move(*refreshed)};
    }
    if (qualifiedRead && messageCoverage && !seed && unchanged()) return merge_decision::Accept{candidate};
    if (candidate == *current) return merge_decision::Absorb{};
    return merge_decision::Reject{TranscriptSyncError::staleRead};
  }
  // Value 7 replaces a stored 5 whatever its content, and 4 is dropped without an issue. Below
  // here both values are equal.
  if (current->version->value < candidate.version->value) return merge_decision::Accept{candidate};
  if (candidate.version->value < current->version->value) return merge_decision::Absorb{};

  if (candidate == *current) return merge_decision::Absorb{};
  if (candidate.turnID) {
    const auto native = ChatTurn::paseoNativeID(*candidate.turnID);
    if (native && current->turnID && textEquals(*native, *current->turnID)) {
      // Swaps only the turn id in a copy of the stored message. If that equals the candidate, the
      // stored native id gives way to the occurrence id that names it.
      ChatMessage retimed = *current;
      retimed.turnID = candidate.turnID;
      if (retimed == candidate) return merge_decision::Accept{candidate};
    }
  }
  // A late streaming copy that differs only in state must not reopen a settled message.
  if (isSettled(current->state) && candidate.state == MessageState::streaming) {
    ChatMessage settled = candidate;
    settled.state = current->state;
    if (settled == *current) return merge_decision::Absorb{};
  }
  // Settling a streaming message under the same version needs a fresh, qualified read, and nothing
  // but the state may differ.
  if (current->state == MessageState::streaming && qualifiedRead && !seed && isSettled(candidate.state) && unchanged()) {
    ChatMessage streaming = candidate;
    streaming.state = MessageState::streaming;
    if (streaming == *current) return merge_decision::Accept{candidate};
  }
  return acceptRefreshOr(*current, candidate, merge_decision::Reject{TranscriptSyncError::versionConflict});
}

MergeDecision identityMergeDecision(const ChatMessage& candidate, const ChatMessage* current, const SnapshotRead* read,
                                    bool qualifiedRead, const MutationStamps& mutations) {
  if (!current) return merge_decision::Accept{candidate};
  if (!candidate.identityMerge || !candidate.identityMerge->represents(*current)) {
    return merge_decision::Reject{TranscriptSyncError::identityConflict};
  }
  const bool unchanged = messageUnchangedSinceRead(read, mutations, current->id);
  if (!sameScope(current->version, candidate.version)) {
    if (qualifiedRead && unchanged) return merge_decision::Accept{candidate};
    return merge_decision::Reject{TranscriptSyncError::staleRead};
  }
  if (current->version->value < candidate.version->value) return merge_decision::Accept{candidate};
  // Reached when the candidate's value is equal or lower. `all_of` is true for an empty list, so a
  // message without parts counts as reasoning only.
  const bool onlyReasoning = std::all_of(current->parts.begin(), current->parts.end(), [](const MessagePart& part) {
    const TextPart* text = part.asText();
    return text && text->thinking;
  });
  if (!onlyReasoning) return merge_decision::Reject{TranscriptSyncError::versionConflict};
  ChatMessage result = *current;
  // At an equal value, differing parts are taken over only with a fresh read. At a lower value the
  // stored parts stay and only the identity merge can change.
  if (current->version->value == candidate.version->value && !(current->parts == candidate.parts)) {
    if (!(qualifiedRead && read && unchanged)) return merge_decision::Reject{TranscriptSyncError::staleRead};
    result.parts = candidate.parts;
  }
  if (!(current->identityMerge && current->identityMerge->covers(*candidate.identityMerge))) {
    result.identityMerge = candidate.identityMerge;
  }
  return merge_decision::Accept{std::move(result)};
}

}  // namespace varn::store::TolmRules
