/*
 * Turns one bridge change into push events in two steps: the change is first read into candidates,
 * then each candidate has to pass the extractor's suppression memory, and the privacy decides
 * whether its title and body survive. The preview of a completed turn is worked out separately
 * from the thread's messages and touches no memory. Lease lookups take the time from the caller,
 * so they need neither a clock nor a lock of their own.
 */
#include "connector/push/push_events.h"

#include <map>
#include <mutex>
#include <tuple>

#include "domain/attention_fact.h"
#include "domain/chat_message.h"
#include "domain/host_descriptor.h"
#include "domain/tolm_change.h"
#include "support/clock.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace varn::connector {

namespace {

constexpr std::size_t kPreviewBytes = 384;

// An event before privacy and suppression are applied: title and body are filled in even for a
// slot that hides details, and `extractAll` drops them.
struct Candidate {
  std::string threadID;
  support::Date at;
  PushKind kind;
  std::optional<std::string> title;
  std::optional<std::string> body;
};

// None means that the kind raises no push, as for a fact that awaits a reply.
std::optional<PushKind> factKind(domain::AttentionKind kind) {
  switch (kind) {
    case domain::AttentionKind::completed:
      return PushKind::completed;
    case domain::AttentionKind::approval:
      return PushKind::needsAttention;
    case domain::AttentionKind::failure:
      return PushKind::failed;
    case domain::AttentionKind::awaitingReply:
      return std::nullopt;
  }
  return std::nullopt;
}

// Shared by the candidates and the preview, so a fact that raises no push gives no preview either.
bool isCurrentNewFact(const domain::AttentionFact& fact) {
  return fact.isNewOccurrence && fact.validity == domain::AttentionFactValidity::current;
}

// The clock is read only for a candidate without its own time.
std::vector<Candidate> candidatesOf(const domain::TolmChange& change, const domain::HostDescriptor& host,
                                    support::Clock& clock) {
  std::vector<Candidate> out;
  if (const auto* turn = change.as<domain::change::TurnChanged>()) {
    const domain::ChatTurn& t = turn->turn;
    // Only a turn that ended as completed or failed counts; any other status leaves the list
    // empty.
    if (t.status == domain::TurnStatus::completed || t.status == domain::TurnStatus::failed) {
      out.push_back({t.agentID, t.endedAt ? *t.endedAt : clock.now(),
                     t.status == domain::TurnStatus::completed ? PushKind::completed : PushKind::failed,
                     std::nullopt, std::nullopt});
    }
  } else if (const auto* facts = change.as<domain::change::AttentionFactsChanged>()) {
    for (const domain::AttentionFact& fact : facts->facts) {
      if (!isCurrentNewFact(fact)) continue;
      const std::optional<PushKind> kind = factKind(fact.source.id.kind);
      if (!kind) continue;
      out.push_back({fact.source.id.key.agentID, fact.eventAt ? *fact.eventAt : clock.now(), *kind, std::nullopt,
                     std::nullopt});
    }
  } else if (const auto* permissions = change.as<domain::change::PermissionsAdded>()) {
    for (const domain::PermissionRequest& request : permissions->requests) {
      // The one branch that has a title and a body to show; the time is the request's own.
      out.push_back({request.agentID, request.createdAt, PushKind::needsAttention, request.title, request.detailText});
    }
  } else if (const auto* agents = change.as<domain::change::AgentsChanged>()) {
    // Agent statuses count only for an Opencode host. They are taken as they stand, not compared
    // with earlier ones, so an agent listed as idle again is a candidate again and the suppression
    // window has to hold it back.
    if (!std::holds_alternative<domain::pairing::Opencode>(host.payload.value)) return out;
    for (const domain::AgentSummary& agent : agents->agents) {
      if (agent.status == domain::AgentStatus::idle) {
        out.push_back({agent.id, agent.updatedAt, PushKind::completed, std::nullopt, std::nullopt});
      } else if (agent.status == domain::AgentStatus::blocked) {
        out.push_back({agent.id, agent.updatedAt, PushKind::failed, std::nullopt, std::nullopt});
      }
    }
  }
  return out;
}

// Under the state's lock: forgets entries at least a window old, then lets
// the key through (recording now) unless it passed less than a window ago.
bool letThrough(PushEventExtractor::State& state, const std::tuple<std::string, std::string, std::string>& key,
                support::Date now, double window) {
  // Sweep, check and record share one section, so two concurrent taps cannot both pass the same
  // key. With a window of 300, a key let through at 1000 is refused at 1299 and passes again at
  // 1300.
  std::lock_guard lock(state.lock);
  for (auto it = state.lastDispatched.begin(); it != state.lastDispatched.end();) {
    if (now.secondsSince(it->second) >= window) {
      it = state.lastDispatched.erase(it);
    } else {
      ++it;
    }
  }
  // After the sweep any entry left is inside the window, so its presence is enough to refuse. A
  // refusal leaves the recorded time alone: a steady stream still passes once per window.
  if (state.lastDispatched.contains(key)) return false;
  state.lastDispatched[key] = now;
  return true;
}

// The last line of `content` that is not blank, cut to whole characters.
// Answers whether a line decided (with or without a preview).
bool lastLine(std::string_view content, std::optional<std::string>& preview) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::optional<support::Utf8Scalar> scalar = support::decodeUtf8Scalar(content, pos);
    // A byte that does not decode counts as one byte of the line, so the loop always moves on.
    const std::size_t length = scalar ? scalar->length : 1;
    if (scalar && support::isNewline(scalar->scalar)) {
      if (pos > start) lines.push_back(content.substr(start, pos - start));
      start = pos + length;
    }
    pos += length;
  }
  // The text after the last newline is a line too.
  if (start < content.size()) lines.push_back(content.substr(start));
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = support::trimWhitespace(*it);
    if (line.empty()) continue;
    const std::string_view cut = support::truncateToBytesOnGraphemes(line, kPreviewBytes);
    // If nothing fits the limit, the preview stays unset but the line still decides, and the
    // caller does not fall back to earlier text.
    if (!cut.empty()) preview = std::string(cut);
    return true;
  }
  return false;
}

}  // namespace

