/*
 * Matches an incoming tool-call message to a stored one by call id and decides whether the stored
 * copy stays, is updated or has no counterpart. The three fold entry points find the held message
 * by scan or by index, ask whether a file denial covers it, and pass both to foldInto. That
 * settles scope and age first, then refreshFrom gives the incoming copy the held identity and runs
 * the same two-stage check that toolPresentationRefresh uses. No state is kept between calls;
 * results are returned as values that the caller must store. The echo and alias lookups at the end
 * are separate and answer with offsets into the message list.
 */
#include "store/tool_call_folding.h"

#include <algorithm>
#include <utility>

#include "domain/chat_turn.h"
#include "domain/image_journey.h"
#include "store/file_denial_alias_rules.h"
#include "store/message_merge_decisions.h"
#include "support/text.h"

namespace varn::store::TolmRules {

namespace {

// The agent id is part of the prefix, so for agent "a1" the id "a1-tl-7" is a timeline id while
// "a2-tl-7" counts as a wire id.
bool isTimelineCallID(std::string_view callID, const std::string& agentID) {
  return callID.starts_with(agentID + "-tl-");
}

// Whether the stored message `held` is the tool message that `message`
// continues under the wire call id `callID`.
bool continues(const ChatMessage& held, const ChatMessage& message, const std::string& callID) {
  if (!textEquals(held.agentID, message.agentID)) return false;
  const ToolCallPart* call = held.singleToolCall();
  if (!call || call->callID.empty() || isTimelineCallID(call->callID, held.agentID)) return false;
  if (!textEquals(call->callID, callID)) return false;
  // A position missing on either side does not prevent a match; two positions must share their
  // scope. samePositionScope below is stricter about this.
  return !held.position || !message.position || textEquals(held.position->scope, message.position->scope);
}

// Two messages without positions agree, but a position on one side alone is a mismatch.
bool samePositionScope(const ChatMessage& a, const ChatMessage& b) {
  if (!a.position || !b.position) return !a.position && !b.position;
  return textEquals(a.position->scope, b.position->scope);
}

// An older or not refreshable copy still brings the subagents it spawned.
WireToolFold withChildFacts(const ChatMessage& held, const ChatMessage& message) {
  const ToolCallPart* call = held.singleToolCall();
  const ToolCallPart* incoming = message.singleToolCall();
  // Subagents carry over from a copy that may not refresh the message only when it is plainly the
  // same message: same id, same turn with both turn ids present, and same position scope. Any
  // doubt keeps the held message untouched.
  if (textEquals(held.id, message.id) && held.turnID && message.turnID && textEquals(*held.turnID, *message.turnID) &&
      samePositionScope(held, message) && call && incoming && incoming->spawnedSubagents()) {
    ToolCallPart merged = *call;
    merged.mergeSpawnedSubagents(incoming->spawnedSubagents());
    // Merging subagents that are already known changes nothing, and then the answer stays
    // KeepExisting so that the caller has nothing to store.
    if (!(merged == *call)) {
      ChatMessage updated = held;
      updated.parts.front() = MessagePart::toolCall(std::move(merged));
      return wire_tool_fold::Update{std::move(updated)};
    }
  }
  return wire_tool_fold::KeepExisting{held};
}

// A failed refresh of the canonical message of a denied edit keeps its proof.
void keepAliasProof(ToolCallPart& refreshed, const ChatMessage& current) {
  if (refreshed.state != ToolCallState::failed) return;
  const ToolCallPart* call = current.singleToolCall();
  // The proof is carried on only while it still validates against the message that holds it.
  if (!call || !call->fileDenialAlias || !call->fileDenialAlias->validatesCanonical(current)) return;
  const FileDenialAliasProof& proof = *call->fileDenialAlias;
  // When both sides have a proof, the held one is the base and the incoming one is added to it, so
  // neither is dropped.
  refreshed.fileDenialAlias = refreshed.fileDenialAlias ? proof.adding(*refreshed.fileDenialAlias) : proof;
}

// The checks of toolPresentationRefresh that need no copy of the candidate.
bool mayRefreshPresentation(const ChatMessage& current, const ChatMessage& candidate) {
  if (!textEquals(current.agentID, candidate.agentID) || current.role != candidate.role ||
      current.state != candidate.state) {
    return false;
  }
  if (current.turnID && candidate.turnID && !textEquals(*current.turnID, *candidate.turnID)) return false;
  // This check is one-sided: a candidate that names a source needs the same source on the current
  // message, while a candidate without one passes and later inherits the current one.
  if (candidate.sourceMessageID &&
      (!current.sourceMessageID || !textEquals(*current.sourceMessageID, *candidate.sourceMessageID))) {
    return false;
  }
  // A position or version the current message has must be repeated exactly by the candidate; one
  // it lacks is no obstacle. refreshFrom copies the held values into the candidate beforehand, so
  // its folds pass both checks.
  if (current.position && !(candidate.position && *candidate.position == *current.position)) return false;
  if (current.version && !(candidate.version && *candidate.version == *current.version)) return false;
  // refreshPresentation walks both part lists with one index and relies on this equality to stay
  // in range.
  return current.parts.size() == candidate.parts.size();
}

// The rest of toolPresentationRefresh, on a candidate that passed
// mayRefreshPresentation: its tool-call parts are refreshed in place.
std::optional<ChatMessage> refreshPresentation(const ChatMessage& current, ChatMessage result, bool newerVersion) {
  bool changed = false;
  for (std::size_t i = 0; i < current.parts.size(); ++i) {
    const ToolCallPart* was = current.parts[i].asToolCall();
    ToolCallPart* now = result.parts[i].asToolCall();
    if (was && now) {
      // One refused part rejects the whole message. Parts already altered are lost with `result`,
      // which is this function's own value, so no half-refreshed message gets out.
      if (!toolPartCanRefresh(*was, *now, current.agentID, newerVersion)) return std::nullopt;
      // Facts known from the old part are put back before the comparison below. Otherwise a
      // candidate that merely lacks them would count as a change and erase them.
      now->keepShellCommand(*was);
      now->mergeSpawnedSubagents(was->spawnedSubagents());
      keepAliasProof(*now, current);
      if (!(*now == *was)) changed = true;
    } else if (was || now) {
      return std::nullopt;
    } else if (!(current.parts[i] == result.parts[i])) {
      return std::nullopt;
    }
  }
  if (!changed) return std::nullopt;
  // The stored identity wins: id, creation time, and position and version where present. Turn and
  // source ids work the other way round, with the candidate's kept and the current ones filling
  // gaps.
  result.id = current.id;
  result.createdAt = current.createdAt;
  if (current.position) result.position = current.position;
  if (current.version) result.version = current.version;
  if (!result.turnID) result.turnID = current.turnID;
  if (!result.sourceMessageID) result.sourceMessageID = current.sourceMessageID;
  return result;
}

// A fold that is not older than `held` and so may refresh it: `candidate` is
// the incoming copy itself or a copy of it, which the fold takes apart;
// `revision` the incoming copy's revision coordinate; `incoming` the
// incoming copy as it came, or null when its tool call spawned no subagents
// (then a refresh that fails keeps the held message as it is).
WireToolFold refreshFrom(ChatMessage candidate, const ChatMessage& held, bool covered, VersionOrder order,
                         const std::optional<TranscriptCoordinate>& revision, const ChatMessage* incoming) {
  // A newer or covering copy may omit details the held call already has; they are filled in here
  // so that the refresh does not blank them. The calls are dereferenced unchecked, because the
  // callers reach this point only after finding a single tool call in both messages.
  if (covered || order == VersionOrder::newer) {
    ToolCallPart* call = candidate.parts.front().asToolCall();
    const ToolCallPart* heldCall = held.singleToolCall();
    if (!call->argsSummary) call->argsSummary = heldCall->argsSummary;
    if (call->description.empty()) call->description = heldCall->description;
    if (!call->body) call->body = heldCall->body;
  }
  // Taking over the held identity lets the candidate pass the position and version checks. Its own
  // version is overwritten by this, which is why `revision` is passed separately: with 4 held and
  // 5 incoming, both sides show 4 during the check and the result gets 5 at the end.
  candidate.id = held.id;
  candidate.createdAt = held.createdAt;
  if (held.position) candidate.position = held.position;
  if (!candidate.turnID) candidate.turnID = held.turnID;
  if (!candidate.sourceMessageID) candidate.sourceMessageID = held.sourceMessageID;
  if (held.version) candidate.version = held.version;

  // The held message is copied only when it takes the candidate's scoped
  // turn id, and the candidate is refreshed where it stands: a newer copy of
  // a tool call is copied here at most once (it was three times, its call
  // five), and not at all when the caller hands it over.
  std::optional<ChatMessage> retimed;
  // The held turn id may be the raw form of the candidate's scoped one. Compared as text they
  // differ and the refresh would be refused, so the held side takes the scoped form first. This is
  // done only for newer or equal copies.
  if ((order == VersionOrder::newer || order == VersionOrder::equal) && held.turnID && candidate.turnID &&
      textEquals(*candidate.turnID, ChatTurn::scopedID("paseo", held.agentID, *held.turnID))) {
    retimed = held;
    retimed->turnID = candidate.turnID;
  }
  const ChatMessage& existing = retimed ? *retimed : held;
  std::optional<ChatMessage> refreshed;
  if (mayRefreshPresentation(existing, candidate)) {
    refreshed = refreshPresentation(existing, std::move(candidate), covered || order == VersionOrder::newer);
  }
  // The fallback answers with `held`, not `existing`, so a refused refresh does not leave the
  // retimed turn id behind. `candidate` may have been moved from by now, hence the separate
  // `incoming`.
  if (!refreshed) return incoming ? withChildFacts(held, *incoming) : wire_tool_fold::KeepExisting{held};
  if (order == VersionOrder::newer) refreshed->version = revision;
  return wire_tool_fold::Update{std::move(*refreshed)};
}

// The checks before a fold copies anything; the answer when they decide it.
std::optional<WireToolFold> foldWithoutRefresh(const ChatMessage& message, const ChatMessage& held,
                                               VersionOrder& order) {
  // Versions from different scopes have no common order, so the stored message stays, without even
  // the incoming subagents.
  if (held.version && message.version && !textEquals(held.version->scope, message.version->scope)) {
    return wire_tool_fold::KeepExisting{held};
  }
  // `order` is set only once the scopes are compatible; callers may read it only when no answer is
  // returned.
  order = compare(held.revisionCoordinate(), message.revisionCoordinate());
  if (order == VersionOrder::older) return withChildFacts(held, message);
  return std::nullopt;
}

// `covered` lets a copy that is not newer refresh as if it were, for instance turning a done call
// into a failed one at an equal version. It does not help an older copy, which is decided before
// it is looked at.
WireToolFold foldInto(const ChatMessage& message, const ChatMessage& held, bool covered) {
  VersionOrder order{};
  if (auto decided = foldWithoutRefresh(message, held, order)) return std::move(*decided);
  return refreshFrom(message, held, covered, order, message.revisionCoordinate(), &message);
}

// As above on a message the fold may take apart: only one whose tool call
// spawned subagents is copied, since a failed refresh still brings those.
WireToolFold foldInto(ChatMessage&& message, const ChatMessage& held, bool covered) {
  const ToolCallPart* call = message.singleToolCall();
  if (call && call->spawnedSubagents()) return foldInto(std::as_const(message), held, covered);
  VersionOrder order{};
  if (auto decided = foldWithoutRefresh(message, held, order)) return std::move(*decided);
  // The revision is read before the move, since argument evaluation order is unspecified and the
  // message might already be emptied if it were read within the call.
  const std::optional<TranscriptCoordinate> revision = message.revisionCoordinate();
  return refreshFrom(std::move(message), held, covered, order, revision, nullptr);
}

// The stored message an incoming wire tool call with `callID` continues,
// found through the index; null when none.
const ChatMessage* indexedHeld(const ChatMessage& message, const std::string& callID, const MessageList& messages,
                               const LocalMessageIndex& index) {
  // Offsets are used without a range check, so the index must match the list. The pointer returned
  // refers into `messages` and lasts only as long as the list is unchanged.
  for (const std::size_t offset : index.toolCallOffsets(callID)) {
    if (continues(messages[offset], message, callID)) return &messages[offset];
  }
  return nullptr;
}

// Lower-cased and trimmed, the title begins with "tool:".
bool isPlaceholderTitle(std::string_view title) {
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(title);
  constexpr std::string_view marker = "tool:";
  // Titles shorter than the five-character marker are ruled out first, which keeps the loop in
  // range. " Tool: Read" passes, while "tools: x" fails at its fifth character. Only ASCII
  // capitals are lowered.
  if (trimmed.size() < marker.size()) return false;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != marker[i]) return false;
  }
  return true;
}

