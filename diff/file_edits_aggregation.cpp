/*
 * Folds runs of finished tool calls that share a verb into groups, at two levels: `aggregate`
 * works on the nodes of one list, `messageGroups` on whole consecutive messages. Both collect a
 * pending run and flush it when something interrupts it or the input ends, which keeps the
 * original order. `verbOf` and `verbGroups` decide what may join a run, and `makeGroup` builds the
 * result with its display name.
 */
#include "diff/file_edits_aggregation.h"

#include <utility>

namespace varn::diff::FileEditsAggregation {
namespace {

using Kind = ToolVerb::Kind;

ToolVerb verbOf(const renderer::ToolCardModel& model) { return ToolVerb::classify(model.name, model.argsSummary); }

bool verbGroups(const ToolVerb& verb) {
  return verb.kind() != Kind::todos && verb.kind() != Kind::question && verb.kind() != Kind::other;
}

// Takes the models by value and moves them into the items, so callers give up their collected run.
Group makeGroup(ToolVerb verb, std::vector<renderer::ToolCardModel> models, const KeyText& text) {
  Group group{verb, displayName(verb, text), {}};
  group.items.reserve(models.size());
  for (renderer::ToolCardModel& model : models) group.items.push_back(Group::Item{std::move(model)});
  return group;
}

}  // namespace

bool isGroupable(const renderer::ToolCardModel& model) {
  return model.state == domain::ToolCallState::done && verbGroups(verbOf(model));
}

std::string displayName(const ToolVerb& verb, const KeyText& text) {
  switch (verb.kind()) {
    case Kind::terminal:
      return text("common.terminal");
    case Kind::edit:
      return text("common.edit");
    // These three kinds share one label, but runs are compared by verb and not by label.
    case Kind::read:
    case Kind::search:
    case Kind::imageRead:
      return text("file_edits.reviewed");
    case Kind::web:
      return text("tool_card.verb.web");
    case Kind::skill:
      return "Skill";
    case Kind::subagent:
      return text("tool_card.verb.subagent");
    case Kind::mcp:
      // An mcp verb is labelled with its server's name, which is not looked up through `text`.
      return verb.server();
    case Kind::todos:
    case Kind::question:
    case Kind::other:
      break;
  }
  return text("common.operations");
}

std::vector<Node> aggregate(const std::vector<renderer::RenderNode>& nodes, const KeyText& text) {
  std::vector<Node> result;
  result.reserve(nodes.size());
  std::optional<ToolVerb> pendingVerb;
  std::vector<renderer::ToolCardModel> pending;
  // Ends the pending run. A lone card goes back as an ordinary card node and two or more become a
  // group; an empty run adds nothing, so an extra flush does no harm. `pendingVerb` is set
  // whenever `pending` has entries, which the dereference relies on.
  const auto flush = [&] {
    if (pending.size() == 1) {
      result.push_back(Node{renderer::RenderNode(renderer::node::ToolCard{std::move(pending.front())})});
    } else if (pending.size() >= 2) {
      result.push_back(Node{makeGroup(*pendingVerb, std::move(pending), text)});
    }
    pending.clear();
    pendingVerb.reset();
  };
  for (const renderer::RenderNode& node : nodes) {
    const renderer::node::ToolCard* card = node.asToolCard();
    if (card && card->model->state == domain::ToolCallState::done) {
      ToolVerb verb = verbOf(*card->model);
      if (verbGroups(verb)) {
        if (pendingVerb && *pendingVerb == verb) {
          pending.push_back(*card->model);
        } else {
          // A different verb closes the old run before the new one starts. Cards with verbs edit,
          // edit, terminal give a group of two and then a single card.
          flush();
          pendingVerb = std::move(verb);
          pending.push_back(*card->model);
        }
        continue;
      }
    }
    // The run must go out before the node that interrupted it, or the order would change.
    flush();
    result.push_back(Node{node});
  }
  flush();
  return result;
}

// Returns only the groups; messages outside a group do not appear in the result.
std::vector<MessageGroup> messageGroups(const std::vector<renderer::DisplayMessage>& messages,
                                        const std::unordered_set<std::string>& separatedBefore,
                                        const std::unordered_set<std::string>& ungroupedMessageIDs,
                                        const KeyText& text) {
  std::vector<MessageGroup> result;
  std::optional<ToolVerb> runVerb;
  std::vector<std::string> runIDs;
  std::vector<renderer::ToolCardModel> runModels;
  const auto flush = [&] {
    // Counts messages, not cards: one message with three matching cards forms no group, while two
    // messages with one card each do.
    if (runIDs.size() >= 2 && runVerb) {
      // Copied before `runIDs` is moved into the same group.
      std::string anchor = runIDs.front();
      result.push_back(MessageGroup{std::move(anchor), std::move(runIDs), makeGroup(*runVerb, std::move(runModels), text)});
    }
    runVerb.reset();
    runIDs.clear();
    runModels.clear();
  };
  // The one verb every card of the message shares, when the message holds
  // nothing but groupable cards.
  const auto qualifyingVerb = [](const renderer::DisplayMessage& message) -> std::optional<ToolVerb> {
    // A message that is not the agent's, still shows a caret or has no nodes does not qualify, and
    // so ends the run.
    if (message.role != domain::MessageRole::agent || message.showsCaret || message.nodes.empty()) return std::nullopt;
    std::optional<ToolVerb> shared;
    for (const renderer::RenderNode& node : message.nodes) {
      const renderer::node::ToolCard* card = node.asToolCard();
      if (!card || card->model->state != domain::ToolCallState::done) return std::nullopt;
      ToolVerb verb = verbOf(*card->model);
      if (!verbGroups(verb)) return std::nullopt;
      if (!shared) {
        shared = std::move(verb);
      } else if (!(*shared == verb)) {
        return std::nullopt;
      }
    }
    return shared;
  };
  for (const renderer::DisplayMessage& message : messages) {
    // Only cuts the run in front of this message, which may itself begin the next one. An
    // ungrouped message, by contrast, is left out of runs altogether.
    if (separatedBefore.contains(message.id)) flush();
    if (ungroupedMessageIDs.contains(message.id)) {
      flush();
      continue;
    }
    std::optional<ToolVerb> verb = qualifyingVerb(message);
    if (!verb) {
      flush();
      continue;
    }
    if (!runVerb || !(*runVerb == *verb)) {
      flush();
      runVerb = std::move(verb);
    }
    runIDs.push_back(message.id);
    // The dereference holds because `qualifyingVerb` returned a verb only after finding a card in
    // every node.
    for (const renderer::RenderNode& node : message.nodes) runModels.push_back(*node.asToolCard()->model);
  }
  flush();
  return result;
}

// Picks a text key by kind and by singular or plural; a count of 0 takes the plural key. Terminal
// runs use one key for any count and carry no display name.
SummaryLine summaryLine(const ToolVerb& verb, const std::string& displayName, std::int64_t count) {
  const bool one = count == 1;
  switch (verb.kind()) {
    case Kind::terminal:
      return SummaryLine{"tool_group.ran_commands", std::nullopt, count};
    case Kind::edit:
      return SummaryLine{one ? "file_edits.summary.edit.one" : "file_edits.summary.edit.other", displayName, count};
    case Kind::search:
      return SummaryLine{one ? "file_edits.summary.search.one" : "file_edits.summary.search.other", displayName,
                         count};
    default:
      return SummaryLine{one ? "file_edits.summary.other.one" : "file_edits.summary.other.other", displayName, count};
  }
}

}  // namespace varn::diff::FileEditsAggregation
