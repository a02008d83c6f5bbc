/*
 * Builds small conversations, loads them into a list model and checks the timeline rows derived
 * from them, once through the direct derivation and once through a memo that keeps rows between
 * refreshes. Conversation turns shorthand turns into one snapshot and offers a fresh derivation,
 * which the memo tests use as the answer the memo must match. Those tests share one pattern:
 * refresh, change the model, refresh again, then compare all rows and look at how far the
 * derivation counter moved. The order matters, since folds must be opened before rows are derived
 * and the memo is compared after a refresh has followed the change.
 */
#include <gtest/gtest.h>

#include "diff/tool_group_disclosure.h"
#include "domain/tolm_snapshot.h"
#include "renderer/display_store.h"
#include "timeline/tests/timeline_test_support.h"
#include "timeline/timeline_rows.h"

namespace varn::timeline {
namespace timeline_rows_test {

using namespace test_support;
using domain::AgentMessagePhase;
using domain::SubagentRef;
using domain::SubagentTerminal;

// The instant given to derivations that do not test time. A live header holds elapsed seconds, so
// the memo and the fresh derivation must get the same instant or equal rows would compare as
// different. With turns starting at 100, a live header here stands at 900 seconds.
const support::Date kNow{1000};

// Stands in for the text lookup by handing the key back as the text, so expectations do not depend
// on any wording. The memo and the fresh derivation both get this function, which keeps their rows
// comparable.
std::string words(std::string_view key) { return std::string(key); }

// Takes the message by value and returns the changed copy, so calls can be nested inside the brace
// lists that describe the cases.
ChatMessage phased(ChatMessage m, AgentMessagePhase phase) {
  m.agentPhase = phase;
  return m;
}
ChatMessage answer(std::string id, std::vector<MessagePart> parts) {
  return phased(agentMessage(std::move(id), std::move(parts)), AgentMessagePhase::finalAnswer);
}
ChatMessage commentary(std::string id, std::vector<MessagePart> parts) {
  return phased(agentMessage(std::move(id), std::move(parts)), AgentMessagePhase::commentary);
}
// The subagents are merged into the call before it is wrapped, because the finished part takes the
// call over by move.
MessagePart spawning(std::string callID, std::vector<SubagentRef> refs) {
  domain::ToolCallPart part = call(std::move(callID), "spawn_agent");
  part.mergeSpawnedSubagents(refs);
  return MessagePart::toolCall(std::move(part));
}

// One turn of a conversation: its prompt, its replies and its record.
struct TurnShape {
  std::string id;
  std::vector<ChatMessage> replies;
  // Left empty, the snapshot gets no record for this turn, though its messages still carry the
  // turn's id.
  std::optional<ChatTurn> record;
  // Stands last with a default so that most shapes can leave it out. An empty string gives a
  // prompt that has nothing to draw.
  std::string prompt = "question";
};

// A conversation of turns, loaded as one snapshot.
struct Conversation {
  // Each turn adds its prompt first, then its replies in the order given, and everything goes to
  // the model in one apply. The prompt's id is the turn's id with "u-" in front, so turn "t1"
  // opens with message "u-t1", and the expected rows below rely on that.
  explicit Conversation(std::vector<TurnShape> turns) {
    domain::TolmSnapshot snapshot;
    for (TurnShape& t : turns) {
      snapshot.messages.push_back(userMessage("u-" + t.id, t.prompt, t.id));
      for (ChatMessage& m : t.replies) {
        // Replies are written without a turn in the cases; this puts them in the turn they are
        // listed under and overwrites any turn id they had.
        m.turnID = t.id;
        snapshot.messages.push_back(std::move(m));
      }
      if (t.record) snapshot.turns.push_back(*t.record);
    }
    f.model->apply(snapshot, false);
  }
  // Derives the rows from nothing but the model, with no diff source, no diff cache and no stored
  // disclosure choices. Both map pointers point at a local map, which has to live until the call
  // returns. The memo tests use this as the reference, so it keeps nothing between calls.
  std::vector<TimelineRow> rows() const {
    const std::map<std::string, bool> none;
    return TimelineRowDerivation::rows(*f.model, TimelineRowInputs{std::nullopt, nullptr, &none, &none, words}, kNow);
  }
  ModelFixture f;
};

// A finished turn of 30 seconds, from 100 to 130.
ChatTurn completed(std::string id) { return turn(std::move(id), TurnStatus::completed, 100, 130); }

std::vector<std::string> idsOf(const std::vector<TimelineRow>& rows) {
  std::vector<std::string> ids;
  for (const TimelineRow& row : rows) ids.push_back(row.messageID);
  return ids;
}

// Returns a reference into the given vector, so the vector must outlive it. Called on a temporary,
// the result may be used only within the same full expression. An unknown id throws, which fails
// the test with the id in the message instead of reading a wrong row.
const TimelineRow& rowOf(const std::vector<TimelineRow>& rows, const std::string& id) {
  for (const TimelineRow& row : rows) {
    if (row.messageID == id) return row;
  }
  throw std::logic_error("no row " + id);
}

// The turn shapes and what their rows say: which messages are rows, which
// row carries the header, the divider, the hairline and the disclosure, and
// how each reply is presented.
TEST(TimelineRows, TurnShapesBecomeRows) {
  using RP = ReplyPresentation;
  // What one row must look like. The constructor's defaults describe a plain row without divider,
  // hairline or disclosure, so a case spells out just what differs: {"u-t"} is a prompt row with
  // nothing special on it.
  struct Expect {
    Expect(std::string id, RP presentation = RP::ordinary, std::optional<ProcessDivider> divider = std::nullopt,
           bool hairline = false, bool disclosure = false)
        : id(std::move(id)), presentation(presentation), divider(divider), hairline(hairline), disclosure(disclosure) {}
    std::string id;
    RP presentation;
    std::optional<ProcessDivider> divider;
    bool hairline;
    bool disclosure;
  };
  struct Case {
    const char* name;
    TurnShape shape;
    // The cases fill this struct by position, so the two flags are written out in each of them:
    // first whether the fold is opened, then whether the header is expected.
    bool expand = false;  // open the turn's fold
    bool header;          // the anchor row draws the header
    // One entry for each expected row, in order. A message that the fold hides, or that is left
    // out for having nothing to draw, has no entry here.
    std::vector<Expect> rows;
  };
  // The first two cases differ in where the answer's prose stands. At part 0 it puts the divider
  // on row p; behind three tool parts it stands at part 3, and the divider moves onto row a
  // itself. In the collapsed case p is hidden, so u-t becomes the row before the answer and
  // carries the divider. A rule written at the head of the prose already separates the two, which
  // leaves no divider on either row.
  const std::vector<Case> cases{
      {"expanded: prose at the answer's first node puts the divider after the process",
       {"t", {agentMessage("p", {tool("c1", "shell")}), answer("a", {text("the answer")})}, completed("t")},
       true,
       true,
       {{"u-t"}, {"p", RP::process, ProcessDivider::afterProcess}, {"a", RP::conclusion}}},
      {"expanded: prose after tool cards in the answer puts the divider inside it",
       {"t",
        {agentMessage("p", {tool("c1", "shell")}),
         answer("a", {tool("c2", "edit"), tool("c3", "write"), tool("c4", "shell"), text("the answer")})},
        completed("t")},
       true,
       true,
       {{"u-t"}, {"p", RP::process}, {"a", RP::conclusion, ProcessDivider::insideAnswerMessage}}},
      {"expanded: an answer that opens with a rule gets no second one",
       {"t", {agentMessage("p", {tool("c1", "shell")}), answer("a", {text("---\nthe answer")})}, completed("t")},
       true,
       true,
       {{"u-t"}, {"p", RP::process}, {"a", RP::conclusion}}},
      {"collapsed: the row before the answer gets the divider under the header",
       {"t", {agentMessage("p", {tool("c1", "shell")}), answer("a", {text("the answer")})}, completed("t")},
       false,
       true,
       {{"u-t", RP::ordinary, ProcessDivider::afterHeader}, {"a", RP::conclusion}}},
      {"live: a question and a plain prose answer draw no header",
       {"t", {answer("a", {text("streaming prose")})}, turn("t", TurnStatus::active, 100)},
       false,
       false,
       {{"u-t"}, {"a", RP::ordinary}}},
      {"live: every reply but the last is process",
       {"t", {agentMessage("p", {tool("c1", "shell")}), agentMessage("q", {text("more")})},
        turn("t", TurnStatus::active, 100)},
       false,
       true,
       {{"u-t"}, {"p", RP::process}, {"q", RP::ordinary}}},
      {"a commentary reply is process; a failed turn's reply is ordinary",
       {"t", {commentary("c", {text("looking")}), agentMessage("a", {text("gave up")})},
        turn("t", TurnStatus::failed, 100, 110)},
       true,
       true,
       {{"u-t"}, {"c", RP::process}, {"a", RP::ordinary}}},
      {"subagents: the disclosure and the hairline go to the row before the conclusion",
       {"t",
        {agentMessage("p", {text("delegating"),
                            spawning("c1", {SubagentRef{"s1", "helper", SubagentTerminal::completed, {}}})}),
         answer("a", {text("done")})},
        completed("t")},
       true,
       true,
       {{"u-t"}, {"p", RP::process, std::nullopt, true, true}, {"a", RP::conclusion}}},
      {"subagents without a final reply: the disclosure goes to the last row",
       {"t",
        {agentMessage("p", {MessagePart::status("delegating"),
                            spawning("c1", {SubagentRef{"s1", "helper", std::nullopt, {}}})})},
        completed("t")},
       true,
       true,
       {{"u-t"}, {"p", RP::ordinary, std::nullopt, false, true}}},
      {"a reply with nothing to draw is left out unless it is the final reply",
       {"t", {agentMessage("empty", {}), answer("a", {text("fine")})}, completed("t")},
       true,
       true,
       {{"u-t", RP::ordinary, ProcessDivider::afterProcess}, {"a", RP::conclusion}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so a fold opened by one case cannot leak into the next.
    Conversation conversation({c.shape});
    // The fold has to be opened before the rows are derived, since a collapsed turn hides its
    // process replies. If the model had made no section, at(0) would throw instead of letting the
    // case pass unnoticed.
    if (c.expand) conversation.f.model->expandTurn(conversation.f.model->turnSections().at(0));
    const std::vector<TimelineRow> rows = conversation.rows();
    // Must stop the test on a mismatch, because the loop below indexes the expected rows with the
    // index of the derived ones. The ids are printed to show which row is missing or extra.
    ASSERT_EQ(rows.size(), c.rows.size()) << ::testing::PrintToString(idsOf(rows));
    EXPECT_EQ(rows.front().header.has_value(), c.header);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(c.rows[i].id);
      EXPECT_EQ(rows[i].messageID, c.rows[i].id);
      EXPECT_EQ(rows[i].replyPresentation, c.rows[i].presentation);
      EXPECT_EQ(rows[i].processDivider, c.rows[i].divider);
      EXPECT_EQ(rows[i].showsHairline, c.rows[i].hairline);
      EXPECT_EQ(rows[i].disclosure.has_value(), c.rows[i].disclosure);
      // Each case has a single section, and the first section of the list starts no turn, so the
      // flag is off even on the prompt's row.
      EXPECT_FALSE(rows[i].startsTurn);
      if (i > 0) {
        EXPECT_FALSE(rows[i].header.has_value());
      }
    }
  }
}

// Both turns are collapsed, but a bare answer leaves nothing to hide, so four rows remain. Of
// these just u-t2 has the flag: u-t1 opens the list and has nothing above it to be set apart from,
// and the answers are not first in their section.
TEST(TimelineRows, OnlyTheFirstRowOfALaterSectionStartsATurn) {
  Conversation conversation({{"t1", {answer("a1", {text("one")})}, completed("t1")},
                             {"t2", {answer("a2", {text("two")})}, completed("t2")}});
  const std::vector<TimelineRow> rows = conversation.rows();
  ASSERT_EQ(idsOf(rows), (std::vector<std::string>{"u-t1", "a1", "u-t2", "a2"}));
  EXPECT_EQ((std::vector<bool>{rows[0].startsTurn, rows[1].startsTurn, rows[2].startsTurn, rows[3].startsTurn}),
            (std::vector<bool>{false, false, true, false}));
}

TEST(TimelineRows, ALiveAnswerWithoutHeaderFollowsTheUserAtOnce) {
  Conversation conversation({{"t", {answer("a", {text("prose")})}, turn("t", TurnStatus::active, 100)}});
  const std::vector<TimelineRow> rows = conversation.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].header);
  EXPECT_TRUE(rows[1].followsUserWithoutHeader);
  // Here a thinking part stands ahead of the prose, so the reply does not begin with its answer
  // text and the flag stays off. The vector is a temporary, and the flag is read before it goes
  // away.
  Conversation thinkingFirst(
      {{"t", {agentMessage("a", {thinking("hmm"), text("prose")})}, turn("t", TurnStatus::active, 100)}});
  EXPECT_FALSE(rowOf(thinkingFirst.rows(), "a").followsUserWithoutHeader);
}

TEST(TimelineRows, AnAnchorWithNothingToDrawIsStillOneRow) {
  // No replies, no record and an empty prompt. The section still yields its anchor row, so a
  // section does not vanish from the list when its prompt has nothing to show.
  Conversation conversation({{"t", {}, std::nullopt, ""}});
  const std::vector<TimelineRow> rows = conversation.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].header);
  EXPECT_FALSE(rows[0].startsTurn);
  EXPECT_EQ(rows[0].replyPresentation, ReplyPresentation::ordinary);
}

