#pragma once
// Long runs of small finished tool calls of one kind (many edits, many reads,
// many shell commands) fold into one collapsible card. Two folds: runs of
// tool cards inside one message's nodes (the message row), and runs of
// consecutive messages that hold nothing but such cards (the timeline). A
// run needs at least two calls, or two messages: a lone card is never a
// group. Pure functions, one pass each without sorting; any thread.
//
// Calls group when they are done and their verb is neither todos, a
// question nor the catch-all: running, failed and interrupted calls always
// stand alone, as do task lists and questions, which have cards of their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "diff/tool_verb.h"
#include "renderer/display_message.h"

namespace varn::diff {

namespace FileEditsAggregation {

// The text of a localisation key in the current language; the views answer
// it from the localisation tables, tests from a table of their own.
using KeyText = std::function<std::string(std::string_view key)>;

struct Group {
  struct Item {
    renderer::ToolCardModel model;
    // What the item's one-line row shows: the call's argument summary, else
    // its title.
    const std::string& summary() const { return model.argsSummary ? *model.argsSummary : model.title; }
    friend bool operator==(const Item&, const Item&) = default;
  };
  ToolVerb verb;            // shared by every item
  std::string displayName;  // the verb's display name, worded when the group was made
  std::vector<Item> items;  // in the order the calls had
  friend bool operator==(const Group&, const Group&) = default;
};

// A run of whole messages folded into one card.
struct MessageGroup {
  std::string anchorMessageID;          // the run's first message
  std::vector<std::string> messageIDs;  // every message of the run, in order; at least two
  Group group;                          // their cards in message order, then node order
  friend bool operator==(const MessageGroup&, const MessageGroup&) = default;
};

// One element of a message's folded nodes: a node passed through unchanged,
// or a folded run.
struct Node {
  std::variant<renderer::RenderNode, Group> value;
  const renderer::RenderNode* original() const { return std::get_if<renderer::RenderNode>(&value); }
  const Group* group() const { return std::get_if<Group>(&value); }
  friend bool operator==(const Node&, const Node&) = default;
};

// Whether a card may join a group: it is done, and its verb is one that
// groups.
bool isGroupable(const renderer::ToolCardModel& model);

// The name a group's summary uses for its verb: a localised word, the
// literal "Skill", or an MCP server's own name.
std::string displayName(const ToolVerb& verb, const KeyText& text);

// A message's nodes with every run of two or more groupable cards of one
// verb folded; every other node, and a lone card, stays as it was, in order.
std::vector<Node> aggregate(const std::vector<renderer::RenderNode>& nodes, const KeyText& text);

// The runs of two or more consecutive messages that each hold only groupable
// cards of one and the same verb (agent messages without a streaming caret).
// A message in `separatedBefore` starts afresh (a boundary is drawn before
// it); a message in `ungroupedMessageIDs` never joins and breaks the run.
std::vector<MessageGroup> messageGroups(const std::vector<renderer::DisplayMessage>& messages,
                                        const std::unordered_set<std::string>& separatedBefore,
                                        const std::unordered_set<std::string>& ungroupedMessageIDs,
                                        const KeyText& text);

// A group's one-line summary as a localisation key and its arguments, in the
// order the key's format takes them: a terminal run counts its commands
// alone; every other verb names itself, then counts.
struct SummaryLine {
  std::string key;
  std::optional<std::string> displayName;  // absent for a terminal run
  std::int64_t count = 0;
  friend bool operator==(const SummaryLine&, const SummaryLine&) = default;
};
SummaryLine summaryLine(const ToolVerb& verb, const std::string& displayName, std::int64_t count);

}  // namespace FileEditsAggregation

}  // namespace varn::diff
