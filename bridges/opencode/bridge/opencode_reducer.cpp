/*
 * Turns the server's wire events and snapshots into domain sync events by comparing them with the
 * state kept for each session, message and part. A live event enters through `apply`, is dropped
 * unless a snapshot or `adopt` has made its session known, and goes to one handler, which updates
 * the maps and returns what subscribers must hear. The mappers at the end convert listings without
 * touching that state; `apply` of the snapshot then resets the known sessions, and
 * `reconcileSnapshotControl` settles open turns and pending permissions against live changes that
 * came later. Nothing here locks, so the owner must serialise the calls.
 */
#include "bridges/opencode/bridge/opencode_reducer.h"

#include <algorithm>

#include "support/json_codec.h"
#include "support/text.h"

namespace varn::opencode {

namespace {

using domain::AgentStatus;
using domain::MessageState;
using domain::SyncEvent;
namespace se = domain::sync_event;

// The payload structs from here on name just the fields that the handlers read.
struct MessageUpdatedProperties {
  OCMessage info;
  template <class S = MessageUpdatedProperties>
  static auto jsonFields() {
    return support::FieldTable{support::field("info", &S::info)};
  }
};
struct PartUpdatedProperties {
  OCMessagePart part;
  template <class S = PartUpdatedProperties>
  static auto jsonFields() {
    return support::FieldTable{support::field("part", &S::part)};
  }
};
// A finished text of the v2 dialect, which names its message and an ordinal instead of carrying a
// part record; `applyPart` converts it to an ordinary part.
struct V2TextEndedProperties {
  std::string sessionID;
  std::string assistantMessageID;
  std::int64_t ordinal = 0;
  std::string text;
  template <class S = V2TextEndedProperties>
  static auto jsonFields() {
    return support::FieldTable{support::field("sessionID", &S::sessionID),
                               support::field("assistantMessageID", &S::assistantMessageID),
                               support::field("ordinal", &S::ordinal), support::field("text", &S::text)};
  }
};
struct SessionInfoProperties {
  OCSession info;
  template <class S = SessionInfoProperties>
  static auto jsonFields() {
    return support::FieldTable{support::field("info", &S::info)};
  }
};
struct StatusValue {
  std::string type;
  template <class S = StatusValue>
  static auto jsonFields() {
    return support::FieldTable{support::field("type", &S::type)};
  }
};
struct SessionStatusProperties {
  StatusValue status;
  template <class S = SessionStatusProperties>
  static auto jsonFields() {
    return support::FieldTable{support::field("status", &S::status)};
  }
};

// Gives nullopt instead of throwing, so a handler can drop a payload that does not fit or try a
// second shape, as `applyPart` and `applyPermission` do.
template <class T>
std::optional<T> decodeProperties(const OCEvent& event) {
  return support::tryDecode([&] { return support::decodeJson<T>(event.propertiesJson()); });
}

domain::TextSet textSetOf(const std::set<std::string>& ids) { return domain::TextSet(ids.begin(), ids.end()); }

// An absent or unfamiliar status gives nullopt; the edit is still shown, only without a status.
std::optional<domain::FileEditPart::Status> fileEditStatusOf(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  if (*status == "added") return domain::FileEditPart::Status::added;
  if (*status == "modified") return domain::FileEditPart::Status::modified;
  if (*status == "deleted") return domain::FileEditPart::Status::deleted;
  return std::nullopt;
}

domain::FileEditPart fileEditOf(const OCSnapshotFileDiff& diff) {
  domain::FileEditPart edit;
  edit.path = diff.file;
  edit.status = fileEditStatusOf(diff.status);
  edit.before = diff.before;
  edit.after = diff.after;
  edit.additions = diff.additions;
  edit.deletions = diff.deletions;
  return edit;
}

// The division is done in floating point to keep the fraction: 1500 ms becomes 1.5 s.
support::Date dateOfMillis(std::int64_t millis) {
  return support::Date::fromUnixSeconds(static_cast<double>(millis) / 1000.0);
}

// The order of the checks matters: an error wins over a completion time, so a message that ended
// with an error is failed, not done. A user message counts as done even without a completion time.
MessageState stateOf(const OCMessage& info) {
  if (info.error) return MessageState::failed;
  if (info.role == "user" || info.time.completed) return MessageState::done;
  return MessageState::streaming;
}

// Matches a whole path or a suffix that starts after a slash: "/w/src/a.cpp" ends with
// "src/a.cpp", while "/w/xsrc/a.cpp" does not. The size test comes first and keeps the
// subtractions from wrapping below zero.
bool endsWithPath(const std::string& path, const std::string& file) {
  if (path == file) return true;
  return path.size() > file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0 &&
         path[path.size() - file.size() - 1] == '/';
}

}  // namespace

// A null clock falls back to the system clock, so `clock_` can be used without a check.
OpenCodeReducer::OpenCodeReducer(std::shared_ptr<support::Clock> clock)
    : clock_(clock ? std::move(clock) : support::systemClock()) {}

// --- bounds -------------------------------------------------------------------------

void OpenCodeReducer::trackMessage(const std::string& messageID) {
  // Messages age by first sight, not by last use: an id that is already tracked keeps its place in
  // the queue.
  if (!trackedMessages_.insert(messageID).second) return;
  messageOrder_.push_back(messageID);
  while (messageOrder_.size() > maxTrackedMessages) {
    // The id is taken out of the queue before the pop because the erases below still need it. They
    // must cover each map that is bounded by message id; a new map of that kind needs its own
    // erase here, or it grows without limit. After eviction the message counts as unseen, so its
    // next update announces it again.
    const std::string oldest = std::move(messageOrder_.front());
    messageOrder_.pop_front();
    trackedMessages_.erase(oldest);
    partOrder_.erase(oldest);
    shellTurnIDByMessageID_.erase(oldest);
    lastMessageStates_.erase(oldest);
    knownShellMessageIDs_.erase(oldest);
    restoredFileEdits_.erase(oldest);
  }
}

// The same first-in, first-out bound for the state kept by part id. Once a part is evicted its
// last text is gone, and its next update is handled as a first sight.
void OpenCodeReducer::trackPart(const std::string& partID) {
  if (!trackedParts_.insert(partID).second) return;
  partTrackOrder_.push_back(partID);
  while (partTrackOrder_.size() > maxTrackedParts) {
    const std::string oldest = std::move(partTrackOrder_.front());
    partTrackOrder_.pop_front();
    trackedParts_.erase(oldest);
    seenPartTexts_.erase(oldest);
    partsSetBySnapshot_.erase(oldest);
    emittedSubagentByPartID_.erase(oldest);
  }
}

// --- dispatch -------------------------------------------------------------------------

std::vector<SyncEvent> OpenCodeReducer::apply(const OCEvent& event, const std::string& sessionID) {
  // Cleared before any early return, so that afterwards the field speaks of this event alone, even
  // when the event is dropped.
  lastSequenceAdvance_.reset();
  if (!knownSessionIDs_.contains(sessionID)) return {};
  switch (event.type) {
    case OCEventType::serverConnected: return {};
    case OCEventType::sessionCreated:
    case OCEventType::sessionUpdated: return applySessionInfo(event, sessionID);
    case OCEventType::sessionStatus: return applyStatus(event, sessionID);
    case OCEventType::sessionIdle: return applyAgentStatus(sessionID, AgentStatus::idle);
    case OCEventType::sessionError: return applyAgentStatus(sessionID, AgentStatus::blocked);
    case OCEventType::sessionDiff: return applyDiff(event, sessionID);
    case OCEventType::messageUpdated: return applyMessage(event, sessionID);
    case OCEventType::messagePartUpdated: return applyPart(event, sessionID);
    case OCEventType::permissionAsked: return applyPermission(event);
  }
  return {};
}

// Notes an agent without sending an event, unlike `applyMessage`, which sends `AgentChanged` for
// the same change. An empty name leaves the last known agent in place.
void OpenCodeReducer::recordAgent(const std::string& sessionID, const std::string& agent) {
  if (agent.empty()) return;
  lastAgentBySession_[sessionID] = agent;
  const auto summary = agentsBySessionID_.find(sessionID);
  if (summary != agentsBySessionID_.end() && summary->second.openCodeAgent != agent) {
    summary->second.openCodeAgent = agent;
  }
}

// One update can give up to three events, in this order: the session's new agent, the message's
// first appearance, its state. The first update of a streaming reply gives `MessageAppended` and
// `MessageStateChanged`; a later one that only adds the completion time gives just the state
// change.
std::vector<SyncEvent> OpenCodeReducer::applyMessage(const OCEvent& event, const std::string& sessionID) {
  const auto properties = decodeProperties<MessageUpdatedProperties>(event);
  if (!properties) return {};
  const OCMessage& info = properties->info;
  std::vector<SyncEvent> events;
  if (!info.agent.empty()) {
    lastAgentBySession_[sessionID] = info.agent;
    const auto summary = agentsBySessionID_.find(sessionID);
    if (summary != agentsBySessionID_.end() && summary->second.openCodeAgent != info.agent) {
      summary->second.openCodeAgent = info.agent;
      events.emplace_back(se::AgentChanged{summary->second});
    }
  }
  if (info.role == "assistant") lastAssistantMessageID_[sessionID] = info.id;
  const MessageState state = stateOf(info);
  // The insert doubles as the test for first sight. Messages of a snapshot are already in the set
  // and are not appended again, but their first live update still sends a state, since a snapshot
  // does not fill `lastMessageStates_`.
  if (knownShellMessageIDs_.insert(info.id).second) {
    trackMessage(info.id);
    std::optional<std::string> turnID;
    // The turn is bound at first sight and not revised later. A message that arrives while no turn
    // is open gets no entry, and `applySubagent` then ignores its subagent parts.
    if (const auto open = activeTurnBySessionID_.find(info.sessionID); open != activeTurnBySessionID_.end()) {
      turnID = open->second;
      shellTurnIDByMessageID_[info.id] = open->second;
    }
    domain::ChatMessage message;
    message.id = info.id;
    message.agentID = info.sessionID;
    message.role = info.role == "user" ? domain::MessageRole::user : domain::MessageRole::agent;
    message.turnID = turnID;
    message.state = state;
    message.createdAt = dateOfMillis(info.time.created);
    // The appended message has no parts yet; they follow one by one through `applyPart` and
    // `applyDiff`.
    events.emplace_back(se::MessageAppended{std::move(message)});
  }
  const auto last = lastMessageStates_.find(info.id);
  if (last == lastMessageStates_.end() || last->second != state) {
    trackMessage(info.id);
    lastMessageStates_[info.id] = state;
    // The highest id only moves forward, and the advance is reported just when it moves. A state
    // change of an older message is still sent but leaves `lastSequenceAdvance_` unset.
    if (!maxMessageID_ || idLess(*maxMessageID_, info.id)) {
      maxMessageID_ = info.id;
      lastSequenceAdvance_ = info.id;
    }
    events.emplace_back(se::MessageStateChanged{info.id, state});
  }
  return events;
}

// Handles both dialects' part events. Patches only feed the anchors, subagent tools go to
// `applySubagent`, and text and reasoning are compared with the last text seen to choose between
// an append, a delta and nothing.
std::vector<SyncEvent> OpenCodeReducer::applyPart(const OCEvent& event, const std::string& sessionID) {
  OCMessagePart part;
  if (const auto ended = decodeProperties<V2TextEndedProperties>(event)) {
    // The v2 payload is rebuilt as an ordinary text part, so everything after this branch works
    // the same for both dialects.
    part.id = "txt-" + std::to_string(ended->ordinal);
    part.type = OCMessagePartType::of("text");
    part.text = ended->text;
    part.messageID = ended->assistantMessageID;
    part.sessionID = ended->sessionID;
  } else {
    auto properties = decodeProperties<PartUpdatedProperties>(event);
    if (!properties) return {};
    part = std::move(properties->part);
    // A patch shows nothing by itself. It records which message touched which files, and
    // `applyDiff` looks there when the contents arrive.
    if (part.type.kind == OCMessagePartType::Kind::patch) {
      updatePatchAnchors(sessionID, part);
      return {};
    }
  }
  const auto mapped = mapPart(part);
  if (mapped) {
    if (const auto* ref = mapped->asSubagent()) return applySubagent(part, *ref);
  }
  const bool thinking = part.type.kind == OCMessagePartType::Kind::reasoning;
  if (part.type.kind != OCMessagePartType::Kind::text && !thinking) return {};
  // Only a missing text is dropped; an empty one still creates the part, which reserves its
  // position for the deltas to come.
  if (!part.text) return {};
  const std::string& text = *part.text;
  auto seen = seenPartTexts_.find(part.id);
  // The wire repeats whole texts, so an unchanged one ends here before any state moves.
  if (seen != seenPartTexts_.end() && seen->second == text) return {};
  const bool known = seen != seenPartTexts_.end();
  std::string previous;
  if (known) {
    // The old text is moved out before it is overwritten, because the delta below compares the
    // two.
    previous = std::move(seen->second);
    seen->second = text;
  } else {
    trackPart(part.id);
    seenPartTexts_.emplace(part.id, text);
  }
  if (!maxPartID_ || idLess(*maxPartID_, part.id)) {
    maxPartID_ = part.id;
    lastSequenceAdvance_ = part.id;
  }
  // Tracked before the order list is fetched, so that each list made here falls under the message
  // bound and is erased with its message.
  trackMessage(part.messageID);
  auto& order = partOrder_[part.messageID];
  if (!known) {
    // The position in this list is the index that later deltas name, so it must grow in step with
    // the parts sent: the third part of a message gets index 2.
    order.push_back(part.id);
    return {SyncEvent(se::PartAppended{part.messageID, domain::MessagePart::text(text, thinking)})};
  }
  const auto at = std::find(order.begin(), order.end(), part.id);
  const std::int64_t index = at == order.end() ? 0 : static_cast<std::int64_t>(at - order.begin());
  // A text that grew at its end sends only what it gained, so a long reply
  // streamed in small steps costs the store its length, not its square.
  const bool snapshotText = partsSetBySnapshot_.erase(part.id) > 0;
  // With "Hel" before, "Hello" sends just "lo", while "Help" after "Hello" sends the whole text.
  // The first change after a snapshot also replaces, because subscribers may by then hold the
  // snapshot's text instead of the one remembered here. The mark is used up by that change, so the
  // next growth is an append again.
  const bool grew =
      !snapshotText && text.size() > previous.size() && text.compare(0, previous.size(), previous) == 0;
  domain::TextDelta delta = grew ? domain::TextDelta::append(text.substr(previous.size()))
                                 : domain::TextDelta::replace(text);
  return {SyncEvent(se::MessageDelta{part.messageID, index, std::move(delta), std::nullopt})};
}

// Subagents are shown only in messages that were bound to a turn at first sight. The first
// observation appends a part; later ones are merged into the stored reference and sent as a change
// at the same index.
std::vector<SyncEvent> OpenCodeReducer::applySubagent(const OCMessagePart& part, const domain::SubagentRef& ref) {
  if (!shellTurnIDByMessageID_.contains(part.messageID)) return {};
  auto& order = partOrder_[part.messageID];
  const auto emitted = emittedSubagentByPartID_.find(part.id);
  if (emitted == emittedSubagentByPartID_.end()) {
    trackPart(part.id);
    emittedSubagentByPartID_.emplace(part.id, ref);
    order.push_back(part.id);
    return {SyncEvent(se::PartAppended{part.messageID, domain::MessagePart::subagent(ref)})};
  }
  const auto at = std::find(order.begin(), order.end(), part.id);
  // Without a position in the message there is no index to name, so nothing is sent.
  if (at == order.end()) return {};
  // The merged result is stored, not just sent, so the next observation builds on everything seen
  // so far.
  emitted->second = domain::SubagentFold::merge(emitted->second, ref);
  return {SyncEvent(se::SubagentRefChanged{part.messageID, static_cast<std::int64_t>(at - order.begin()),
                                           emitted->second})};
}

void OpenCodeReducer::updatePatchAnchors(const std::string& sessionID, const OCMessagePart& part) {
  auto& anchors = patchAnchors_[sessionID];
  if (part.files) {
    for (const auto& path : *part.files) {
      // Each path keeps one anchor, and a new patch moves it to the end. The list therefore runs
      // from oldest to newest, which the backward search in `applyDiff` relies on.
      std::erase_if(anchors, [&](const PatchAnchor& anchor) { return anchor.path == path; });
      anchors.push_back({path, part.messageID});
    }
  }
}

// Gives each changed file diff to the message that most likely made it: the newest patch naming
// the file, else the session's latest assistant message. Without either, no part is sent for it.
std::vector<SyncEvent> OpenCodeReducer::applyDiff(const OCEvent& event, const std::string& sessionID) {
  const auto properties = decodeProperties<OCSessionDiffProperties>(event);
  if (!properties) return {};
  std::vector<SyncEvent> events;
  for (const auto& diff : properties->diff) {
    // Missing fields count as empty text: before "a", after "b" and status "modified" give
    // "a|b|modified". The same file with the same fingerprint is not sent twice in a row.
    const std::string fingerprint =
        diff.before.value_or("") + "|" + diff.after.value_or("") + "|" + diff.status.value_or("");
    auto& prints = diffFingerprints_[sessionID];
    if (const auto known = prints.find(diff.file); known != prints.end() && known->second == fingerprint) continue;
    prints[diff.file] = fingerprint;
    std::optional<std::string> owner;
    if (const auto anchors = patchAnchors_.find(sessionID); anchors != patchAnchors_.end()) {
      // Searched from the back, so when several anchored paths end with the file's name the latest
      // patch wins. The suffix match is needed because a patch may name a longer path than the
      // diff does.
      for (auto it = anchors->second.rbegin(); it != anchors->second.rend(); ++it) {
        if (endsWithPath(it->path, diff.file)) {
          owner = it->messageID;
          break;
        }
      }
    }
    if (!owner) {
      // This map is filled by live message updates only; a snapshot does not set it.
      if (const auto last = lastAssistantMessageID_.find(sessionID); last != lastAssistantMessageID_.end()) {
        owner = last->second;
      }
    }
    if (!owner) continue;
    domain::FileEditPart edit = fileEditOf(diff);
    if (const auto restored = restoredFileEdits_.find(*owner); restored != restoredFileEdits_.end()) {
      // Edits restored by the last snapshot are already in its messages, so an equal one would
      // show up twice.
      if (std::find(restored->second.begin(), restored->second.end(), edit) != restored->second.end()) continue;
    }
    trackMessage(*owner);
    auto& order = partOrder_[*owner];
    // File edits have no part id on the wire, so a made-up one holds their place. With two parts
    // before it the edit becomes "oc-fileedit-2", and the next text part correctly gets index 3.
    order.push_back("oc-fileedit-" + std::to_string(order.size()));
    events.emplace_back(se::PartAppended{*owner, domain::MessagePart::fileEdit(std::move(edit))});
  }
  return events;
}

std::vector<SyncEvent> OpenCodeReducer::applyStatus(const OCEvent& event, const std::string& sessionID) {
  const auto properties = decodeProperties<SessionStatusProperties>(event);
  if (!properties) return {};
  const std::string& type = properties->status.type;
  AgentStatus status;
  bool open;
  if (type == "idle") {
    status = AgentStatus::idle;
    open = false;
  } else if (type == "busy") {
    status = AgentStatus::working;
    open = true;
  } else if (type == "retry") {
    // A retry blocks the agent but does not end its work, so the turn stays open and a following
    // "busy" continues it under the same id.
    status = AgentStatus::blocked;
    open = true;
  } else {
    return {};
  }
  std::vector<SyncEvent> events = applyAgentStatus(sessionID, status);
  // Status and turn are checked separately: a session that is already marked working but has no
  // open turn still gets one.
  auto turn = open ? openTurn(sessionID) : closeTurn(sessionID);
  events.insert(events.end(), std::make_move_iterator(turn.begin()), std::make_move_iterator(turn.end()));
  return events;
}

// Sends nothing when the status is unchanged, and `updatedAt` then stays as it was.
std::vector<SyncEvent> OpenCodeReducer::applyAgentStatus(const std::string& sessionID, AgentStatus status) {
  const auto summary = agentsBySessionID_.find(sessionID);
  if (summary == agentsBySessionID_.end() || summary->second.status == status) return {};
  summary->second.status = status;
  summary->second.updatedAt = clock_->now();
  return {SyncEvent(se::AgentChanged{summary->second})};
}

std::vector<SyncEvent> OpenCodeReducer::applySessionInfo(const OCEvent& event, const std::string& sessionID) {
  const auto properties = decodeProperties<SessionInfoProperties>(event);
  if (!properties || properties->info.id != sessionID) return {};
  const auto summary = agentsBySessionID_.find(sessionID);
  if (summary == agentsBySessionID_.end()) return {};
  // The same fallback to the slug as in `mapSession`, so that live updates and snapshots agree on
  // an untitled session's name. The title is the only thing taken from this event.
  const std::string title = properties->info.title.empty() ? properties->info.slug : properties->info.title;
  if (title == summary->second.title) return {};
  summary->second.title = title;
  return {SyncEvent(se::AgentChanged{summary->second})};
}

std::vector<SyncEvent> OpenCodeReducer::applyPermission(const OCEvent& event) {
  std::optional<OCPermissionRequest> request = decodeProperties<OCPermissionRequest>(event);
  // The payload is tried as a v1 request first, then as the v2 record, which is converted to the
  // same type.
  if (!request) {
    const auto wire = decodeProperties<V2PermissionWire>(event);
    if (!wire) return {};
    request = wire->request();
  }
  auto& pending = pendingPermissionIDsBySessionID_[request->sessionID];
  // Only a new id counts as a control change; a repeated request leaves the sequence alone, though
  // both events are still sent.
  if (pending.insert(request->id).second) bumpControl(request->sessionID);
  domain::ThreadControlState control;
  // Carries the full set of pending ids, not just the new one. `activeTurnIDs` stays unset,
  // meaning that nothing is said about turns.
  control.pendingPermissionIDs = textSetOf(pending);
  // A live request is dated by the reducer's clock, as its turns are.
  domain::PermissionRequest mapped = mapPermission(*request);
  mapped.createdAt = clock_->now();
  return {SyncEvent(se::PermissionAdded{std::move(mapped)}),
          SyncEvent(se::ControlObserved{request->sessionID, std::move(control)})};
}

std::vector<SyncEvent> OpenCodeReducer::permissionReplied(const std::string& requestID) {
  // A reply names only the request, so each session's set is searched. The first hit returns at
  // once; an id that is unknown or already answered gives no events.
  for (auto& [sessionID, pending] : pendingPermissionIDsBySessionID_) {
    if (!pending.contains(requestID)) continue;
    pending.erase(requestID);
    bumpControl(sessionID);
    domain::ThreadControlState control;
    control.pendingPermissionIDs = textSetOf(pending);
    return {SyncEvent(se::ControlObserved{sessionID, std::move(control)})};
  }
  return {};
}

// --- turns ----------------------------------------------------------------------------------

void OpenCodeReducer::bumpControl(const std::string& sessionID) {
  // One counter serves all sessions and numbers their live changes. `reconcileSnapshotControl`
  // compares these numbers with its marker: with a marker of 4, a change numbered 5 counts as
  // newer than the listing.
  ++controlSequence_;
  controlSeqBySessionID_[sessionID] = controlSequence_;
}

// The count starts at 1 and is not reset when a turn closes or a snapshot arrives, so session "s1"
// gets "octurn-s1-1", then "octurn-s1-2", and no id comes back while this reducer lives.
std::string OpenCodeReducer::nextSyntheticTurnID(const std::string& sessionID) {
  const std::int64_t count = ++turnCounterBySessionID_[sessionID];
  return "octurn-" + sessionID + "-" + std::to_string(count);
}

std::vector<SyncEvent> OpenCodeReducer::openTurn(const std::string& sessionID) {
  // A repeated "busy", or one after "retry", finds the turn open and changes nothing.
  if (activeTurnBySessionID_.contains(sessionID)) return {};
  const std::string turnID = nextSyntheticTurnID(sessionID);
  activeTurnBySessionID_[sessionID] = turnID;
  bumpControl(sessionID);
  domain::ChatTurn turn;
  turn.id = turnID;
  turn.agentID = sessionID;
  turn.status = domain::TurnStatus::active;
  turn.startedAt = clock_->now();
  domain::ThreadControlState control;
  control.activeTurnIDs = domain::TextSet{turnID};
  return {SyncEvent(se::TurnChanged{std::move(turn)}), SyncEvent(se::ControlObserved{sessionID, std::move(control)})};
}

std::vector<SyncEvent> OpenCodeReducer::closeTurn(const std::string& sessionID) {
  const auto open = activeTurnBySessionID_.find(sessionID);
  if (open == activeTurnBySessionID_.end()) return {};
  // Copied before the erase, which invalidates `open`.
  const std::string turnID = open->second;
  activeTurnBySessionID_.erase(open);
  bumpControl(sessionID);
  domain::ChatTurn turn;
  turn.id = turnID;
  turn.agentID = sessionID;
  turn.status = domain::TurnStatus::completed;
  turn.startedAt = clock_->now();
  turn.endedAt = turn.startedAt;
  domain::ThreadControlState control;
  // An empty set states that no turn is open; leaving the field unset would state nothing.
  control.activeTurnIDs = domain::TextSet{};
  return {SyncEvent(se::TurnChanged{std::move(turn)}), SyncEvent(se::ControlObserved{sessionID, std::move(control)})};
}

// --- lookups -------------------------------------------------------------------------------

std::optional<domain::AgentSummary> OpenCodeReducer::agentSummary(const std::string& sessionID) const {
  const auto it = agentsBySessionID_.find(sessionID);
  if (it == agentsBySessionID_.end()) return std::nullopt;
  // A copy, which later events do not change.
  return it->second;
}

// Read from a map of its own that snapshots do not clear, so an agent can be known for a session
// without a summary.
std::optional<std::string> OpenCodeReducer::latestAgent(const std::string& sessionID) const {
  const auto it = lastAgentBySession_.find(sessionID);
  if (it == lastAgentBySession_.end()) return std::nullopt;
  return it->second;
}

// --- mappers ----------------------------------------------------------------------------------

std::optional<domain::MessagePart> OpenCodeReducer::mapPart(const OCMessagePart& part) {
  switch (part.type.kind) {
    case OCMessagePartType::Kind::text: return domain::MessagePart::text(part.text.value_or(""), false);
    case OCMessagePartType::Kind::reasoning: return domain::MessagePart::text(part.text.value_or(""), true);
    case OCMessagePartType::Kind::tool: {
      // Other tools have no visible part.
      if (part.toolName != "subagent") return std::nullopt;
      domain::SubagentObservation observation;
      if (part.toolState && part.toolState->metadata) {
        const auto& metadata = *part.toolState->metadata;
        observation.id = metadata.childId;
        observation.nickname = metadata.nickname;
        observation.taskArgument = metadata.taskArgument;
        observation.spawnSucceeded = metadata.spawnSucceeded.value_or(false);
        if (metadata.terminal == "completed") observation.terminal = domain::SubagentTerminal::completed;
        if (metadata.terminal == "failed") observation.terminal = domain::SubagentTerminal::failed;
        if (metadata.terminal == "cancelled") observation.terminal = domain::SubagentTerminal::cancelled;
      }
      auto refs = domain::SubagentFold::reducing({}, observation);
      // The observation is folded into an empty list; unless exactly one reference comes out,
      // there is no part to show.
      if (refs.size() != 1) return std::nullopt;
      return domain::MessagePart::subagent(std::move(refs.front()));
    }
    case OCMessagePartType::Kind::step:
    case OCMessagePartType::Kind::patch:
    case OCMessagePartType::Kind::unknown: return std::nullopt;
  }
  return std::nullopt;
}

domain::PermissionRequest OpenCodeReducer::mapPermission(const OCPermissionRequest& request) {
  domain::PermissionRequest mapped;
  mapped.id = request.id;
  mapped.agentID = request.sessionID;
  mapped.title = request.permission;
  // One pattern per line, with no line break after the last.
  for (std::size_t i = 0; i < request.patterns.size(); ++i) {
    if (i > 0) mapped.detailText += "\n";
    mapped.detailText += request.patterns[i];
  }
  mapped.kind = domain::PermissionKind::other;
  mapped.createdAt = support::systemClock()->now();
  // The ids are the wire's answers; the labels are the device's to localise
  // from them, with these English defaults.
  mapped.actions = {{"once", "Allow once", domain::PermissionActionStyle::approve},
                    {"always", "Always allow", domain::PermissionActionStyle::approve},
                    {"reject", "Reject", domain::PermissionActionStyle::deny}};
  return mapped;
}

domain::AgentSummary OpenCodeReducer::mapSession(const OCSession& session, const std::string& hostID) {
  domain::AgentSummary summary;
  summary.id = session.id;
  summary.hostID = hostID;
  summary.title = session.title.empty() ? session.slug : session.title;
  // Only a starting value: the session record is not asked for a status here, and `applyStatus` or
  // `applyAgentStatus` move it later.
  summary.status = AgentStatus::idle;
  summary.updatedAt = dateOfMillis(session.time.updated);
  return summary;
}

domain::ChatMessage OpenCodeReducer::mapMessage(const OCMessageEntry& entry, const std::optional<std::string>& turnID) {
  domain::ChatMessage message;
  message.id = entry.info.id;
  message.agentID = entry.info.sessionID;
  message.role = entry.info.role == "user" ? domain::MessageRole::user : domain::MessageRole::agent;
  message.turnID = turnID;
  message.state = stateOf(entry.info);
  message.createdAt = dateOfMillis(entry.info.time.created);
  for (const auto& part : entry.parts) {
    auto mapped = mapPart(part);
    if (!mapped) continue;
    // The same rule as in `applySubagent`: without a turn, a subagent part is left out.
    if (!turnID && mapped->asSubagent()) continue;
    message.parts.push_back(std::move(*mapped));
  }
  return message;
}

// Maps the listed messages and moves the file diffs, which the wire keeps in the user message's
// summary, onto the assistant messages that answered it.
std::vector<domain::ChatMessage> OpenCodeReducer::mapSnapshotMessages(const std::vector<OCMessageEntry>& entries,
                                                                      const std::string& directory) {
  std::vector<domain::ChatMessage> messages;
  messages.reserve(entries.size());
  // `messages` keeps the order and length of `entries`, so one index serves both; the
  // `messages[target]` below depends on it. No turn is passed, so subagent parts are left out.
  for (const auto& entry : entries) messages.push_back(mapMessage(entry, std::nullopt));
  std::map<std::string, std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& info = entries[i].info;
    if (info.role == "assistant" && info.parentID) children[*info.parentID].push_back(i);
  }
  for (const auto& user : entries) {
    const auto& info = user.info;
    if (info.role != "user" || !info.summary || !info.summary->diffs || info.summary->diffs->empty()) continue;
    const auto kids = children.find(info.id);
    if (kids == children.end()) continue;
    std::vector<std::size_t> sameSession;
    for (const std::size_t i : kids->second) {
      if (entries[i].info.sessionID == info.sessionID) sameSession.push_back(i);
    }
    if (sameSession.empty()) continue;
    // The children are in listing order, so this is the last answer. It receives each diff that no
    // patch accounts for.
    const std::size_t fallback = sameSession.back();
    std::map<std::string, std::size_t> patchIndex;
    for (const std::size_t i : sameSession) {
      const auto& child = entries[i];
      for (const auto& part : child.parts) {
        if (part.type.kind != OCMessagePartType::Kind::patch || part.messageID != child.info.id ||
            part.sessionID != child.info.sessionID || !part.files) {
          continue;
        }
        // A later child overwrites an earlier one, so a file patched twice belongs to its latest
        // patch, as with the live anchors.
        for (const auto& path : *part.files) patchIndex[path] = i;
      }
    }
    for (const auto& diff : *info.summary->diffs) {
      if (diff.file.empty()) continue;
      std::size_t target = fallback;
      if (const auto hit = patchIndex.find(diff.file); hit != patchIndex.end()) {
        target = hit->second;
      } else {
        // The second try makes the diff's path absolute: directory "/w" and file "src/a.cpp" are
        // looked up as "/w/src/a.cpp". If that misses too, the fallback stays.
        std::string joined = directory;
        if (joined.empty() || joined.back() != '/') joined += "/";
        joined += diff.file;
        if (const auto hitJoined = patchIndex.find(joined); hitJoined != patchIndex.end()) target = hitJoined->second;
      }
      messages[target].parts.push_back(domain::MessagePart::fileEdit(fileEditOf(diff)));
    }
  }
  return messages;
}