// A running call may move to any state, and an unchanged state is always accepted. Leaving done or
// interrupted takes a newer version: done can become failed but not running again, and interrupted
// can become done or failed. A failed call stays failed.
bool stateCanRefresh(ToolCallState from, ToolCallState to, bool newerVersion) {
  if (from == to || from == ToolCallState::running) return true;
  if (!newerVersion) return false;
  if (from == ToolCallState::done) return to == ToolCallState::failed;
  if (from == ToolCallState::interrupted) return to == ToolCallState::done || to == ToolCallState::failed;
  return false;
}

bool showsInlineImage(const ChatMessage& message) {
  return std::any_of(message.parts.begin(), message.parts.end(), [](const MessagePart& part) {
    const FilePart* file = part.asFile();
    return file && file->presentation;
  });
}

}  // namespace

// The pointer refers into `message`, so it must not be used after the message is moved from or
// changed.
const std::string* wireToolCallID(const ChatMessage& message) {
  const ToolCallPart* call = message.singleToolCall();
  if (!call || call->callID.empty() || isTimelineCallID(call->callID, message.agentID)) return nullptr;
  return &call->callID;
}

// Without an index this walks the list from the front and takes the first match, so its cost grows
// with the list.
WireToolFold foldWireTool(const ChatMessage& message, const MessageList& messages) {
  const std::string* callID = wireToolCallID(message);
  if (!callID) return wire_tool_fold::NotTool{};
  const auto held = std::find_if(messages.begin(), messages.end(),
                                 [&](const ChatMessage& m) { return continues(m, message, *callID); });
  if (held == messages.end()) return wire_tool_fold::NotTool{};
  return foldInto(message, *held, coveredFileDenialCorrectsDone(message, *held, messages));
}

