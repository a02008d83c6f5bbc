/*
 * Works in two passes: step groups are first indexed by the message part they are anchored at,
 * then the parts of all messages are walked once with at most one group open. While a group is
 * open, the walk collects the parts it covers and the names of its tool calls. Closing the stretch
 * turns these into a header and, for a collapsed group, hidden parts. The open group outlives the
 * loop over one message, so a stretch can run on into the next messages.
 */
#include "timeline/step_presentation.h"

#include <optional>

#include "domain/chat_message.h"
#include "domain/step_group.h"

namespace varn::timeline::TimelineStepPresentation {
namespace {

// The defaulted comparison makes this usable as a map key. It sorts by message id and then index,
// which is not timeline order, so the map serves for lookup only.
struct Coordinate {
  std::string messageID;
  std::int64_t partIndex = 0;
  friend auto operator<=>(const Coordinate&, const Coordinate&) = default;
};

std::string_view verbKey(domain::StepGroupSynthesis::AggregateKind kind) {
  using Kind = domain::StepGroupSynthesis::AggregateKind;
  switch (kind) {
    case Kind::read: return "step_group.verb.read";
    case Kind::write: return "step_group.verb.write";
    case Kind::run: return "step_group.verb.run";
    case Kind::operation: return "step_group.verb.operation";
  }
  return "step_group.verb.operation";
}

}  // namespace

std::string toolSummary(const std::vector<std::string>& toolNames, const TextLookup& texts) {
  // Two lookups: the verb is resolved first and then passed, with the count, as an argument of the
  // summary text.
  const std::string verb = texts(verbKey(domain::StepGroupSynthesis::aggregateKind(toolNames)), {});
  const std::string_view format = toolNames.size() == 1 ? "step_group.summary.one" : "step_group.summary.other";
  return texts(format, {TextArgument{verb}, TextArgument{static_cast<std::int64_t>(toolNames.size())}});
}

Rows rows(const std::vector<const domain::ChatMessage*>& messages, const std::vector<domain::StepGroup>& groups,
          const std::set<std::string>& expanded, const TextLookup& texts) {
  std::map<Coordinate, const domain::StepGroup*> anchors;
  for (const domain::StepGroup& group : groups) {
    // A group lacking either half of its anchor cannot be placed and gets no header.
    if (!group.anchorMessageID || !group.anchorPartIndex) continue;
    const Coordinate key{*group.anchorMessageID, *group.anchorPartIndex};
    const auto found = anchors.find(key);
    if (found == anchors.end()) {
      anchors.emplace(key, &group);
    } else if (!(found->second->startedAt > group.startedAt)) {
      found->second = &group;  // the later start wins; on a tie the later group
    }
  }

  Rows result;
  const domain::StepGroup* open = nullptr;
  std::vector<Coordinate> hidden;
  std::vector<std::string> toolNames;
  // Publishes the open stretch, if it holds at least one tool call, and resets the state in any
  // case, so calling it with nothing open is harmless. Thinking alone gets no header and stays
  // visible.
  const auto finish = [&] {
    if (open && !hidden.empty() && !toolNames.empty()) {
      const std::string title =
          open->title && !open->title->empty() ? *open->title : toolSummary(toolNames, texts);
      const bool isExpanded = expanded.contains(open->id);
      const Coordinate& first = hidden.front();
      result[first.messageID].headers[first.partIndex] = Header{open->id, title, isExpanded};
      if (!isExpanded) {
        for (const Coordinate& coordinate : hidden) result[coordinate.messageID].hiddenParts.insert(coordinate.partIndex);
      }
    }
    open = nullptr;
    hidden.clear();
    toolNames.clear();
  };

  for (const domain::ChatMessage* message : messages) {
    if (message->role != domain::MessageRole::agent || message->state != domain::MessageState::done) {
      finish();
      continue;
    }
    for (std::size_t i = 0; i < message->parts.size(); ++i) {
      const domain::MessagePart& part = message->parts[i];
      const std::int64_t index = static_cast<std::int64_t>(i);
      const domain::ToolCallPart* call = part.asToolCall();
      const domain::TextPart* text = part.asText();
      // A finished call that spawned subagents does not fold; like an unfinished call, it falls
      // through to the last branch and ends the stretch.
      if (call && call->state == domain::ToolCallState::done &&
          (!call->spawnedSubagents() || call->spawnedSubagents()->empty())) {
        if (open) toolNames.push_back(call->name);
      } else if (text && text->thinking && !text->content.empty()) {
        // Thinking without a matching anchor does not end an open stretch; it is folded into it.
        const auto found = anchors.find(Coordinate{message->id, index});
        if (found != anchors.end() && found->second->agentID == message->agentID &&
            found->second->turnID == message->turnID) {
          // The previous stretch has to be published before its group is replaced.
          finish();
          open = found->second;
        }
      } else {
        finish();
      }
      // Runs after the branches, so the anchor part itself comes first. With thinking at 0, tool
      // calls at 1 and 2 and a reply at 3, parts 0 to 2 are collected, the header stands at 0 and
      // the reply closes the stretch.
      if (open) hidden.push_back(Coordinate{message->id, index});
    }
  }
  // Publishes a stretch that reaches the end of the last message.
  finish();
  return result;
}

}  // namespace varn::timeline::TimelineStepPresentation