// Any text but exactly "show" or "hide" answers null instead of a default privacy. The result
// starts with an empty memory, so swapping it in lets recently sent kinds through again.
std::shared_ptr<PushEventExtractor> extractorForPrivacy(const std::string& privacy,
                                                        std::shared_ptr<support::Clock> clock) {
  std::optional<PushPrivacy> kind;
  if (privacy == "show") kind = PushPrivacy::showDetails;
  if (privacy == "hide") kind = PushPrivacy::hideDetails;
  if (!kind) return nullptr;
  return std::make_shared<PushEventExtractor>(*kind, PushEventExtractor::defaultSuppressionWindow, std::move(clock));
}

// The text is also part of the suppression key, so two kinds with the same text would hold each
// other back.
std::string_view pushKindRaw(PushKind kind) {
  switch (kind) {
    case PushKind::needsAttention:
      return "needs_attention";
    case PushKind::completed:
      return "completed";
    case PushKind::failed:
      return "failed";
  }
  return "failed";
}

std::vector<PushEvent> extractAll(const PushEventExtractor& extractor, const domain::TolmChange& change,
                                  const domain::HostDescriptor& host) {
  std::vector<Candidate> candidates = candidatesOf(change, host, *extractor.clock);
  std::vector<PushEvent> events;
  if (candidates.empty()) return events;
  // One time serves the whole batch, so with a positive window the second of two candidates with
  // the same thread and kind is refused.
  const support::Date now = extractor.clock->now();
  const bool details = extractor.privacy == PushPrivacy::showDetails;
  for (Candidate& candidate : candidates) {
    // The key copies the thread id, which is moved into the event further down.
    const std::tuple<std::string, std::string, std::string> key{host.id, candidate.threadID,
                                                                 std::string(pushKindRaw(candidate.kind))};
    // Passing records the key at once, before anything is posted: extracting the same change again
    // within the window gives no event.
    if (!letThrough(*extractor.state, key, now, extractor.window)) continue;
    events.push_back(PushEvent{support::Uuid::random().text(), candidate.at, host.id, std::move(candidate.threadID),
                               candidate.kind, details ? std::move(candidate.title) : std::nullopt,
                               details ? std::move(candidate.body) : std::nullopt});
  }
  return events;
}