TEST(TimelineRows, ConsecutiveToolMessagesFoldIntoTheirFirstsRow) {
  Conversation conversation({{"t",
                              {agentMessage("r1", {tool("c1", "read")}), agentMessage("r2", {tool("c2", "read")}),
                               agentMessage("r3", {tool("c3", "read")}), answer("a", {text("read them")})},
                              completed("t")}});
  // Opened so that the three tool replies are rows at all; collapsed, the turn would show its
  // prompt and its answer.
  conversation.f.model->expandTurn(conversation.f.model->turnSections().at(0));
  const std::vector<TimelineRow> rows = conversation.rows();
  ASSERT_EQ(idsOf(rows), (std::vector<std::string>{"u-t", "r1", "a"}));
  // Five messages become three rows, with r1 standing for the run. The group and the drawn ids
  // name all three members, while the owner map lists just the two that lost their own row, r2 and
  // r3, each pointing to r1. A lookup for a message missing from that map therefore means it is
  // drawn by its own row or not at all.
  ASSERT_TRUE(rows[1].toolGroup);
  EXPECT_EQ(rows[1].toolGroup->messageIDs, (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(displayOwners(rows), (std::map<std::string, std::string>{{"r2", "r1"}, {"r3", "r1"}}));
  EXPECT_EQ(rows[1].drawnMessageIDs(), (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST(TimelineRows, TheLayoutPlanAndTheTailTarget) {
  // With the second argument false, the last row is split off as the tail: 3 rows give 2 in the
  // history and 1 in the tail. With it true, all 3 stay in the history and there is no tail. An
  // empty list has no row to split off, so it gets no tail either.
  EXPECT_EQ(TimelineLayoutPlan::make(0, false).hasTailRow, false);
  EXPECT_EQ(TimelineLayoutPlan::make(3, false).historyCount, 2u);
  EXPECT_TRUE(TimelineLayoutPlan::make(3, false).hasTailRow);
  EXPECT_EQ(TimelineLayoutPlan::make(3, true).historyCount, 3u);
  EXPECT_FALSE(TimelineLayoutPlan::make(3, true).hasTailRow);
  const std::string last = "m9";
  // The targets have a fixed precedence: the first flag wins over the second, the second over the
  // last message, and the last message over the plain bottom anchor. The null pointer means there
  // is no last message to scroll to.
  EXPECT_EQ(tailScrollID(true, true, &last), "timeline-bottom-accessory");
  EXPECT_EQ(tailScrollID(false, true, &last), "timeline-typing-anchor");
  EXPECT_EQ(tailScrollID(false, false, &last), "m9");
  EXPECT_EQ(tailScrollID(false, false, nullptr), "timeline-bottom-anchor");
}

TEST(TimelineRows, VisibleTurnDiffsAreTheLowestTwoTurnsOnScreen) {
  // Sets just the id and the diff lookup and leaves the rest of the row at its defaults. A row
  // without an anchor gets no lookup, as row d below.
  const auto rowWith = [](std::string id, std::optional<std::string> anchor) {
    TimelineRow row;
    row.messageID = std::move(id);
    if (anchor) row.turnDiffLookup = diff::TimelineTurnDiffLookup{*anchor, {"tool"}};
    return row;
  };
  const std::vector<TimelineRow> rows{rowWith("a", "t1"), rowWith("b", "t2"), rowWith("c", "t2"),
                                      rowWith("d", std::nullopt), rowWith("e", "t3"), rowWith("f", "t4")};
  // These point into the vector above, which is const and therefore does not reallocate while they
  // are in use.
  std::vector<const TimelineRow*> pointers;
  for (const TimelineRow& row : rows) pointers.push_back(&row);
  // The viewport spans 100 to 500 from top to bottom. Rows a to e lie inside it, and f begins at
  // exactly 500, so it shares an edge but no area and does not count.
  const Rect viewport{0, 100, 300, 400};
  const std::map<std::string, Rect> frames{{"a", {0, 100, 300, 50}}, {"b", {0, 150, 300, 50}},
                                           {"c", {0, 200, 300, 50}}, {"d", {0, 250, 300, 50}},
                                           {"e", {0, 300, 300, 50}}, {"f", {0, 500, 300, 50}}};  // f only touches
  // Traced from the bottom: f is off screen, e gives t3, d has no lookup, c gives t2, b repeats
  // t2, and a would give t1 but two turns are found already. The result runs from the lowest turn
  // upwards.
  const auto lookups = visibleTurnDiffLookups(pointers, frames, viewport);
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].anchorMessageID, "t3");
  EXPECT_EQ(lookups[1].anchorMessageID, "t2");  // two rows of one turn count once
  EXPECT_TRUE(visibleTurnDiffLookups(pointers, {}, viewport).empty());  // no frames yet
}

// A turn's diff: every row of the turn carries the lookup and the archived
// maps; the conclusion row carries the changed files and, after a failed
// read of a turn with a patch call, the retry.
TEST(TimelineRows, TheTurnsDiffGoesToItsRowsAndItsChangesToTheConclusion) {
  // The cache and the source must name the same conversation and connection for a stored result to
  // belong to the source, so both are built from these two values.
  const domain::ConversationKey scope{"h1", "a1"};
  const support::Uuid connection = support::Uuid::random();
  const auto conversation = [] {
    return std::make_unique<Conversation>(std::vector<TurnShape>{
        {"t", {agentMessage("p", {tool("patch-1", "apply_patch")}), answer("a", {text("patched")})}, completed("t")}});
  };
  const std::map<std::string, bool> none;
  // This has to equal the lookup the derivation builds itself, anchored at the prompt and naming
  // the patch call, because the cache stores the projection under it. Were the two to differ, the
  // loaded case would find nothing.
  const diff::TimelineTurnDiffLookup lookup{"u-t", {"patch-1"}};
  struct Case {
    const char* name;
    bool withSource;
    // Empty means nothing was put in the cache, which is a different state from a stored failure:
    // the first shows no retry, the second does.
    std::optional<diff::TimelineTurnDiffProjection> stored;
    bool finalFiles;
    bool retry;
  };
  // A result with one changed file and one archived call. The key "patch-1" matches the tool call
  // in the conversation, and its single entry is what the size check on the archived tools counts.
  diff::TimelineTurnDiffProjection loaded;
  loaded.finalFiles = {diff::RecordedTurnFileEdits{"a.txt", {"@@ -1 +1 @@\n-a\n+b\n"}, 1, 1}};
  loaded.hasResult = true;
  loaded.toolFiles["patch-1"] = {diff::TimelineTurnDiff::FilePatch{"a.txt", "@@ -1 +1 @@\n-a\n+b\n"}};
  const std::vector<Case> cases{
      {"no source: no lookup", false, std::nullopt, false, false},
      {"a source, nothing loaded yet", true, std::nullopt, false, false},
      {"loaded", true, loaded, true, false},
      {"the read failed", true, diff::TimelineTurnDiffProjection::failed(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto conv = conversation();
    conv->f.model->expandTurn(conv->f.model->turnSections().at(0));
    diff::TimelineTurnDiffCache cache;
    // The cache is made active for the conversation before anything is stored in it, and both
    // happen before the rows are derived, since the derivation reads the cache through the pointer
    // in its inputs.
    cache.activate(scope, connection);
    if (c.stored) cache.store(*c.stored, lookup, {});
    std::optional<diff::TimelineTurnDiffSource::Identity> source;
    // Without a source the rows carry no lookup, even though the cache is still passed in.
    if (c.withSource) source = diff::TimelineTurnDiffSource::Identity{scope, connection};
    const std::vector<TimelineRow> rows =
        TimelineRowDerivation::rows(*conv->f.model, TimelineRowInputs{source, &cache, &none, &none, words}, kNow);
    ASSERT_EQ(idsOf(rows), (std::vector<std::string>{"u-t", "p", "a"}));
    for (const TimelineRow& row : rows) {
      EXPECT_EQ(row.turnDiffLookup, c.withSource ? std::optional(lookup) : std::nullopt);
      // The archived tools are held behind a pointer that is set in every case here, also when
      // nothing is loaded; an empty map, not a null pointer, says there are none. The check must
      // stop the test before the pointer is read.
      ASSERT_TRUE(row.archivedTools);
      EXPECT_EQ(row.archivedTools->size(), c.stored ? c.stored->toolFiles.size() : 0u);
    }
    EXPECT_EQ(rows[2].finalFiles.empty(), !c.finalFiles);
    EXPECT_EQ(rows[2].showsTurnDiffRetry, c.retry);
    EXPECT_TRUE(rows[0].finalFiles.empty() && rows[1].finalFiles.empty());
  }
}

// The memo: a streamed token at the tail derives the tail section again and
// nothing else, and what it keeps equals a derivation afresh.
TEST(TimelineRowsMemo, ATokenAtTheTailDerivesOnlyTheTailSection) {
  Conversation conversation({{"t1", {answer("a1", {text("one")})}, completed("t1")},
                             {"t2", {answer("a2", {text("two")})}, completed("t2")},
                             {"t3", {}, turn("t3", TurnStatus::active, 100)}});
  TimelineListModel& model = *conversation.f.model;
  TimelineRows memo(model, words);
  memo.refresh(kNow);
  // The first refresh has nothing to reuse, so it derives each of the three sections once. Later
  // checks measure differences from such a count.
  EXPECT_EQ(memo.derivations(), 3u);
  EXPECT_EQ(memo.all(), conversation.rows());

  // The live turn begins without replies, so the first refresh inside the loop also takes in a
  // message that the memo has not seen before, and the later ones see just longer text.
  ChatMessage streaming = answer("a3", {text("Hel")});
  streaming.turnID = "t3";
  streaming.state = MessageState::streaming;
  conversation.f.upsertLive(streaming);
  for (const char* more : {"Hello", "Hello wor", "Hello world"}) {
    streaming.parts = {text(more)};
    conversation.f.upsertLive(streaming);
    model.advanceFrame(conversation.f.clock->now().secondsSince2001);
    const std::uint64_t before = memo.derivations();
    const TimelineRows::Update update = memo.refresh(kNow);
    // At most one, not exactly one: a longer text may change nothing that the rows read, and then
    // no derivation is needed. The loop over changed sections passes on an empty list for the same
    // reason. The comparison after it makes sure that skipping work left no stale row.
    EXPECT_LE(memo.derivations() - before, 1u);
    for (std::size_t section : update.changedSections) EXPECT_EQ(section, 2u);
    EXPECT_EQ(memo.all(), conversation.rows());
  }
  // Nothing changed: nothing is derived again.
  const std::uint64_t settled = memo.derivations();
  memo.refresh(kNow);
  EXPECT_EQ(memo.derivations(), settled);
  ASSERT_TRUE(memo.indexOf("a3"));
  EXPECT_EQ(memo.row(*memo.indexOf("a3")).messageID, "a3");
}

TEST(TimelineRowsMemo, EveryInputOfASectionDerivesItAgain) {
  struct Case {
    const char* name;
    // The change gets the memo as well as the conversation, because the subagent disclosure is set
    // on the memo while the other changes go through the model.
    std::function<void(Conversation&, TimelineRows&)> change;
  };
  const std::vector<Case> cases{
      {"the fold opens", [](Conversation& c, TimelineRows&) { c.f.model->expandTurn(c.f.model->turnSections().at(0)); }},
      {"the turn fails",
       [](Conversation& c, TimelineRows&) {
         c.f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t1", TurnStatus::failed, 100, 120)}));
       }},
      {"a reply is added", [](Conversation& c,
                              TimelineRows&) { c.f.upsertLive(phased(agentMessage("late", {text("p.s.")}, "t1"),
                                                                     AgentMessagePhase::commentary)); }},
      {"the subagent disclosure opens", [](Conversation&, TimelineRows& memo) { memo.setSubagentExpanded("t1", true, true); }},
      {"a tool card opens",
       [](Conversation& c, TimelineRows&) {
         c.f.model->setToolDisclosure(true, "p", "c1", c.f.model->turnSections().at(0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conversation(
        {{"t1",
          {agentMessage("p", {spawning("c1", {SubagentRef{"s1", "helper", std::nullopt, {}}})}),
           answer("a1", {text("one")})},
          completed("t1")}});
    TimelineRows memo(*conversation.f.model, words);
    memo.refresh(kNow);
    const std::vector<TimelineRow> before = memo.all();
    c.change(conversation, memo);
    memo.refresh(kNow);
    // The fresh derivation knows nothing of the disclosure choice kept in the memo, so the choice
    // is read out and passed in. Without it, the case that opens the disclosure would compare rows
    // built from different inputs.
    const std::map<std::string, bool> created{{"t1", memo.subagentExpanded("t1", true)}};
    const std::map<std::string, bool> none;
    // No count is checked here, just equality. If the memo overlooked one of these inputs, it
    // would still hold the earlier rows and differ from the fresh ones.
    EXPECT_EQ(memo.all(), TimelineRowDerivation::rows(*conversation.f.model,
                                                      TimelineRowInputs{std::nullopt, nullptr, &created, &none, words},
                                                      kNow));
  }
}

TEST(TimelineRowsMemo, ALiveHeaderFollowsTheSeconds) {
  Conversation conversation({{"t", {agentMessage("p", {tool("c1", "shell")})}, turn("t", TurnStatus::active, 100)}});
  TimelineRows memo(*conversation.f.model, words);
  memo.refresh(support::Date{110});
  ASSERT_TRUE(memo.row(0).header);
  EXPECT_EQ(memo.row(0).header->phase, TurnGroupHeaderState::Phase(TurnGroupHeaderState::Live{10}));
  const std::uint64_t derived = memo.derivations();
  // The turn started at 100, so 112.5 gives 12.5 seconds elapsed, which the header cuts down to
  // 12. At 110 it stood at 10.
  const TimelineRows::Update update = memo.refresh(support::Date{112.5});
  EXPECT_EQ(memo.row(0).header->phase, TurnGroupHeaderState::Phase(TurnGroupHeaderState::Live{12}));
  // Only the header row follows the time; the section is not derived again.
  EXPECT_EQ(memo.derivations(), derived);
  EXPECT_EQ(update.changedRows, (std::vector<TimelineRows::RowRange>{{0, 1}}));
}

// A change in an earlier turn while a later one is live: the changed section
// is derived again and the live header still follows the time, though no
// other section is looked at.
TEST(TimelineRowsMemo, AChangeElsewhereLeavesTheLiveHeaderFollowingTheSeconds) {
  Conversation conversation({{"t1", {answer("a1", {text("one")})}, completed("t1")},
                             {"t2", {answer("a2", {text("two")})}, completed("t2")},
                             {"t3", {agentMessage("p", {tool("c1", "shell")})}, turn("t3", TurnStatus::active, 100)}});
  TimelineListModel& model = *conversation.f.model;
  TimelineRows memo(model, words);
  memo.refresh(support::Date{110});
  const std::uint64_t derived = memo.derivations();
  ChatMessage edited = answer("a1", {text("one, edited")});
  // The helper makes a message without a turn; it has to be put back into t1, or the edit would
  // also move the reply out of its section.
  edited.turnID = "t1";
  conversation.f.upsertLive(edited);
  const TimelineRows::Update update = memo.refresh(support::Date{112.5});
  // The one derivation is that of t1. The live section adds none, although its header moves from
  // 10 to 12 seconds, because the header is brought up to date without deriving the section.
  EXPECT_EQ(memo.derivations() - derived, 1u);
  const std::map<std::string, bool> none;
  EXPECT_EQ(memo.all(), TimelineRowDerivation::rows(model, TimelineRowInputs{std::nullopt, nullptr, &none, &none, words},
                                                    support::Date{112.5}));
  // The edit changes no row (a row reads its text where it is drawn); the
  // header's does.
  EXPECT_EQ(update.changedSections, (std::vector<std::size_t>{2}));
}

// A message's change derives its section again only when it changes what the
// rows read of it; whatever the memo skips, it keeps what a derivation afresh
// gives. The changes come one after another to one message.
TEST(TimelineRowsMemo, AChangeDerivesOnlyWhenWhatTheRowsReadOfItChanges) {
  struct Step {
    const char* name;
    std::vector<MessagePart> parts;
    MessageState state;
    bool derives;
  };
  // The flags depend on the order, since each step is compared with the one before. Growth from
  // "Hel" to "Hello" leaves what the rows read as it was, a rule at the head of the text changes
  // it, and so does a new part or the end of streaming. Moving a step means working out its flag
  // and the next one's again.
  const std::vector<Step> live{
      {"the first text", {text("Hel")}, MessageState::streaming, true},
      {"the text grows", {text("Hello")}, MessageState::streaming, false},
      {"and grows", {text("Hello, world")}, MessageState::streaming, false},
      {"it opens with a rule", {text("---\nHello")}, MessageState::streaming, true},
      {"and grows after it", {text("---\nHello again")}, MessageState::streaming, false},
      {"a thinking part comes", {thinking("Why"), text("---\nHello again")}, MessageState::streaming, true},
      {"the thinking grows", {thinking("Why not"), text("---\nHello again")}, MessageState::streaming, false},
      {"a tool call comes", {thinking("Why not"), tool("c1", "shell")}, MessageState::streaming, true},
      {"the reply ends", {text("Hello")}, MessageState::done, true},
  };
  Conversation conversation({{"t1", {answer("a1", {text("one")})}, completed("t1")},
                             {"t2", {}, turn("t2", TurnStatus::active, 100)}});
  TimelineRows memo(*conversation.f.model, words);
  memo.refresh(kNow);
  // Starts without parts and is not sent to the model until the first step, so that step also adds
  // the message to its turn and derives for that reason too.
  ChatMessage streaming = answer("a2", {});
  streaming.turnID = "t2";
  for (const Step& step : live) {
    SCOPED_TRACE(step.name);
    streaming.parts = step.parts;
    streaming.state = step.state;
    conversation.f.upsertLive(streaming);
    conversation.f.model->advanceFrame(conversation.f.clock->now().secondsSince2001 + 60);
    const std::uint64_t before = memo.derivations();
    memo.refresh(kNow);
    // An exact count, so the test fails both when a needed derivation is skipped and when a
    // needless one is made.
    EXPECT_EQ(memo.derivations() - before, step.derives ? 1u : 0u);
    EXPECT_EQ(memo.all(), conversation.rows());
  }

  // In a frozen turn a rule at the head of the answer's prose moves the
  // process divider: the text's change reaches the rows.
  Conversation frozen({{"t1",
                        {commentary("p", {text("Reading the code.")}), answer("a", {text("Done.")})},
                        completed("t1")}});
  frozen.f.model->expandTurn(frozen.f.model->turnSections().at(0));
  TimelineRows settled(*frozen.f.model, words);
  settled.refresh(kNow);
  // The edits take the rule through its states: absent, added, kept while the text grows, and
  // removed again. No count is checked in this part, just that the rows agree with a fresh
  // derivation after each edit.
  for (const char* edit : {"Done, twice.", "---\nDone.", "---\nDone, twice.", "Done."}) {
    SCOPED_TRACE(edit);
    ChatMessage edited = answer("a", {text(edit)});
    edited.turnID = "t1";
    frozen.f.upsertLive(edited);
    settled.refresh(kNow);
    EXPECT_EQ(settled.all(), frozen.rows());
  }
}

// Sets the turn and the creation time together, so it also overwrites a time the message had.
// Without a time given, the messages share 100 and therefore one day.
ChatMessage inTurn(ChatMessage m, std::optional<std::string> turnID, double createdAt = 100) {
  m.turnID = std::move(turnID);
  m.createdAt = support::Date{createdAt};
  return m;
}

// An older page goes in ahead of the messages held as the whole window
// would, whatever the seam where the page meets the first message held,
// and derives again only the sections the page makes or reaches: those
// held after it stand as they were.
TEST(TimelineRowsMemo, AnOlderPageGoesInAsTheWholeWindowWould) {
  // The page holds the older messages and held holds what the model shows first; both are in
  // order, oldest first.
  struct Case {
    const char* name;
    std::vector<ChatMessage> page;
    std::vector<ChatMessage> held;
  };
  const double day = 86400;
  // The seams differ in what the last message of the page and the first one held have in common:
  // the turn, a tool run, just the author, or nothing. In the last case the two sides lie 86400
  // seconds apart, with prompts at 100 and 86500.
  const std::vector<Case> cases = {
      {"a prompt opens the first message held",
       {userMessage("u1", "one", "t1"), inTurn(answer("a1", {text("one")}), "t1")},
       {userMessage("u2", "two", "t2"), inTurn(answer("a2", {text("two")}), "t2")}},
      {"the page ends inside the turn the first message held is in",
       {userMessage("u1", "one", "t1"), inTurn(commentary("c1", {text("looking")}), "t1")},
       {inTurn(commentary("c2", {text("still looking")}), "t1"), inTurn(answer("a1", {text("found")}), "t1"),
        userMessage("u2", "two", "t2")}},
      {"a tool run split across the page's edge",
       {userMessage("u1", "one", "t1"), inTurn(agentMessage("r1", {tool("k1", "read")}), "t1"),
        inTurn(agentMessage("r2", {tool("k2", "read")}), "t1")},
       {inTurn(agentMessage("r3", {tool("k3", "read")}), "t1"), inTurn(answer("a1", {text("read them")}), "t1"),
        userMessage("u2", "two", "t2")}},
      {"the same author with no turn on either side",
       {agentMessage("x1", {text("first")}), agentMessage("x2", {text("second")})},
       {agentMessage("x3", {text("third")}), userMessage("u2", "two", "t2")}},
      {"the first message held names no turn, the page's last does",
       {userMessage("u1", "one", "t1"), inTurn(answer("a1", {text("one")}), "t1")},
       {agentMessage("x1", {text("no turn")}), userMessage("u2", "two", "t2")}},
      {"the first message held names another turn",
       {userMessage("u1", "one", "t1"), inTurn(answer("a1", {text("one")}), "t1")},
       {inTurn(answer("b1", {text("other")}), "t9"), userMessage("u2", "two", "t2")}},
      {"the first section held splits where the page's turn meets another",
       {userMessage("u1", "one", "t1")},
       {agentMessage("x1", {text("no turn")}), inTurn(answer("b1", {text("other")}), "t9"),
        userMessage("u2", "two", "t2")}},
      {"the page a day older than the messages held",
       {inTurn(userMessage("u1", "one", "t1"), "t1", 100), inTurn(answer("a1", {text("one")}), "t1", 200)},
       {inTurn(userMessage("u2", "two", "t2"), "t2", 100 + day), inTurn(answer("a2", {text("two")}), "t2", 200 + day)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages held end with two turns the page reaches in no case.
    std::vector<ChatMessage> held = c.held;
    // Each of these two turns is a prompt and a bare answer, so together they make four rows. That
    // is where the lower bound on the kept rows below comes from.
    for (const char* t : {"t7", "t8"}) {
      held.push_back(userMessage(std::string("u-") + t, "later", t));
      held.push_back(inTurn(answer(std::string("a-") + t, {text("later")}), t));
    }
    // Records for the turns the cases name, whether or not a case uses them. Both models get the
    // same list, so a difference between them can come just from how the messages arrived.
    const std::vector<ChatTurn> records = {completed("t1"), turn("t2", TurnStatus::active, 100), completed("t7"),
                                           completed("t8"), completed("t9")};
    ModelFixture shown;
    domain::TolmSnapshot window;
    window.messages = held;
    window.turns = records;
    shown.model->apply(window, false);
    TimelineRows memo(*shown.model, words);
    memo.refresh(kNow);
    // A copy taken before the page goes in, needed later to prove that the rows reported as kept
    // did not change.
    const std::vector<TimelineRow> rowsBefore = memo.all();
    const std::size_t sectionsBefore = shown.model->turnSections().size();
    const std::uint64_t before = memo.derivations();
    shown.model->prepend(c.page);
    const TimelineRows::Update update = memo.refresh(kNow);
    // The rows it says it kept are the last ones before, as they were: at
    // least the two turns the page does not reach.
    ASSERT_TRUE(update.keptRows);
    EXPECT_GE(*update.keptRows, 4u);
    // Must hold before the subtraction below: a count larger than the old list would put the
    // iterator ahead of its beginning.
    ASSERT_LE(*update.keptRows, rowsBefore.size());
    const std::vector<TimelineRow> rowsAfter = memo.all();
    // Kept rows are counted from the end, because a page pushes the later rows down without
    // changing their distance from the bottom. The same number of last rows is compared before and
    // after.
    EXPECT_TRUE(std::equal(rowsBefore.end() - static_cast<std::ptrdiff_t>(*update.keptRows), rowsBefore.end(),
                           rowsAfter.end() - static_cast<std::ptrdiff_t>(*update.keptRows)));

    // The reference is a second model that gets the page and the held messages in a single
    // snapshot and has no history of a prepend.
    ModelFixture whole;
    window.messages = c.page;
    window.messages.insert(window.messages.end(), held.begin(), held.end());
    whole.model->apply(window, false);
    EXPECT_EQ(shown.model->messageIDs(), whole.model->messageIDs());
    EXPECT_EQ(shown.model->turnSections(), whole.model->turnSections());
    const std::map<std::string, bool> none;
    const std::vector<TimelineRow> expected =
        TimelineRowDerivation::rows(*whole.model, TimelineRowInputs{std::nullopt, nullptr, &none, &none, words}, kNow);
    EXPECT_EQ(memo.all(), expected);
    EXPECT_EQ(memo.displayOwners(), displayOwners(expected));
    EXPECT_TRUE(update.structureChanged);
    // The page's sections and the first one held, which no longer opens
    // the list; none after it.
    EXPECT_EQ(memo.derivations() - before, whole.model->turnSections().size() - (sectionsBefore - 1));
    EXPECT_EQ(shown.delivered.back().messageIDs.size(), c.page.size());
  }
}

// A message behind the page that changes with it is no row kept: its
// rows are derived again and told.
TEST(TimelineRowsMemo, AnOlderPageAndAChangeBehindItKeepOnlyTheRowsLeftAsTheyWere) {
  ModelFixture shown;
  domain::TolmSnapshot window;
  window.messages = {userMessage("u2", "two", "t2"), inTurn(answer("a2", {text("two")}), "t2"),
                     userMessage("u3", "three", "t3"), inTurn(answer("a3", {text("three")}), "t3")};
  window.turns = {completed("t2"), turn("t3", TurnStatus::active, 100)};
  shown.model->apply(window, false);
  TimelineRows memo(*shown.model, words);
  memo.refresh(kNow);
  shown.model->prepend({userMessage("u1", "one", "t1"), inTurn(answer("a1", {text("one")}), "t1")});
  // Sent after the page but before the refresh, so the memo meets both changes at once and cannot
  // treat the update as a mere prepend.
  shown.upsertLive(inTurn(answer("a3", {text("three"), tool("k1", "read")}), "t3"));
  const TimelineRows::Update update = memo.refresh(kNow);
  ASSERT_TRUE(update.keptRows);
  // Kept rows are counted from the end of the list, and the changed reply is the last row. The
  // count therefore stops at once, although rows further up may be the same as before.
  EXPECT_EQ(*update.keptRows, 0u);
  const std::map<std::string, bool> none;
  EXPECT_EQ(memo.all(), TimelineRowDerivation::rows(*shown.model,
                                                    TimelineRowInputs{std::nullopt, nullptr, &none, &none, words}, kNow));
}

// A page that names a message held already, or names one twice, is
// presented with the whole window: the message stands where it first
// comes and shows what it last said.
TEST(TimelineRowsMemo, AnOlderPageThatRepeatsAMessageIsPresentedWithTheWholeWindow) {
  ModelFixture shown;
  domain::TolmSnapshot window;
  window.messages = {userMessage("u2", "two", "t2"), inTurn(answer("a2", {text("two")}), "t2")};
  shown.model->apply(window, false);
  // The page repeats u2, which is held, and u1, which it names itself. In the whole window u1
  // comes at the start and again later, so it keeps the first place and says "one again"; u2 takes
  // its place from the page but says "two", because the held copy comes after it.
  const std::vector<ChatMessage> page = {userMessage("u1", "one", "t1"), inTurn(answer("a1", {text("one")}), "t1"),
                                         userMessage("u2", "two, older", "t2"), userMessage("u1", "one again", "t1")};
  shown.model->prepend(page);
  ModelFixture whole;
  window.messages.insert(window.messages.begin(), page.begin(), page.end());
  whole.model->apply(window, false);
  EXPECT_EQ(shown.model->messageIDs(), (std::vector<std::string>{"u1", "a1", "u2", "a2"}));
  EXPECT_EQ(shown.model->turnSections(), whole.model->turnSections());
  const ChatMessage* u1 = shown.model->sourceMessage("u1");
  ASSERT_NE(u1, nullptr);
  EXPECT_EQ(u1->parts, whole.model->sourceMessage("u1")->parts);
  EXPECT_EQ(shown.model->sourceMessage("u2")->parts, whole.model->sourceMessage("u2")->parts);
}

}  // namespace timeline_rows_test
}  // namespace varn::timeline