WireToolFold foldWireTool(const ChatMessage& message, const MessageList& messages,
                          const LocalMessageIndex& index) {
  const std::string* callID = wireToolCallID(message);
  if (!callID) return wire_tool_fold::NotTool{};
  const ChatMessage* held = indexedHeld(message, *callID, messages, index);
  if (!held) return wire_tool_fold::NotTool{};
  return foldInto(message, *held, coveredFileDenialCorrectsDone(message, *held, messages, index));
}

WireToolFold foldWireTool(ChatMessage&& message, const MessageList& messages, const LocalMessageIndex& index) {
  const std::string* callID = wireToolCallID(message);
  if (!callID) return wire_tool_fold::NotTool{};
  const ChatMessage* held = indexedHeld(message, *callID, messages, index);
  if (!held) return wire_tool_fold::NotTool{};
  // Both this check and the lookup read `message`, so they come before the move. The NotTool
  // returns above leave it untouched.
  const bool covered = coveredFileDenialCorrectsDone(message, *held, messages, index);
  return foldInto(std::move(message), *held, covered);
}

std::optional<ChatMessage> toolPresentationRefresh(const ChatMessage& current, const ChatMessage& candidate,
                                                   bool newerVersion) {
  // The cheap checks run on references, so a candidate they refuse is never copied. The second
  // stage then works on its own copy.
  if (!mayRefreshPresentation(current, candidate)) return std::nullopt;
  return refreshPresentation(current, candidate, newerVersion);
}

