/*
 * Builds tool cards and messages by hand, folds them with `aggregate` and `messageGroups`, and
 * compares the result as a short string. The `shape` overloads write that string, so a table row
 * can hold an input and its expected folding side by side. Two levels are covered: neighbouring
 * cards within one list of nodes, and neighbouring whole messages. In both, a run needs finished
 * calls of one verb and at least two members. `keyText` stands in for the text lookup and puts the
 * key in angle brackets, which tells looked-up names from literal ones. The remaining tests check
 * names, summary lines and the groupable rule directly.
 */
#include <gtest/gtest.h>

#include "diff/file_edits_aggregation.h"

namespace varn::diff {
namespace file_edits_aggregation_test {

namespace agg = FileEditsAggregation;
using domain::ToolCallState;
using renderer::RenderNode;
using Kind = ToolVerb::Kind;

// Texts answered as "<key>", so that a test sees which key was asked.
std::string keyText(std::string_view key) { return "<" + std::string(key) + ">"; }

// The defaults give a finished call without an argument summary. The verb follows from the name,
// and for a shell command also from the summary: "Bash" with "apply_patch <<EOF" is an edit, with
// "ls" it is not.
renderer::ToolCardModel call(std::string id, std::string name, ToolCallState state = ToolCallState::done,
                             std::optional<std::string> summary = std::nullopt) {
  renderer::ToolCardModel model;
  model.callID = std::move(id);
  model.name = std::move(name);
  // Reads the model's id because `id` has been moved from by now. The title names the call, so a
  // test can see when it replaces a missing summary.
  model.title = "title of " + model.callID;
  model.argsSummary = std::move(summary);
  model.state = state;
  return model;
}

RenderNode card(renderer::ToolCardModel model) { return RenderNode(renderer::node::ToolCard{std::move(model)}); }
RenderNode text(std::string content) { return RenderNode(renderer::node::TextBlock{std::move(content), false}); }

// The folded nodes written as "id" for a node passed through (its call id,
// or "text") and "[a b]" for a group.
std::string shape(const std::vector<agg::Node>& nodes) {
  std::string out;
  for (const agg::Node& node : nodes) {
    if (!out.empty()) out += ' ';
    // A node is either a group or a passed-through original, so `original()` is read only after
    // `group()` gave null. A group of one would print as "[e1]", which is how the lone edit's
    // expected "e1" proves that it was not wrapped.
    if (const agg::Group* group = node.group()) {
      out += '[';
      for (std::size_t i = 0; i < group->items.size(); ++i) {
        if (i) out += ' ';
        out += group->items[i].model.callID;
      }
      out += ']';
    } else if (const auto* toolCard = node.original()->asToolCard()) {
      out += toolCard->model->callID;
    } else {
      out += "text";
    }
  }
  return out;
}

TEST(FileEditsAggregation, RunsOfTwoOrMoreGroupableCardsOfOneVerbFold) {
  struct Case {
    std::string name;
    std::vector<RenderNode> nodes;
    std::string folded;
  };
  // A card that cannot group also cuts the run around it: with e2 running, e1 and e3 are each left
  // alone and nothing folds. "Edit", "Write" and "apply_patch" share one verb, while an MCP verb
  // includes its server, so "mcp__a__x" joins "mcp__a__y" but not "mcp__b__x".
  const Case cases[] = {
      {"two edits", {card(call("e1", "Edit")), card(call("e2", "apply_patch"))}, "[e1 e2]"},
      {"a lone edit", {card(call("e1", "Edit"))}, "e1"},
      {"a running edit breaks the run",
       {card(call("e1", "Edit")), card(call("e2", "Edit", ToolCallState::running)), card(call("e3", "Edit"))},
       "e1 e2 e3"},
      {"failed and interrupted never group",
       {card(call("f1", "Edit", ToolCallState::failed)), card(call("f2", "Edit", ToolCallState::failed)),
        card(call("i1", "Read", ToolCallState::interrupted)), card(call("i2", "Read", ToolCallState::interrupted))},
       "f1 f2 i1 i2"},
      {"another verb ends the run",
       {card(call("e1", "Edit")), card(call("e2", "Write")), card(call("r1", "Read"))},
       "[e1 e2] r1"},
      {"servers of MCP tools are verbs of their own",
       {card(call("a1", "mcp__a__x")), card(call("a2", "mcp__a__y")), card(call("b1", "mcp__b__x"))},
       "[a1 a2] b1"},
      {"task lists, questions and unknown tools never group",
       {card(call("t1", "TodoWrite")), card(call("t2", "TodoWrite")), card(call("q1", "AskUserQuestion")),
        card(call("q2", "AskUserQuestion")), card(call("o1", "frobnicate")), card(call("o2", "frobnicate"))},
       "t1 t2 q1 q2 o1 o2"},
      {"text between edits splits them", {card(call("e1", "Edit")), text("so"), card(call("e2", "Edit"))},
       "e1 text e2"},
      // A shell command that patches in place is an edit, not a command.
      {"a patching shell command joins edits",
       {card(call("e1", "Edit")), card(call("s1", "Bash", ToolCallState::done, "apply_patch <<EOF")),
        card(call("s2", "Bash", ToolCallState::done, "ls"))},
       "[e1 s1] s2"},
      // "Grep" and "Glob" are both searches; "Read" is a verb of its own.
      {"runs between other nodes",
       {text("a"), card(call("r1", "Read")), card(call("r2", "Grep")), card(call("g1", "Glob")),
        card(call("g2", "Glob")), text("b")},
       "text r1 [r2 g1 g2] text"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(agg::aggregate(c.nodes, keyText)), c.folded);
  }
}

TEST(FileEditsAggregation, AGroupCarriesItsVerbItsNameAndItsCallsUnchanged) {
  // One call has a summary and the other has none, so both sources of an item's line are covered
  // below.
  const renderer::ToolCardModel first = call("e1", "Edit", ToolCallState::done, "src/a.cpp");
  const renderer::ToolCardModel second = call("e2", "Edit");
  const std::vector<agg::Node> folded = agg::aggregate({text("x"), card(first), card(second)}, keyText);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0], agg::Node{text("x")});
  const agg::Group* group = folded[1].group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->verb, ToolVerb(Kind::edit));
  EXPECT_EQ(group->displayName, "<common.edit>");
  ASSERT_EQ(group->items.size(), 2u);
  // Compares whole models, so a field lost or changed while folding fails here even if the ids
  // still match.
  EXPECT_EQ(group->items[0].model, first);
  EXPECT_EQ(group->items[1].model, second);
  // An item's line shows its argument summary, else its title.
  EXPECT_EQ(group->items[0].summary(), "src/a.cpp");
  EXPECT_EQ(group->items[1].summary(), "title of e2");
}