// --- the snapshot side ------------------------------------------------------------------------

void OpenCodeReducer::apply(const domain::TolmSnapshot& snapshot) {
  // The snapshot decides which sessions are known, so the old set goes first. Events of a session
  // that is not listed are dropped from now on, until it is adopted or listed again.
  knownSessionIDs_.clear();
  agentsBySessionID_.clear();
  for (const auto& agent : snapshot.agents) {
    knownSessionIDs_.insert(agent.id);
    agentsBySessionID_.insert_or_assign(agent.id, agent);
  }
  std::erase_if(pendingPermissionIDsBySessionID_, [&](const auto& entry) { return !knownSessionIDs_.contains(entry.first); });
  std::erase_if(activeTurnBySessionID_, [&](const auto& entry) { return !knownSessionIDs_.contains(entry.first); });
  restoredFileEdits_.clear();
  for (const auto& message : snapshot.messages) {
    if (knownShellMessageIDs_.insert(message.id).second) trackMessage(message.id);
    if (const auto parts = partOrder_.find(message.id); parts != partOrder_.end()) {
      for (const auto& partID : parts->second) {
        // For a part already seen live, the store's text may now come from the snapshot, so the
        // next change must replace it whole. `applyPart` reads and clears this mark.
        if (seenPartTexts_.contains(partID)) partsSetBySnapshot_.insert(partID);
      }
    }
    for (const auto& part : message.parts) {
      const auto* edit = part.asFileEdit();
      if (!edit) continue;
      auto& edits = restoredFileEdits_[message.id];
      // Kept once per message even if listed twice; `applyDiff` only asks whether an equal edit is
      // there.
      if (std::find(edits.begin(), edits.end(), *edit) == edits.end()) edits.push_back(*edit);
    }
  }
  lastSequenceAdvance_.reset();
}