// Finds the turn and, if known, its final reply from the change, then searches the messages from
// the back for text of that turn. None when the change does not complete a turn of this thread, or
// no text is found.
std::optional<std::string> completedTurnPreview(const domain::TolmChange& change, std::string_view threadID,
                                                const std::vector<domain::ChatMessage>& messages) {
  std::string turnID;
  std::optional<std::string> finalReplyID;
  if (const auto* turn = change.as<domain::change::TurnChanged>()) {
    if (turn->turn.status != domain::TurnStatus::completed || turn->turn.agentID != threadID) return std::nullopt;
    turnID = turn->turn.id;
    finalReplyID = turn->turn.finalReplyMessageID;
  } else if (const auto* facts = change.as<domain::change::AttentionFactsChanged>()) {
    const domain::AttentionFact* found = nullptr;
    for (const domain::AttentionFact& fact : facts->facts) {
      if (fact.source.id.key.agentID == threadID && fact.source.id.kind == domain::AttentionKind::completed &&
          isCurrentNewFact(fact)) {
        // The first matching fact decides, even if its target turns out not to be a reply.
        found = &fact;
        break;
      }
    }
    if (!found) return std::nullopt;
    const auto* reply = std::get_if<domain::AttentionTargetReply>(&found->target);
    if (!reply) return std::nullopt;
    turnID = reply->turnID;
    finalReplyID = reply->message.messageID;
  } else {
    return std::nullopt;
  }
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (message->agentID != threadID || message->role != domain::MessageRole::agent) continue;
    if (message->turnID && *message->turnID != turnID) continue;
    // With a known final reply only that message will do, and it may lack a turn id. Without one,
    // the message must name the turn itself, since an unmarked message could belong to another
    // turn.
    if (finalReplyID ? message->id != *finalReplyID : !message->turnID) continue;
    for (auto part = message->parts.rbegin(); part != message->parts.rend(); ++part) {
      const domain::TextPart* text = part->asText();
      // Thinking and empty parts are passed over; a part of blank lines only makes the search go
      // on to the part before it.
      if (!text || text->thinking || text->content.empty()) continue;
      std::optional<std::string> preview;
      if (lastLine(text->content, preview)) return preview;
    }
  }
  return std::nullopt;
}

std::optional<pairing::PushControlWire::Visibility> PushVisibilityLeases::visibility(
    const std::string& device, std::int64_t nowMilliseconds) const {
  const auto it = updates.find(device);
  if (it == updates.end()) return std::nullopt;
  // The end is exclusive: a report observed at 0 still answers at 54,999 and is gone at 55,000.
  if (nowMilliseconds >= it->second.observedAt + acceptedPastMilliseconds) return std::nullopt;
  return it->second.visibility;
}

std::optional<std::string> leasedVisibility(const PushVisibilityLeases& leases, const std::string& device,
                                            std::int64_t nowMilliseconds) {
  const std::optional<pairing::PushControlWire::Visibility> visibility = leases.visibility(device, nowMilliseconds);
  if (!visibility) return std::nullopt;
  // None, from the check above, means no live report, which callers can tell apart from a reported
  // "background".
  return *visibility == pairing::PushControlWire::Visibility::foreground ? "foreground" : "background";
}

std::optional<PushEvent> extract(const PushEventExtractor& extractor, const domain::TolmChange& change,
                                 const domain::HostDescriptor& host) {
  // The whole change is extracted, so the memory records every event let through, although only
  // the first is answered.
  std::vector<PushEvent> events = extractAll(extractor, change, host);
  if (events.empty()) return std::nullopt;
  return std::move(events.front());
}

}  // namespace varn::connector