// The defaults, an agent's message without a caret, describe one that may join a run; cases
// override a single one of them to break it.
renderer::DisplayMessage message(std::string id, std::vector<RenderNode> nodes,
                                 domain::MessageRole role = domain::MessageRole::agent, bool caret = false) {
  return renderer::DisplayMessage(std::move(id), role, std::move(nodes), caret, std::nullopt,
                                  domain::MessageState::done, {});
}

// The groups written as "anchor:id id / ..." with their calls' ids.
std::string shape(const std::vector<agg::MessageGroup>& groups) {
  std::string out;
  for (const agg::MessageGroup& group : groups) {
    if (!out.empty()) out += " / ";
    // The anchor is checked here and left out of the string. Two groups read "A B (Ae0 Be0) / C D
    // (Cr Dr)": the message ids, then in parentheses the calls of all of them.
    EXPECT_EQ(group.anchorMessageID, group.messageIDs.front());
    for (std::size_t i = 0; i < group.messageIDs.size(); ++i) out += (i ? " " : "") + group.messageIDs[i];
    out += " (";
    for (std::size_t i = 0; i < group.group.items.size(); ++i) {
      out += (i ? " " : "") + group.group.items[i].model.callID;
    }
    out += ")";
  }
  return out;
}

TEST(FileEditsAggregation, RunsOfWholeMessagesOfOneVerbFold) {
  // Call ids start with the message's id, so `edits("B", 2)` holds Be0 and Be1 and the expected
  // string shows which message each call came from.
  const auto edits = [](std::string id, int count) {
    std::vector<RenderNode> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back(card(call(id + "e" + std::to_string(i), "Edit")));
    return message(id, std::move(nodes));
  };
  const auto reads = [](std::string id) { return message(id, {card(call(id + "r", "Read"))}); };
  struct Case {
    std::string name;
    std::vector<renderer::DisplayMessage> messages;
    // A message listed here ends the run before it but may start a new one; one listed in
    // `ungrouped` ends the run and joins none.
    std::unordered_set<std::string> separatedBefore;
    std::unordered_set<std::string> ungrouped;
    std::string groups;
  };
  // With A, B and C all edits, a boundary before B leaves A alone and folds B with C, while an
  // ungrouped B leaves A and C alone too. The user's and the streaming message hold a finished
  // edit themselves, so only the role or the caret can be what breaks the run. Ten edits in one
  // message give nothing, since a run counts messages and not calls.
  const Case cases[] = {
      {"three edit messages", {edits("A", 1), edits("B", 2), edits("C", 1)}, {}, {}, "A B C (Ae0 Be0 Be1 Ce0)"},
      {"one message with many edits is no message group", {edits("A", 10)}, {}, {}, ""},
      {"a user message between", {edits("A", 1), message("U", {card(call("u", "Edit"))}, domain::MessageRole::user),
                                  edits("C", 1)}, {}, {}, ""},
      {"a streaming caret between", {edits("A", 1), message("S", {card(call("s", "Edit"))}, domain::MessageRole::agent,
                                                            true), edits("C", 1)}, {}, {}, ""},
      {"a text node between", {edits("A", 1), message("T", {card(call("t", "Edit")), text("ok")}), edits("C", 1)},
       {}, {}, ""},
      {"a running card between",
       {edits("A", 1), message("R", {card(call("r", "Edit", ToolCallState::running))}), edits("C", 1)}, {}, {}, ""},
      {"an empty message between", {edits("A", 1), message("E", {}), edits("C", 1)}, {}, {}, ""},
      {"edits then reads", {edits("A", 1), edits("B", 1), reads("C"), reads("D")}, {}, {},
       "A B (Ae0 Be0) / C D (Cr Dr)"},
      {"a boundary restarts the run", {edits("A", 1), edits("B", 1), edits("C", 1)}, {"B"}, {}, "B C (Be0 Ce0)"},
      {"an ungrouped message never joins and breaks the run", {edits("A", 1), edits("B", 1), edits("C", 1)}, {},
       {"B"}, ""},
      {"mixed verbs in one message", {edits("A", 1), message("M", {card(call("m1", "Edit")), card(call("m2", "Read"))}),
                                      edits("C", 1)}, {}, {}, ""},
      {"nothing", {}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(agg::messageGroups(c.messages, c.separatedBefore, c.ungrouped, keyText)), c.groups);
  }
  const std::vector<agg::MessageGroup> groups =
      agg::messageGroups({reads("A"), reads("B")}, {}, {}, keyText);
  ASSERT_EQ(groups.size(), 1u);
  // The strings above show only ids, so the verb and the name of a message group are checked here.
  EXPECT_EQ(groups[0].group.verb, ToolVerb(Kind::read));
  EXPECT_EQ(groups[0].group.displayName, "<file_edits.reviewed>");
}