// Makes a single session known between snapshots, so its live events pass the check in `apply`. An
// existing summary under the same id is replaced.
void OpenCodeReducer::adopt(const domain::AgentSummary& summary) {
  knownSessionIDs_.insert(summary.id);
  agentsBySessionID_.insert_or_assign(summary.id, summary);
}

// Brings turns and permissions in line with a listing, but lets live changes win when they are
// newer than `readMarker`. Each half runs only when its listing is proven; an unproven one leaves
// the state as it is and its control field unset.
OpenCodeReducer::SnapshotControlOutcome OpenCodeReducer::reconcileSnapshotControl(
    const std::set<std::string>& sessionIDs, const std::set<std::string>& busySessionIDs,
    const std::vector<OCPermissionRequest>& permissions, bool statusesProven, bool permissionsProven,
    std::uint64_t readMarker) {
  SnapshotControlOutcome outcome;
  const auto newerLive = [&](const std::string& id) {
    const auto seq = controlSeqBySessionID_.find(id);
    return seq != controlSeqBySessionID_.end() && seq->second > readMarker;
  };
  if (statusesProven) {
    for (const auto& id : sessionIDs) {
      if (newerLive(id)) {
        outcome.skippedSessionIDs.insert(id);
      } else if (busySessionIDs.contains(id)) {
        auto open = activeTurnBySessionID_.find(id);
        // An open turn keeps its id, so messages already bound to it stay valid; only a busy
        // session without one gets a new id. The control sequence is not raised, as this is no
        // live change.
        if (open == activeTurnBySessionID_.end()) open = activeTurnBySessionID_.emplace(id, nextSyntheticTurnID(id)).first;
        outcome.turnIDBySessionID[id] = open->second;
      } else {
        // The listing shows the session at rest, so the turn is dropped without an event; the
        // empty set in `controls` below reports it.
        activeTurnBySessionID_.erase(id);
      }
    }
    std::erase_if(activeTurnBySessionID_, [&](const auto& entry) { return !sessionIDs.contains(entry.first); });
  }
  if (permissionsProven) {
    std::map<std::string, std::set<std::string>> bySession;
    for (const auto& request : permissions) bySession[request.sessionID].insert(request.id);
    for (const auto& id : sessionIDs) {
      if (newerLive(id)) {
        outcome.skippedSessionIDs.insert(id);
      } else {
        // For a session without requests, `bySession[id]` yields an empty set, which clears ids
        // that are no longer pending.
        pendingPermissionIDsBySessionID_[id] = bySession[id];
      }
    }
    std::erase_if(pendingPermissionIDsBySessionID_, [&](const auto& entry) { return !sessionIDs.contains(entry.first); });
  }
  // Every requested session gets a control, the skipped ones too; theirs shows the live state that
  // was kept.
  for (const auto& id : sessionIDs) {
    domain::ThreadControlState control;
    if (statusesProven) {
      control.activeTurnIDs = domain::TextSet{};
      if (const auto open = activeTurnBySessionID_.find(id); open != activeTurnBySessionID_.end()) {
        control.activeTurnIDs->insert(open->second);
      }
    }
    if (permissionsProven) {
      control.pendingPermissionIDs = domain::TextSet{};
      if (const auto pending = pendingPermissionIDsBySessionID_.find(id); pending != pendingPermissionIDsBySessionID_.end()) {
        control.pendingPermissionIDs = textSetOf(pending->second);
      }
    }
    outcome.controls[id] = std::move(control);
  }
  return outcome;
}

}  // namespace varn::opencode