bool toolPartCanRefresh(const ToolCallPart& existing, const ToolCallPart& incoming, std::string_view agentID,
                        bool newerVersion) {
  if (!textEquals(ToolCallPart::bareName(existing.name), ToolCallPart::bareName(incoming.name))) return false;
  // Differing call ids are accepted in one direction: a stored timeline id may give way to another
  // id, as "a1-tl-7" to "c9" for agent "a1". A stored wire id is not replaced by a timeline id.
  if (!textEquals(existing.callID, incoming.callID) &&
      !std::string_view(existing.callID).starts_with(std::string(agentID) + "-tl-")) {
    return false;
  }
  // A title may change only from a placeholder, and only to the incoming tool's bare name or the
  // bare name taken from the placeholder itself. Any other new title is refused, even from a newer
  // version.
  if (!textEquals(existing.title, incoming.title)) {
    if (!isPlaceholderTitle(existing.title)) return false;
    if (!textEquals(incoming.title, ToolCallPart::bareName(incoming.name)) &&
        !textEquals(incoming.title, ToolCallPart::bareName(existing.title))) {
      return false;
    }
  }
  if (!ToolCallPart::canFill(existing.argsSummary, incoming.argsSummary)) return false;
  // A shell call carrying a file denial proof may replace a description that could not otherwise
  // be changed; the argument summary check above still applies to it.
  const bool provenShellDenial = incoming.name == "shell" && incoming.fileDenialAlias;
  if (!provenShellDenial && !ToolCallPart::canFill(std::optional<std::string>(existing.description),
                                                   std::optional<std::string>(incoming.description))) {
    return false;
  }
  // Body and exit code are fixed unless the copy is newer. A held exit code 0 refuses both 1 and a
  // missing code, while a held call without one accepts whatever comes.
  if (!newerVersion && !ToolCallPart::canFill(existing.body, incoming.body)) return false;
  if (!newerVersion && existing.exitCode && existing.exitCode != incoming.exitCode) return false;
  return stateCanRefresh(existing.state, incoming.state, newerVersion);
}