TEST(FileEditsAggregation, DisplayNamesAndSummaryLines) {
  struct Case {
    ToolVerb verb;
    std::string displayName;
  };
  // "Skill" and an MCP server's name come without brackets because they are not looked up.
  // Reading, searching and image reading share one name although they are separate verbs that do
  // not fold together.
  const Case names[] = {
      {ToolVerb(Kind::terminal), "<common.terminal>"},
      {ToolVerb(Kind::edit), "<common.edit>"},
      {ToolVerb(Kind::read), "<file_edits.reviewed>"},
      {ToolVerb(Kind::search), "<file_edits.reviewed>"},
      {ToolVerb(Kind::imageRead), "<file_edits.reviewed>"},
      {ToolVerb(Kind::web), "<tool_card.verb.web>"},
      {ToolVerb(Kind::skill), "Skill"},
      {ToolVerb(Kind::subagent), "<tool_card.verb.subagent>"},
      {ToolVerb(Kind::todos), "<common.operations>"},
      {ToolVerb(Kind::question), "<common.operations>"},
      {ToolVerb(Kind::other), "<common.operations>"},
      {ToolVerb::mcp("github"), "github"},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(c.displayName);
    EXPECT_EQ(agg::displayName(c.verb, keyText), c.displayName);
  }

  using Line = agg::SummaryLine;
  struct SummaryCase {
    ToolVerb verb;
    std::int64_t count;
    Line line;
  };
  // A terminal line has one key for every count and carries no name. The other verbs take ".one"
  // for exactly 1 and ".other" otherwise, 0 included. In "summary.other.other" the first "other"
  // is the family of verbs without their own text, the second the plural form.
  const SummaryCase lines[] = {
      {ToolVerb(Kind::terminal), 1, Line{"tool_group.ran_commands", std::nullopt, 1}},
      {ToolVerb(Kind::terminal), 4, Line{"tool_group.ran_commands", std::nullopt, 4}},
      {ToolVerb(Kind::edit), 1, Line{"file_edits.summary.edit.one", "N", 1}},
      {ToolVerb(Kind::edit), 3, Line{"file_edits.summary.edit.other", "N", 3}},
      {ToolVerb(Kind::search), 1, Line{"file_edits.summary.search.one", "N", 1}},
      {ToolVerb(Kind::search), 0, Line{"file_edits.summary.search.other", "N", 0}},
      {ToolVerb(Kind::read), 1, Line{"file_edits.summary.other.one", "N", 1}},
      {ToolVerb(Kind::web), 2, Line{"file_edits.summary.other.other", "N", 2}},
      {ToolVerb(Kind::imageRead), 2, Line{"file_edits.summary.other.other", "N", 2}},
      {ToolVerb(Kind::skill), 1, Line{"file_edits.summary.other.one", "N", 1}},
      {ToolVerb(Kind::subagent), 5, Line{"file_edits.summary.other.other", "N", 5}},
      {ToolVerb::mcp("s"), 2, Line{"file_edits.summary.other.other", "N", 2}},
  };
  for (const SummaryCase& c : lines) {
    SCOPED_TRACE(c.line.key + " " + std::to_string(c.count));
    EXPECT_EQ(agg::summaryLine(c.verb, "N", c.count), c.line);
  }
}

TEST(FileEditsAggregation, GroupableMeansDoneAndOfAVerbThatGroups) {
  // The same "Bash" call is tried in each state, so only the state can turn the answer; the last
  // three calls are done and fail by their verb.
  EXPECT_TRUE(agg::isGroupable(call("a", "Bash")));
  EXPECT_TRUE(agg::isGroupable(call("a", "mcp__x__y")));
  EXPECT_FALSE(agg::isGroupable(call("a", "Bash", ToolCallState::running)));
  EXPECT_FALSE(agg::isGroupable(call("a", "Bash", ToolCallState::failed)));
  EXPECT_FALSE(agg::isGroupable(call("a", "Bash", ToolCallState::interrupted)));
  EXPECT_FALSE(agg::isGroupable(call("a", "TodoWrite")));
  EXPECT_FALSE(agg::isGroupable(call("a", "ExitPlanMode")));
  EXPECT_FALSE(agg::isGroupable(call("a", "")));
}

}  // namespace file_edits_aggregation_test
}  // namespace varn::diff