std::vector<std::size_t> inlineEchoMatches(const ChatMessage& message, const MessageList& messages,
                                           const std::vector<std::size_t>* indices) {
  std::vector<std::size_t> matches;
  if (message.role != MessageRole::user || message.state != MessageState::done) return matches;
  const bool hasSource = message.sourceMessageID && !message.sourceMessageID->empty();
  const bool hasClient = message.clientMessageID && !message.clientMessageID->empty();
  // An echo without a source or client id has nothing to tie it to a local message, so it matches
  // none.
  if (!hasSource && !hasClient) return matches;
  auto look = [&](std::size_t offset) {
    const ChatMessage& stored = messages[offset];
    if (showsInlineImage(stored) && ImageJourney::matchesEcho(stored, message)) matches.push_back(offset);
    // The search ends at the second match: two are enough to tell an ambiguous echo from a unique
    // one.
    return matches.size() < 2;
  };
  if (indices) {
    for (const std::size_t offset : *indices) {
      if (!look(offset)) break;
    }
  } else {
    for (std::size_t offset = 0; offset < messages.size(); ++offset) {
      if (!look(offset)) break;
    }
  }
  return matches;
}

std::optional<AliasOwner> aliasOwner(std::string_view id, const std::vector<TranscriptIdentityMerge>& merges,
                                     const LocalMessageIndex& index, const MessageList& messages) {
  for (const auto& merge : merges) {
    // A merge whose canonical id is `id` itself is skipped, since the id would then be its own
    // owner. A merge whose canonical message is not found is passed over too, and the walk goes on
    // to the next.
    if (!merge.sourcePosition(id) || textEquals(merge.canonicalMessageID, id)) continue;
    const auto offset = index.find(merge.canonicalMessageID);
    if (offset && *offset < messages.size()) return AliasOwner{*offset, merge};
  }
  return std::nullopt;
}

std::optional<AliasOwner> aliasOwner(std::string_view id, const LocalMessageIndex& index,
                                     const MessageList& messages) {
  // The index has already narrowed the merges to those naming the id, but the same conditions are
  // applied again, and the first merge with a stored owner wins. The proof is copied into the
  // result, so it does not depend on the index afterwards.
  for (const auto& ref : index.mergesNaming(id)) {
    const TranscriptIdentityMerge& merge = *ref.merge;
    if (!merge.sourcePosition(id) || textEquals(merge.canonicalMessageID, id)) continue;
    const auto offset = index.find(merge.canonicalMessageID);
    if (offset && *offset < messages.size()) return AliasOwner{*offset, merge};
  }
  return std::nullopt;
}

}  // namespace varn::store::TolmRules
